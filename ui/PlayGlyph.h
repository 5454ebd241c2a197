#pragma once

#include <QIcon>

// The Play tool button's glyph (images/play.png, drawn by
// images/draw-images.py), normal and disabled.
QIcon playGlyph();
