#pragma once

#include <QRect>
#include <QSize>

class QWidget;

// Windows are designed for a screen of some size; screens come smaller, and
// large scale factors make every window bigger. These keep windows on the
// screen they open on.

// The size a window of `wanted` size takes on a screen area of `available`,
// its frame of `frame` (the outer size less the inner one) included.
QSize fittedSize(QSize wanted, QSize frame, QRect available);

// The window's size, shrunk to what fits the screen's available area.
QSize fittedWindowSize(const QWidget* window);

// Shrinks the window to the screen's available area where it is larger,
// and moves it onto that area. Its contents must be able to shrink: a
// layout with a scroll area, or controls that scroll their own text.
void fitToScreen(QWidget* window);

// The screen area a window of `window` may cover.
QRect availableArea(const QWidget* window);
