#pragma once

#include "DevicePixels.h"

#include <QImage>
#include <QPainter>
#include <QSize>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

// A cache of tiles for a widget that draws cells of CellWidth x CellHeight units into an
// off-screen image at the screen's pixel density: each tile is one cell's picture, drawn once at
// the device-pixel ratio and copied into the image wherever the cell shows it. A tile holds
// TileWidth() x TileHeight() device pixels, as many as the largest cell at the ratio (at a
// fractional ratio cells may differ by a pixel). Tiles are kept one after another in a block
// that grows a tile at a time within room taken once, so pages nobody draws into are never
// touched; the cache holds at most Capacity tiles and is emptied by its owner.
template <int CellWidth, int CellHeight> class TDeviceTiles {
public:
    explicit TDeviceTiles(int capacity) : m_capacity(capacity) {}

    // Forgets every tile and gives back their room; the tiles drawn from now on are for ratio.
    void Reset(qreal ratio) {
        m_ratio = ratio;
        const QSize tile = DeviceSize(QSize(CellWidth, CellHeight), ratio);
        m_tileWidth = tile.width();
        m_tileHeight = tile.height();
        m_tilePixels = std::size_t(m_tileWidth) * std::size_t(m_tileHeight);
        m_pixels = std::vector<QRgb>();
        m_count = 0;
        m_painter.reset();
        m_canvas = QImage();
    }
    // Forgets every tile, keeping their room.
    void Clear() { m_count = 0; }

    qreal Ratio() const { return m_ratio; }
    int TileWidth() const { return m_tileWidth; }
    int TileHeight() const { return m_tileHeight; }
    int Count() const { return m_count; }
    bool Full() const { return m_count >= m_capacity; }

    // The canvas the next tile is drawn on: one cell at the ratio, with a painter that stays
    // open on it, so that a tile looks as the cell painted straight onto the widget would.
    QImage &Canvas() {
        Painter();
        return m_canvas;
    }
    QPainter &Painter() {
        if (!m_painter) {
            m_canvas = DeviceImage(QSize(CellWidth, CellHeight), m_ratio);
            m_painter = std::make_unique<QPainter>(&m_canvas);
        }
        return *m_painter;
    }
    // Keeps what the canvas shows as a new tile and returns its slot, or -1 when the cache is
    // full.
    int AddCanvas() {
        if (Full()) {
            return -1;
        }
        if (m_pixels.capacity() == 0) {
            m_pixels.reserve(std::size_t(m_capacity) * m_tilePixels);
        }
        const int slot = m_count++;
        if (m_pixels.size() < std::size_t(m_count) * m_tilePixels) {
            m_pixels.resize(std::size_t(m_count) * m_tilePixels);
        }
        QRgb *pixels = m_pixels.data() + std::size_t(slot) * m_tilePixels;
        for (int y = 0; y < m_tileHeight; ++y) {
            std::memcpy(pixels + std::size_t(y) * std::size_t(m_tileWidth),
                        m_canvas.constScanLine(y), std::size_t(m_tileWidth) * sizeof(QRgb));
        }
        return slot;
    }
    // A tile's pixels, TileWidth() to a line; valid until the cache is reset.
    const QRgb *Tile(int slot) const { return m_pixels.data() + std::size_t(slot) * m_tilePixels; }

    // Copies a row of tiles into lines top .. top + lines - 1 of image (an image at the cache's
    // ratio): the tile of cell c (0 <= c < count) covers the device pixels columnX[c] ..
    // columnX[c + 1] - 1, which DeviceGridLines gives for cells of CellWidth units, cut at the
    // image's right edge; tiles[c] is a Tile().
    void DrawRow(QImage &image, int top, int lines, const int *columnX, const QRgb *const *tiles,
                 int count) const {
        if (count <= 0) {
            return;
        }
        const qsizetype line = image.bytesPerLine();
        uchar *bits = image.bits() + qsizetype(top) * line;
        const int imageWidth = image.width();
        if (m_ratio == 1.0 && m_tileWidth == CellWidth && columnX[count] <= imageWidth) {
            // Every tile is one cell wide and whole: copies of a fixed size, the common case.
            constexpr std::size_t TileBytes = std::size_t(CellWidth) * sizeof(QRgb);
            bits += qsizetype(columnX[0]) * qsizetype(sizeof(QRgb));
            for (int y = 0; y < lines; ++y, bits += line) {
                for (int c = 0; c < count; ++c) {
                    std::memcpy(bits + std::size_t(c) * TileBytes, tiles[c] + y * CellWidth,
                                TileBytes);
                }
            }
            return;
        }
        for (int y = 0; y < lines; ++y, bits += line) {
            for (int c = 0; c < count; ++c) {
                const int x = columnX[c];
                const int width = std::min(columnX[c + 1], imageWidth) - x;
                if (width <= 0) {
                    break;
                }
                std::memcpy(bits + qsizetype(x) * qsizetype(sizeof(QRgb)),
                            tiles[c] + std::size_t(y) * std::size_t(m_tileWidth),
                            std::size_t(width) * sizeof(QRgb));
            }
        }
    }

private:
    int m_capacity = 0;
    qreal m_ratio = 1.0;
    int m_tileWidth = CellWidth;
    int m_tileHeight = CellHeight;
    std::size_t m_tilePixels = std::size_t(CellWidth) * std::size_t(CellHeight);
    std::vector<QRgb> m_pixels;
    int m_count = 0;
    QImage m_canvas;
    std::unique_ptr<QPainter> m_painter;
};
