/*
 * Draws level traces over log frequency with a grid, legend, titles and an optional cursor that
 * reads each trace. responseAxes fits the level range to the points in view and leaves margins
 * measured in text lines; drawResponse then paints grid, traces, cursor and legend through those
 * axes. A caller that maps a pointer to a frequency gets the same geometry from responseAxes only
 * if it passes the same area, picture and line height. levelAt supplies the cursor's figures and
 * relies on each trace's frequencies rising.
 */
#include "plot/ResponsePlot.h"

#include "analysis/Analysis.h"

#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <limits>

namespace velorin {

namespace {

// Steps of the level grid that keep it to a dozen lines or so.
double dbStepFor(double span) { return span <= 12.0 ? 2.0 : span <= 30.0 ? 5.0 : 10.0; }

void drawTrace(QPainter& painter, const FrequencyAxes& axes, const PlotTrace& trace)
{
    QPainterPath path;
    bool started = false;
    for (const QPointF& point : trace.points) {
        // A skipped point does not break the line: the next one kept is joined straight to the
        // last one kept. Levels that are not finite must go before they reach the path.
        if (point.x() < axes.lowHz || point.x() > axes.highHz || !std::isfinite(point.y()))
            continue;
        const QPointF at(axes.x(point.x()), axes.y(point.y()));
        if (started)
            path.lineTo(at);
        else
            path.moveTo(at);
        started = true;
    }
    painter.setPen(QPen(trace.colour, trace.width));
    painter.drawPath(path);
}

void drawCursor(QPainter& painter, const FrequencyAxes& axes, const ResponsePicture& picture, double line)
{
    // The caller must have checked that cursorHz holds a value, as drawResponse does.
    const double hz = *picture.cursorHz;
    if (hz < axes.lowHz || hz > axes.highHz)
        return;
    painter.setPen(QPen(QColor(90, 90, 90), 1.0, Qt::DashLine));
    painter.drawLine(QPointF(axes.x(hz), axes.plot.top()), QPointF(axes.x(hz), axes.plot.bottom()));
    QString text = QString::fromStdString(frequencyText(hz));
    // A trace that does not reach the cursor's frequency is left out of the readout instead of
    // showing a made-up level.
    for (const PlotTrace& trace : picture.traces)
        if (const std::optional<double> level = levelAt(trace, hz))
            text += QStringLiteral("   %1: %2 dB").arg(trace.name).arg(*level, 0, 'f', 2);
    painter.setPen(Qt::black);
    painter.drawText(QRectF(axes.plot.left() + 6, axes.plot.top() + 4, axes.plot.width() - 12, line), Qt::AlignLeft, text);
}

void drawLegend(QPainter& painter, const FrequencyAxes& axes, const ResponsePicture& picture, double line)
{
    // Starts below the cursor's readout, which takes the first text line inside the plot.
    double y = axes.plot.top() + line * 1.4;
    const QFontMetricsF metrics(painter.font());
    for (const PlotTrace& trace : picture.traces) {
        // An unnamed trace is still drawn but takes no legend row, so the rows below close up.
        if (trace.name.isEmpty())
            continue;
        const double width = metrics.horizontalAdvance(trace.name);
        const double x = axes.plot.right() - width - 8;
        painter.setPen(QPen(trace.colour, 3.0));
        painter.drawLine(QPointF(x - 24, y + line / 2), QPointF(x - 6, y + line / 2));
        painter.setPen(Qt::black);
        painter.drawText(QPointF(x, y + metrics.ascent()), trace.name);
        y += line * 1.1;
    }
}

} // namespace

PlotTrace responseTrace(const std::vector<ResponsePoint>& response, const QColor& colour, const QString& name)
{
    PlotTrace trace{{}, colour, name};
    trace.points.reserve(response.size());
    for (const ResponsePoint& point : response)
        trace.points.emplace_back(point.frequencyHz, point.magnitudeDb);
    return trace;
}

std::optional<double> levelAt(const PlotTrace& trace, double hz)
{
    // Finds the first point at or above hz by binary search.
    const auto above = std::lower_bound(trace.points.begin(), trace.points.end(), hz,
                                        [](const QPointF& point, double f) { return point.x() < f; });
    // Covers an empty trace and a frequency beyond either end. After it, a match on the first
    // point can only be exact, which the next test returns, so the step back to the point before
    // stays inside the vector.
    if (above == trace.points.end() || (above == trace.points.begin() && above->x() > hz))
        return std::nullopt;
    if (above->x() == hz || above == trace.points.begin())
        return above->y();
    const QPointF& low = *(above - 1);
    // The fraction is taken in log frequency, to match the straight line on screen. Between 100 Hz
    // at 0 dB and 1000 Hz at -20 dB, about 316 Hz is halfway and reads -10 dB.
    const double along = std::log(hz / low.x()) / std::log(above->x() / low.x());
    return low.y() + along * (above->y() - low.y());
}

FrequencyAxes responseAxes(const QRectF& area, const ResponsePicture& picture, double line)
{
    // The bounds start inverted, so that the first usable point sets both and a picture without
    // one can be told by highest < lowest.
    double lowest = std::numeric_limits<double>::infinity(), highest = -lowest;
    for (const PlotTrace& trace : picture.traces)
        for (const QPointF& point : trace.points)
            if (point.x() >= picture.lowHz && point.x() <= picture.highHz && std::isfinite(point.y())) {
                lowest = std::min(lowest, point.y());
                highest = std::max(highest, point.y());
            }
    // With nothing to show the range becomes 0 to 0, which the 2 dB step widens to an axis from -2
    // to 2.
    if (highest < lowest)
        lowest = highest = 0.0;
    // The top margin holds title and subtitle, the left one the level labels and the turned
    // caption, the bottom one the frequency labels and their caption.
    FrequencyAxes axes{area.adjusted(line * 4, line * 3.5, -line * 1.5, -line * 3.5), picture.lowHz, picture.highHz,
                       lowest, highest};
    // The step comes before the fit, which rounds to it. Levels from -18 to 2 span 20 dB, so the
    // step is 5 and the axis runs from -25 to 10.
    axes.dbStep = dbStepFor(highest - lowest);
    fitDbRange(axes, lowest, highest);
    return axes;
}

void drawResponse(QPainter& painter, const QRectF& area, const ResponsePicture& picture)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(area, Qt::white);
    const double line = QFontMetricsF(painter.font()).height();
    const FrequencyAxes axes = responseAxes(area, picture, line);
    drawFrequencyGrid(painter, axes);
    // Levels off the axis are held at its edge, where half the line's width would spill over the
    // frame; the clip cuts that off.
    painter.setClipRect(axes.plot);
    for (const PlotTrace& trace : picture.traces)
        drawTrace(painter, axes, trace);
    painter.setClipping(false);
    if (picture.cursorHz)
        drawCursor(painter, axes, picture, line);
    drawLegend(painter, axes, picture, line);

