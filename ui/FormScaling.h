#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// The sans families the forms' texts may be drawn in: "MS Sans Serif", its
// successors and its usual replacements, in the order they are preferred.
const QStringList& formFamilies();

// The first of those this machine has: the family the forms' texts are
// drawn in.
QString availableFamily();

// The forms are designed on a screen of 120 pixels per inch. This scales a
// form loaded from its description, and every control in it, to the
// screen's logical resolution:
// - geometries and fixed sizes of the controls;
// - the form's own size, which is that of its client area (under the menu
//   bar, for a main window), and its "designedPosition" on the screen;
// - the "fontPixelHeight" of the form and of each control that has one,
//   which becomes an "MS Sans Serif" font of that character height, or a
//   sans-serif font of the same height where that family is missing,
//   narrowed so that a label's text and each line of a memo's text fit
//   the room the form gives them, as they do in the designed family;
// - labels then fit their text.
void scaleFormToScreen(QWidget* form);
