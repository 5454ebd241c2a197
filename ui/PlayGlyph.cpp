/*
 * Loads both glyphs by their paths in the program's embedded Qt resources.
 */
#include "ui/PlayGlyph.h"

#include "ui/Glyphs.h"

QIcon playGlyph() { return loadGlyph(QStringLiteral(":/images/play.png")); }

QIcon stopGlyph() { return loadGlyph(QStringLiteral(":/images/stop.png")); }
