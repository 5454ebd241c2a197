#pragma once

#include <QIcon>
#include <QString>

// A tool-button glyph: one picture holding the normal image and, right of
// it, the image for the disabled state, both square. The colour of the
// bottom-left pixel is drawn transparent. The icon holds each image at
// twice its size as well, every pixel a square of four, so that it stays
// sharp on screens of twice the density instead of being smoothed.
QIcon loadGlyph(const QString& path);
