/*
 * Loads a picture of two squares side by side, clears its background colour and wraps both halves
 * in an icon engine. Qt then asks the engine for pixmaps or has it paint directly; both ways end
 * in scaledPixmap(), which picks the half for the mode and enlarges it by a whole number.
 */
#include "ui/Glyphs.h"

#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cmath>

namespace {

// The conversion gives every pixel 32 bits with alpha, so a row can be read as QRgb. The
// comparison ignores a pixel's own alpha.
QImage withTransparentColour(const QImage& picture, QRgb transparent)
{
    QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qRgb(qRed(line[x]), qGreen(line[x]), qBlue(line[x])) == transparent)
                line[x] = qRgba(0, 0, 0, 0);
        }
    }
    return image;
}

// Draws the images in whole copies of their pixels, the largest that fits,
// centred in the room: smoothing a picture of single pixels, as icons
// scaled by a factor such as 1.25 are, blurs it.
class GlyphEngine : public QIconEngine {
public:
    GlyphEngine(QImage normal, QImage disabled) : normal_(std::move(normal)), disabled_(std::move(disabled)) {}

    QIconEngine* clone() const override { return new GlyphEngine(normal_, disabled_); }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    // `room` is in the screen's pixels, `scale` their number per unit of the window's.
    QPixmap scaledPixmap(const QSize& room, QIcon::Mode mode, QIcon::State, qreal scale) override
    {
        const QImage& image = mode == QIcon::Disabled ? disabled_ : normal_;
        // A 16-pixel image in a room of 40 gets 2 copies: 32 pixels, with 4 left on either side.
        // In a room of 10 the division gives 0, so one copy is kept and the pixmap grows to 16
        // rather than cutting the image.
        const int copies = std::max(1, std::min(room.width() / image.width(), room.height() / image.height()));
        QPixmap pixmap(room.expandedTo(image.size() * copies));
        pixmap.fill(Qt::transparent);
        {
            // The inner block ends the painter before the pixmap is changed and returned.
            QPainter painter(&pixmap);
            const QSize drawn = image.size() * copies;
            painter.drawImage(QRect(QPoint((pixmap.width() - drawn.width()) / 2, (pixmap.height() - drawn.height()) / 2),
                                    drawn),
                              image);
        }
        pixmap.setDevicePixelRatio(scale);
        return pixmap;
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        // The room is counted in device pixels: a 16-unit rectangle at a ratio of 1.5 gives 24.
        const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const QSize room(int(std::lround(rect.width() * scale)), int(std::lround(rect.height() * scale)));
        painter->drawPixmap(rect.topLeft(), scaledPixmap(room, mode, state, scale));
    }

private:
    QImage normal_;
    QImage disabled_;
};

} // namespace

QIcon loadGlyph(const QString& path)
{
    const QImage picture(path);
    // The alpha is set to opaque because qRgb(), on the other side of the comparison, yields
    // opaque values.
    const QRgb bottomLeft = picture.pixel(0, picture.height() - 1) | 0xFF000000u;
    const QImage glyphs = withTransparentColour(picture, bottomLeft);
    const int side = glyphs.height();
    // The icon takes ownership of the engine. The disabled image starts at x = side, right after
    // the normal one.
    return QIcon(new GlyphEngine(glyphs.copy(0, 0, side, side), glyphs.copy(side, 0, side, side)));
}
