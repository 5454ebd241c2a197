#pragma once

#include <QPainter>
#include <QRectF>
#include <QSize>
#include <QString>

#include <functional>
#include <string>

namespace velorin {

// What every plot of the room shares: log frequency across and dB up, the
// grid and its labels, and writing a drawing to SVG or PNG.

struct FrequencyAxes {
    QRectF plot;
    double lowHz;
    double highHz;
    double lowDb;
    double highDb;
    double dbStep = 10.0;

    double x(double hz) const;
    double y(double db) const;
    // The frequency at x, for a cursor.
    double hzAt(double x) const;
};

// dB bounds in whole steps around lowest … highest, a step beyond each.
void fitDbRange(FrequencyAxes& axes, double lowestDb, double highestDb);

void drawFrequencyGrid(QPainter& painter, const FrequencyAxes& axes);

using Drawing = std::function<void(QPainter&, const QRectF&)>;
// Draws at `size` into `path`, SVG when it ends in ".svg", else PNG.
// Returns what went wrong, empty on success.
std::string saveDrawing(const std::string& path, QSize size, const QString& title, const QString& description,
                        const Drawing& draw);

} // namespace velorin
