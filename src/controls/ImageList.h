#pragma once

#include <QList>
#include <QObject>
#include <QPixmap>

class QPainter;

// A list of same-purpose images that controls draw by index. Controls only point to a list;
// the list belongs to the form, and freeing it clears every control's link to it.
class TImageList : public QObject {
    Q_OBJECT

public:
    explicit TImageList(QObject *owner = nullptr) : QObject(owner) {}

    int Add(const QPixmap &image);
    int Count() const { return static_cast<int>(m_images.size()); }
    QPixmap Image(int index) const;

    // Draws image `index` with its top-left corner at (x, y), blending any transparency over
    // what is there. An index outside the list draws nothing.
    void Draw(QPainter &painter, int x, int y, int index) const;

private:
    QList<QPixmap> m_images;
};
