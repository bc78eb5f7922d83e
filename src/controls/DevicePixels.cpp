#include "DevicePixels.h"

#include <QEvent>
#include <QPainter>

#include <cmath>

QSize DeviceSize(QSize size, qreal ratio) {
    if (ratio == 1.0) {
        return size;
    }
    // A ratio may come in single precision (1.2 as 1.2000000477): a size a hair above a whole
    // number of pixels is that number.
    return {int(std::ceil(size.width() * ratio - 1e-3)),
            int(std::ceil(size.height() * ratio - 1e-3))};
}

QImage DeviceImage(QSize size, qreal ratio, QImage::Format format) {
    QImage image(DeviceSize(size, ratio), format);
    image.setDevicePixelRatio(ratio);
    return image;
}

std::vector<int> DeviceGridLines(int origin, int step, int n, qreal ratio) {
    std::vector<int> lines(std::size_t(std::max(n, 0)) + 1);
    for (std::size_t k = 0; k < lines.size(); ++k) {
        lines[k] = DevicePixel(origin + int(k) * step, ratio);
    }
    return lines;
}

void DrawImageArea(QPainter &painter, const QRect &area, const QImage &image) {
    const qreal ratio = image.devicePixelRatio();
    if (ratio == 1.0) {
        painter.drawImage(area.topLeft(), image, area);
        return;
    }
    // The device pixels that the area touches, and the same pixels in the painter's units.
    const int left = int(std::floor(area.left() * ratio));
    const int top = int(std::floor(area.top() * ratio));
    const int right = int(std::ceil((area.left() + area.width()) * ratio));
    const int bottom = int(std::ceil((area.top() + area.height()) * ratio));
    const QRect source = QRect(left, top, right - left, bottom - top) & image.rect();
    if (source.isEmpty()) {
        return;
    }
    const QRectF target(source.left() / ratio, source.top() / ratio, source.width() / ratio,
                        source.height() / ratio);
    painter.drawImage(target, image, source);
}

bool MayChangeRatio(const QEvent &event) {
    return event.type() == QEvent::ScreenChangeInternal
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
           || event.type() == QEvent::DevicePixelRatioChange
#endif
        ;
}