    painter.setPen(Qt::black);
    painter.drawRect(axes.plot);
    painter.drawText(QRectF(area.left(), area.top() + line * 0.3, area.width(), line), Qt::AlignHCenter, picture.title);
    painter.drawText(QRectF(area.left(), area.top() + line * 1.5, area.width(), line), Qt::AlignHCenter,
                     picture.subtitle);
    painter.drawText(QRectF(axes.plot.left(), axes.plot.bottom() + line * 1.8, axes.plot.width(), line),
                     Qt::AlignHCenter, QStringLiteral("Frequency (Hz)"));
    painter.save();
    // Moves the origin to the left margin at the plot's mid-height and turns it, so the caption
    // reads upwards, centred on a rectangle as long as the plot is high.
    painter.translate(area.left() + line * 0.3, axes.plot.center().y());
    painter.rotate(-90);
    painter.drawText(QRectF(-axes.plot.height() / 2, 0, axes.plot.height(), line), Qt::AlignHCenter, picture.levelLabel);
    painter.restore();
    painter.restore();
}

std::string saveResponsePlot(const std::string& path, const ResponsePicture& picture)
{
    return saveDrawing(path, responsePlotSize, picture.title, picture.subtitle,
                       [&](QPainter& painter, const QRectF& area) { drawResponse(painter, area, picture); });
}

} // namespace velorin
