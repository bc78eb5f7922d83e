/*
 * Appends pixmaps and serves them by position: Add returns the new image's index, and Image
 * answers an index out of range with a null pixmap.
 */
#include "ImageList.h"

#include <QPainter>

int TImageList::Add(const QPixmap &image) {
    m_images.append(image);
    return Count() - 1;
}

QPixmap TImageList::Image(int index) const {
    if (index < 0 || index >= Count()) {
        return {};
    }
    return m_images[index];
}

void TImageList::Draw(QPainter &painter, int x, int y, int index) const {
    if (index < 0 || index >= Count()) {
        return;
    }
    painter.drawPixmap(x, y, m_images[index]);
}
