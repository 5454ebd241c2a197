#include "ui/Glyphs.h"

#include <QImage>
#include <QPixmap>

namespace {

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

void addAtEveryScale(QIcon& icon, const QImage& image, QIcon::Mode mode)
{
    for (const int scale : {1, 2}) {
        QPixmap pixmap = QPixmap::fromImage(image.scaled(image.size() * scale, Qt::IgnoreAspectRatio,
                                                         Qt::FastTransformation));
        pixmap.setDevicePixelRatio(scale);
        icon.addPixmap(pixmap, mode);
    }
}

} // namespace

QIcon loadGlyph(const QString& path)
{
    const QImage picture(path);
    const QRgb bottomLeft = picture.pixel(0, picture.height() - 1) | 0xFF000000u;
    const QImage glyphs = withTransparentColour(picture, bottomLeft);
    const int side = glyphs.height();
    QIcon icon;
    addAtEveryScale(icon, glyphs.copy(0, 0, side, side), QIcon::Normal);
    addAtEveryScale(icon, glyphs.copy(side, 0, side, side), QIcon::Disabled);
    return icon;
}
