#pragma once

#include "plot/PlotFormat.h"

#include <QByteArray>
#include <QFontMetricsF>
#include <QPainter>
#include <QRectF>
#include <QSize>
#include <QString>

#include <functional>
#include <string>
#include <vector>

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

// A frequency on the axis: its text, its grid line's place and the box the
// text takes under the plot.
struct AxisLabel {
    QString text;
    double x;
    QRectF box;
};
// The 1, 2, 5 steps of every decade that fit without touching, decades
// first; in order across.
std::vector<AxisLabel> frequencyAxisLabels(const QRectF& plot, double lowHz, double highHz,
                                           const QFontMetricsF& metrics);

// The dB lines every step where their labels have room, else every two,
// three … steps, and the frequency lines of frequencyAxisLabels.
void drawFrequencyGrid(QPainter& painter, const FrequencyAxes& axes);

using Drawing = std::function<void(QPainter&, const QRectF&)>;
// The drawing at `size` as the bytes of a PNG or SVG file; empty when it
// could not be drawn (SVG in a build without Qt Svg).
QByteArray drawingBytes(PlotFormat format, QSize size, const QString& title, const QString& description,
                        const Drawing& draw);
// Writes a drawing's bytes through the safe output, so that a full disk
// leaves no broken picture and the file it replaces whole. Returns what
// went wrong, empty on success.
std::string writePlotFile(const std::string& path, const QByteArray& bytes);
// Draws at `size` into `path`, SVG when it ends in ".svg", else PNG.
// Returns what went wrong, empty on success.
std::string saveDrawing(const std::string& path, QSize size, const QString& title, const QString& description,
                        const Drawing& draw);

} // namespace velorin
