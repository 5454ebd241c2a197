/*
 * Draws lines over a logarithmic frequency axis: a levels plot on top and, when the picture has
 * panes, a strip for each of them below. One layout function cuts the area into these plots, and
 * the axes functions pair each plot with its value scale, which the grid, traces, cursor and
 * legend are then drawn against. Nothing is kept between calls, so the layout is worked out afresh
 * from the area, the picture and the text height. A caller that maps a pointer to a frequency must
 * therefore pass the same three as the drawing used.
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

// The share of the height the levels keep above their panes.
constexpr double levelsShare = 0.5;

// The plots the area is cut into, top down: the levels, then each pane,
// each but the last with room under it for its frequency labels.
struct Rows {
    QRectF levels;
    std::vector<QRectF> panes;
};

Rows rowsOf(const QRectF& area, const ResponsePicture& picture, double line)
{
    if (picture.panes.empty())
        return {area.adjusted(line * 4, line * 3.5, -line * 1.5, -line * 3.5), {}};
    // A group delay's labels carry decimals.
    const QRectF inner = area.adjusted(line * 4.8, line * 3.5, -line * 1.5, -line * 3.5);
    const double gap = line * 1.8;
    // The panes share what the levels leave, gaps included. With an inner height of 800 and two
    // panes, the levels get 400 less a gap, the first pane 200 less a gap and the last its full
    // 200.
    const double paneHeight = inner.height() * (1.0 - levelsShare) / double(picture.panes.size());
    Rows rows{QRectF(inner.left(), inner.top(), inner.width(), inner.height() * levelsShare - gap), {}};
    for (std::size_t i = 0; i < picture.panes.size(); ++i) {
        const double top = inner.top() + inner.height() * levelsShare + double(i) * paneHeight;
        const bool last = i + 1 == picture.panes.size();
        rows.panes.emplace_back(inner.left(), top, inner.width(), paneHeight - (last ? 0.0 : gap));
    }
    return rows;
}

// 1, 2 or 5 times a power of ten, the first at least `least`.
double roundStep(double least)
{
    // `least` must be above zero for the logarithm. For 0.03 the decade is 0.01, and 5 times it is
    // the first that is large enough, giving 0.05.
    const double decade = std::pow(10.0, std::floor(std::log10(least)));
    for (const double mantissa : {1.0, 2.0, 5.0})
        if (mantissa * decade >= least)
            return mantissa * decade;
    // Reached when `least` lies above 5 times its decade: 7 gives 10.
    return 10.0 * decade;
}

// A scale for a pane's lines: the middle 90 % of their values between the
// plot's frequencies, so that the noise of a few points (a group delay where
// the recording hardly held the noise) does not squash the rest.
void fitPane(FrequencyAxes& axes, const PlotPane& pane)
{
    // Only finite values go in, as a NaN has no place in the order the sort relies on.
    std::vector<double> values;
    for (const PlotTrace& trace : pane.traces)
        for (const QPointF& point : trace.points)
            if (point.x() >= axes.lowHz && point.x() <= axes.highHz && std::isfinite(point.y()))
                values.push_back(point.y());
    std::sort(values.begin(), values.end());
    // A twentieth is passed over at each end: of 100 sorted values, those at 5 and 94 are taken.
    // Under 20 values the division gives 0, so the true extremes count.
    const double lowest = values.empty() ? 0.0 : values[values.size() / 20];
    const double highest = values.empty() ? 0.0 : values[values.size() - 1 - values.size() / 20];
    // A flat line has no span of its own, so the span is at least a fifth of the highest value's
    // size and never below 0.001, which keeps the step above zero.
    const double span = std::max(highest - lowest, std::max(0.2 * std::abs(highest), 1e-3));
    axes.dbStep = roundStep(span / 4.0);
    // A line on the scale's edge would be half clipped: a step beyond it.
    axes.lowDb = std::floor(lowest / axes.dbStep) * axes.dbStep;
    axes.highDb = std::ceil(highest / axes.dbStep) * axes.dbStep;
    // Values from 2 to 9.5 give a step of 2 and bounds of 2 and 10. The lower bound sits on the
    // lowest value and moves down to 0, while the upper one already clears 9.5 and stays.
    if (axes.lowDb >= lowest)
        axes.lowDb -= axes.dbStep;
    if (axes.highDb <= highest)
        axes.highDb += axes.dbStep;
}

void drawTrace(QPainter& painter, const FrequencyAxes& axes, const PlotTrace& trace)
{
    QPainterPath path;
    bool started = false;
    double previous = 0.0;
    // A skipped point does not end the line: the next usable point is still compared with the last
    // one drawn and joined to it if the step is small enough.
    for (const QPointF& point : trace.points) {
        if (point.x() < axes.lowHz || point.x() > axes.highHz || !std::isfinite(point.y()))
            continue;
        const QPointF at(axes.x(point.x()), axes.y(point.y()));
        if (started && std::abs(point.y() - previous) <= trace.wrapsAbove)
            path.lineTo(at);
        else
            path.moveTo(at);
        started = true;
        previous = point.y();
    }
    painter.setPen(QPen(trace.colour, trace.width));
    painter.drawPath(path);
}

void drawCursorLine(QPainter& painter, const FrequencyAxes& axes, double hz)
{
    painter.setPen(QPen(QColor(90, 90, 90), 1.0, Qt::DashLine));
    painter.drawLine(QPointF(axes.x(hz), axes.plot.top()), QPointF(axes.x(hz), axes.plot.bottom()));
}

// A plot's scale named up its left side.
void drawSideLabel(QPainter& painter, const QRectF& area, const QRectF& plot, const QString& text, double line)
{
    painter.save();
    painter.setPen(Qt::black);
    // The origin moves to the plot's middle height before the turn, so that a box reaching half
    // the plot's height either way centres the text along its side.
    painter.translate(area.left() + line * 0.3, plot.center().y());
    painter.rotate(-90);
    painter.drawText(QRectF(-plot.height() / 2, 0, plot.height(), line), Qt::AlignHCenter, text);
    painter.restore();
}

void drawPane(QPainter& painter, const QRectF& area, const ResponsePicture& picture, std::size_t index, double line)
{
    const FrequencyAxes axes = paneAxes(area, picture, line, index);
    drawFrequencyGrid(painter, axes);
    // The clip holds for the traces alone. Restoring it before the frame is drawn keeps the
    // frame's outer half from being cut off.
    painter.save();
    painter.setClipRect(axes.plot);
    for (const PlotTrace& trace : picture.panes[index].traces)
        drawTrace(painter, axes, trace);
    painter.restore();
    if (picture.cursorHz && *picture.cursorHz >= axes.lowHz && *picture.cursorHz <= axes.highHz)
        drawCursorLine(painter, axes, *picture.cursorHz);
    painter.setPen(Qt::black);
    painter.drawRect(axes.plot);
    drawSideLabel(painter, area, axes.plot, picture.panes[index].label, line);
}

void drawCursor(QPainter& painter, const FrequencyAxes& axes, const ResponsePicture& picture, double line)
{
    // The caller must have checked that a cursor is set.
    const double hz = *picture.cursorHz;
    if (hz < axes.lowHz || hz > axes.highHz)
        return;
    drawCursorLine(painter, axes, hz);
    QString text = QString::fromStdString(frequencyText(hz));
    for (const PlotTrace& trace : picture.traces)
        if (const std::optional<double> level = levelAt(trace, hz))
            text += QStringLiteral("   %1: %2 dB").arg(trace.name).arg(*level, 0, 'f', 2);
    painter.setPen(Qt::black);
    painter.drawText(QRectF(axes.plot.left() + 6, axes.plot.top() + 4, axes.plot.width() - 12, line), Qt::AlignLeft, text);
}

void drawLegend(QPainter& painter, const FrequencyAxes& axes, const ResponsePicture& picture, double line)
{
    // Starts below the line of text the cursor writes along the plot's top, so the two do not
    // overlap.
    double y = axes.plot.top() + line * 1.4;
    const QFontMetricsF metrics(painter.font());
    for (const PlotTrace& trace : picture.traces) {
        if (trace.name.isEmpty())
            continue;
        const double width = metrics.horizontalAdvance(trace.name);
        const double x = axes.plot.right() - width - 8;
        painter.setPen(QPen(trace.colour, 3.0));
        painter.drawLine(QPointF(x - 24, y + line / 2), QPointF(x - 6, y + line / 2));
        painter.setPen(Qt::black);
        // Text drawn at a point stands on its baseline, hence the ascent added to the row's top.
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

std::vector<PlotPane> phaseAndDelayPanes(const std::vector<ResponsePoint>& response, const QColor& colour)
{
    PlotTrace phase{{}, colour, {}};
    // From 170 to -170 degrees is a step of 340, so the line breaks there.
    phase.wrapsAbove = 180.0;
    PlotTrace delay{{}, colour, {}};
    for (const ResponsePoint& point : response) {
        phase.points.emplace_back(point.frequencyHz, point.phaseDegrees);
        delay.points.emplace_back(point.frequencyHz, 1000.0 * point.groupDelaySeconds);
    }
    // The delay pane names no scale, so its step stays 0 and paneAxes fits one to its values.
    return {{QStringLiteral("Phase (\u00b0)"), {std::move(phase)}, -180.0, 180.0, 90.0},
            {QStringLiteral("Group delay (ms)"), {std::move(delay)}}};
}

std::optional<double> levelAt(const PlotTrace& trace, double hz)
{
    // The binary search finds the first point at or above `hz`, which holds only while the
    // frequencies rise.
    const auto above = std::lower_bound(trace.points.begin(), trace.points.end(), hz,
                                        [](const QPointF& point, double f) { return point.x() < f; });
    // An empty trace ends here too, as its search gives the end at once.
    if (above == trace.points.end() || (above == trace.points.begin() && above->x() > hz))
        return std::nullopt;
    if (above->x() == hz || above == trace.points.begin())
        return above->y();
    const QPointF& low = *(above - 1);
    // The share of the way in log frequency, which needs frequencies above zero. Between 100 Hz at
    // 0 dB and 10000 Hz at -6 dB, 1000 Hz is halfway and reads -3 dB.
    const double along = std::log(hz / low.x()) / std::log(above->x() / low.x());
    return low.y() + along * (above->y() - low.y());
}

FrequencyAxes responseAxes(const QRectF& area, const ResponsePicture& picture, double line)
{
    // The bounds start crossed, so they stay crossed when no finite point lies in the frequency
    // range, and the check after the loop then puts both at 0.
    double lowest = std::numeric_limits<double>::infinity(), highest = -lowest;
    for (const PlotTrace& trace : picture.traces)
        for (const QPointF& point : trace.points)
            if (point.x() >= picture.lowHz && point.x() <= picture.highHz && std::isfinite(point.y())) {
                lowest = std::min(lowest, point.y());
                highest = std::max(highest, point.y());
            }
    if (highest < lowest)
        lowest = highest = 0.0;
    FrequencyAxes axes{rowsOf(area, picture, line).levels, picture.lowHz, picture.highHz, lowest, highest};
    axes.dbStep = dbStepFor(highest - lowest);
    fitDbRange(axes, lowest, highest);
    return axes;
}

FrequencyAxes paneAxes(const QRectF& area, const ResponsePicture& picture, double line, std::size_t index)
{
    // `index` is not checked and must be below the number of panes.
    const PlotPane& pane = picture.panes[index];
    FrequencyAxes axes{rowsOf(area, picture, line).panes[index], picture.lowHz, picture.highHz, pane.low, pane.high,
                       pane.step};
    if (pane.step <= 0.0)
        fitPane(axes, pane);
    return axes;
}

void drawResponse(QPainter& painter, const QRectF& area, const ResponsePicture& picture)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(area, Qt::white);
    // Margins and gaps are multiples of this height, so the layout follows the painter's font.
    const double line = QFontMetricsF(painter.font()).height();
    const FrequencyAxes axes = responseAxes(area, picture, line);
    drawFrequencyGrid(painter, axes);
    painter.setClipRect(axes.plot);
    for (const PlotTrace& trace : picture.traces)
        drawTrace(painter, axes, trace);
    // The panes' grids and the titles lie outside the levels plot and would be cut away by its
    // clip.
    painter.setClipping(false);
    if (picture.cursorHz)
        drawCursor(painter, axes, picture, line);
    drawLegend(painter, axes, picture, line);
    for (std::size_t i = 0; i < picture.panes.size(); ++i)
        drawPane(painter, area, picture, i, line);
    // The frequency caption goes under the bottom plot. It spans 1.8 to 2.8 text heights below it,
    // within the 3.5 that the layout leaves free there.
    const QRectF lowest = picture.panes.empty() ? axes.plot : paneAxes(area, picture, line, picture.panes.size() - 1).plot;

    painter.setPen(Qt::black);
    painter.drawRect(axes.plot);
    painter.drawText(QRectF(area.left(), area.top() + line * 0.3, area.width(), line), Qt::AlignHCenter, picture.title);
    painter.drawText(QRectF(area.left(), area.top() + line * 1.5, area.width(), line), Qt::AlignHCenter,
                     picture.subtitle);
    painter.drawText(QRectF(lowest.left(), lowest.bottom() + line * 1.8, lowest.width(), line), Qt::AlignHCenter,
                     QStringLiteral("Frequency (Hz)"));
    drawSideLabel(painter, area, axes.plot, picture.levelLabel, line);
    painter.restore();
}

std::string saveResponsePlot(const std::string& path, const ResponsePicture& picture)
{
    return saveDrawing(path, picture.panes.empty() ? responsePlotSize : responsePlotWithPanesSize, picture.title,
                       picture.subtitle,
                       [&](QPainter& painter, const QRectF& area) { drawResponse(painter, area, picture); });
}

} // namespace velorin
