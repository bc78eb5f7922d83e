#pragma once

#include <QPlainTextEdit>

#include <functional>

class QMenu;

// The send box: a multi-line text box in which a plain Enter inserts no line break (the window
// sends on it) and Enter with a modifier inserts one. Typing, pasting and input-method text
// stop at MaxLength characters; text the program sets is never cut.
class TSendMemo : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit TSendMemo(QWidget *parent = nullptr);

    int MaxLength() const { return m_maxLength; }
    void SetMaxLength(int length) { m_maxLength = length; }
    // Room left for new text when the selection is replaced (no limit: a large number).
    int Room() const;

    // Adds items below the box's standard context menu.
    void SetMenuExtension(std::function<void(QMenu &menu)> extend) { m_extendMenu = std::move(extend); }

signals:
    // Raised before the box handles a key, as its key-down event.
    void KeyDown(int key, Qt::KeyboardModifiers modifiers);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    int m_maxLength = 0;
    std::function<void(QMenu &)> m_extendMenu;
};
