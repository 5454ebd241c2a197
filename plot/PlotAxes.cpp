/*
 * Places frequencies and levels inside a plot rectangle and draws the grid there. Across,
 * positions follow the logarithm of frequency; upwards they are linear in dB. drawPlotGrid places
 * its lines through x and y, so curves drawn through the same axes agree with it. The Hz bounds
 * must be above zero and differ, and highDb must exceed lowDb.
 */
#include "plot/PlotAxes.h"

#include "analysis/Analysis.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <cmath>

namespace velorin {

namespace {

constexpr double dbStep = 10.0;

} // namespace

double PlotAxes::x(double hz) const
{
    // From 20 Hz to 20 kHz, 200 Hz lands a third of the way across. Unlike y, nothing is clamped:
    // a frequency beyond the bounds lands outside the plot.
    return plot.left() + plot.width() * std::log(hz / lowHz) / std::log(highHz / lowHz);
}

double PlotAxes::y(double db) const
{
    const double clamped = std::clamp(db, lowDb, highDb);
    return plot.bottom() - plot.height() * (clamped - lowDb) / (highDb - lowDb);
}

double PlotAxes::hzAt(double position) const
{
    return lowHz * std::pow(highHz / lowHz, (position - plot.left()) / plot.width());
}

void drawPlotGrid(QPainter& painter, const PlotAxes& axes, bool levelLines)
{
    const QPen gridPen(QColor(220, 220, 220), 1.0);
    const QPen textPen(Qt::black);
    const QFontMetricsF metrics(painter.font());
    // Lines stand on multiples of the step, not at lowDb itself: from -87 dB the first is at -80.
    for (double db = std::ceil(axes.lowDb / dbStep) * dbStep; levelLines && db <= axes.highDb + 1e-9; db += dbStep) {
        painter.setPen(gridPen);
        painter.drawLine(QPointF(axes.plot.left(), axes.y(db)), QPointF(axes.plot.right(), axes.y(db)));
        painter.setPen(textPen);
        const QString label = QString::number(db, 'f', 0);
        painter.drawText(QPointF(axes.plot.left() - metrics.horizontalAdvance(label) - 6, axes.y(db) + metrics.ascent() / 2),
                         label);
    }
    for (double decade = 1.0; decade <= 1e6; decade *= 10.0)
        for (const double mantissa : {1.0, 2.0, 5.0}) {
            const double hz = decade * mantissa;
            if (hz < axes.lowHz || hz > axes.highHz)
                continue;
            painter.setPen(gridPen);
            painter.drawLine(QPointF(axes.x(hz), axes.plot.top()), QPointF(axes.x(hz), axes.plot.bottom()));
            painter.setPen(textPen);
            const QString label = QString::fromStdString(frequencyText(hz));
            painter.drawText(QPointF(axes.x(hz) - metrics.horizontalAdvance(label) / 2,
                                     axes.plot.bottom() + metrics.height() + 2),
                             label);
        }
}

} // namespace velorin
