#pragma once

#include <QIcon>
#include <QString>

// A tool-button glyph: one picture holding the normal image and, right of
// it, the image for the disabled state, both square. The colour of the
// bottom-left pixel is drawn transparent. At every size and screen density
// each pixel of the image becomes a square of whole screen pixels, so the
// glyph stays sharp instead of being smoothed.
QIcon loadGlyph(const QString& path);
