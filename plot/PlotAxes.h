#pragma once

#include <QRectF>

class QPainter;

namespace velorin {

// What every plot of a spectrum shares: log frequency across, dB up, and
// the grid with its labels (every 10 dB; 1, 2 and 5 of each decade).
struct PlotAxes {
    QRectF plot;
    double lowHz;
    double highHz;
    double lowDb;
    double highDb;

    double x(double hz) const;
    // Levels beyond the axis are drawn at its ends.
    double y(double db) const;
    // The frequency at a horizontal position, for a cursor.
    double hzAt(double x) const;
};

// Without level lines, only the frequencies are marked.
void drawPlotGrid(QPainter& painter, const PlotAxes& axes, bool levelLines = true);

} // namespace velorin
