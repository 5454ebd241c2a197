#pragma once

#include <QIcon>
#include <QString>

// A tool-button glyph: one picture holding the normal image and, right of
// it, the image for the disabled state, both square. The colour of the
// bottom-left pixel is drawn transparent.
QIcon loadGlyph(const QString& path);
