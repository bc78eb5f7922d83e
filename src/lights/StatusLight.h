#pragma once

#include <QWidget>

#include <cstdint>

// A colour as the window's look gives it: 0x00BBGGRR, red in the low byte.
using TLightColor = std::int32_t;

// One status light: a small rectangle filled with LitColor while lit and NotLitColor otherwise.
class TStatusLight : public QWidget {
    Q_OBJECT

public:
    static constexpr int DefaultWidth = 10;
    static constexpr int DefaultHeight = 11;
    static constexpr TLightColor DefaultLitColor = 0x00FFFF;    // yellow
    static constexpr TLightColor DefaultNotLitColor = 0x808080; // grey

    explicit TStatusLight(QWidget *parent = nullptr);

    bool Lit() const { return m_lit; }
    void SetLit(bool lit);
    TLightColor LitColor() const { return m_litColor; }
    void SetLitColor(TLightColor color);
    TLightColor NotLitColor() const { return m_notLitColor; }
    void SetNotLitColor(TLightColor color);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_lit = false;
    TLightColor m_litColor = DefaultLitColor;
    TLightColor m_notLitColor = DefaultNotLitColor;
};
