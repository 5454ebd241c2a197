#pragma once

#include <QIcon>

// The Play tool button's glyphs (images/play.png and images/stop.png, drawn
// by images/draw-images.py), normal and disabled: it plays, and while
// playing it stops.
QIcon playGlyph();
QIcon stopGlyph();
