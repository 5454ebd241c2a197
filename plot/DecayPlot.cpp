// SPDX-License-Identifier: GPL-3.0-or-later
#include "plot/DecayPlot.h"

#include "analysis/Analysis.h"
#include "plot/PlotFrame.h"

#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace velorin {

namespace {

// The floor of the decay panels: it sets their scale and grid, and shownSeconds looks for the
// moment a decay falls below it.
constexpr double lowestDb = -80.0;
constexpr int panelWidth = 330, panelHeight = 210;
constexpr double waterfallLowestDb = -60.0;

// Nine panels make three columns, ten make five. decayPlotSize and drawDecays both ask here, so
// that the picture's size fits its grid.
int columnsFor(std::size_t panels) { return panels <= 9 ? 3 : 5; }

// The whole response first, then the bands.
std::vector<const BandAcoustics*> bandsOf(const RoomAcoustics& room)
{
    // The pointers lead into `room`, which must outlive the list.
    std::vector<const BandAcoustics*> panels{&room.broadband};
    for (const BandAcoustics& band : room.bands)
        panels.push_back(&band);
    return panels;
}

// Time across from 0 to `seconds`, dB up from lowestDb to 0.
struct TimeAxes {
    QRectF plot;
    double seconds;

    // Times outside the range land on the plot's edge. `seconds` must be above zero.
    double x(double t) const { return plot.left() + plot.width() * std::clamp(t / seconds, 0.0, 1.0); }
    // Levels are held to the scale, so a silence of minus infinity lies on the bottom line. -20 dB
    // gives (-20 + 80) / 80, three quarters of the way up.
    double y(double db) const { return plot.bottom() - plot.height() * (std::clamp(db, lowestDb, 0.0) - lowestDb) / -lowestDb; }
};

// 1, 2 or 5 times a power of ten that cuts `span` into four to ten steps.
double gridStep(double span)
{
    // For 1.5 s, 1.5 / 4 = 0.375 gives a decade of 0.1; steps of 0.1 would make 15, steps of 0.2
    // make 7.5, so 0.2 is taken. The span is always under 40 decades, so a factor of 5 is enough
    // at the latest. The span must be above zero for the logarithm.
    const double decade = std::pow(10.0, std::floor(std::log10(span / 4.0)));
    for (const double m : {1.0, 2.0, 5.0, 10.0})
        if (span / (m * decade) <= 10.0)
            return m * decade;
    return 10.0 * decade;
}

QString figureText(const char* name, const RoomFigure& figure, const char* unit, int digits)
{
    // An unknown figure shows a dash and no unit.
    return QStringLiteral("%1 %2").arg(QLatin1String(name), figure.known() ? QString::number(figure.value, 'f', digits) + QLatin1String(unit) : QStringLiteral("–"));
}

void drawCurve(QPainter& painter, const TimeAxes& axes, const std::vector<double>& levels, double step, const QPen& pen)
{
    QPainterPath path;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        // Level i lies i steps after the onset.
        const QPointF at(axes.x(double(i) * step), axes.y(levels[i]));
        if (i == 0)
            path.moveTo(at);
        else
            path.lineTo(at);
    }
    painter.setPen(pen);
    painter.drawPath(path);
}

void drawPanel(QPainter& painter, const QRectF& area, const BandAcoustics& band, double seconds)
{
    const double line = QFontMetricsF(painter.font()).height();
    // The margins leave room for the dB labels on the left, two lines of figures above and the
    // times below.
    const TimeAxes axes{area.adjusted(line * 2.2, line * 2.4, -line * 0.6, -line * 1.6), seconds};
    const QPen gridPen(QColor(225, 225, 225), 1.0);
    painter.setPen(Qt::black);
    for (double db = 0.0; db >= lowestDb; db -= 20.0) {
        painter.setPen(gridPen);
        painter.drawLine(QPointF(axes.plot.left(), axes.y(db)), QPointF(axes.plot.right(), axes.y(db)));
        painter.setPen(Qt::black);
        painter.drawText(QRectF(area.left(), axes.y(db) - line / 2, line * 2.0, line), Qt::AlignRight | Qt::AlignVCenter,
                         QString::number(db, 'f', 0));
    }
    const double step = gridStep(seconds);
    // The small allowance keeps the last line when the repeated adding of `step` overshoots the
    // end by a rounding error.
    for (double t = 0.0; t <= seconds + 1e-9; t += step) {
        painter.setPen(gridPen);
        painter.drawLine(QPointF(axes.x(t), axes.plot.top()), QPointF(axes.x(t), axes.plot.bottom()));
        painter.setPen(Qt::black);
        painter.drawText(QRectF(axes.x(t) - line * 2, axes.plot.bottom(), line * 4, line), Qt::AlignHCenter | Qt::AlignTop,
                         QString::number(t, 'g', 3));
    }
    painter.save();
    // The points are already held inside the plot; the clip trims the width of the pen at its
    // edges.
    painter.setClipRect(axes.plot);
    // The energy goes first, so that the decay is drawn over it.
    drawCurve(painter, axes, band.trace.energyDb, band.trace.stepSeconds, QPen(QColor(150, 180, 225), 1.0));
    drawCurve(painter, axes, band.trace.decayDb, band.trace.stepSeconds, QPen(QColor(190, 40, 40), 2.0));
    // A crosspoint that is not finite means there is none to mark.
    if (std::isfinite(band.crosspointSeconds)) {
        painter.setPen(QPen(QColor(90, 90, 90), 1.0, Qt::DashLine));
        painter.drawLine(QPointF(axes.x(band.crosspointSeconds), axes.plot.top()),
                         QPointF(axes.x(band.crosspointSeconds), axes.plot.bottom()));
    }
    painter.restore();
    painter.setPen(Qt::black);
    // Drawn after the restore, so that the clip does not cut the frame and it lies over the
    // curves.
    painter.drawRect(axes.plot);
    // A centre of 0 Hz stands for the broadband response.
    const QString name = band.centreHz == 0.0 ? QStringLiteral("Whole response")
                                              : QString::fromStdString(frequencyText(band.centreHz));
    painter.drawText(QRectF(area.left(), area.top(), area.width(), line), Qt::AlignHCenter,
                     name + QStringLiteral(":  ") + figureText("EDT", band.edtSeconds, " s", 2) + QStringLiteral("  ") +
                         figureText("T20", band.t20Seconds, " s", 2) + QStringLiteral("  ") +
                         figureText("T30", band.t30Seconds, " s", 2));
    painter.drawText(QRectF(area.left(), area.top() + line, area.width(), line), Qt::AlignHCenter,
                     figureText("C50", band.c50Db, " dB", 1) + QStringLiteral("  ") + figureText("C80", band.c80Db, " dB", 1) +
                         QStringLiteral("  ") + figureText("D50", band.d50, "", 2));
}

// Long enough for the slowest band's decay to meet its floor or leave the
// plot, and a little more.
double shownSeconds(const RoomAcoustics& room)
{
    double latest = 0.0;
    for (const BandAcoustics* band : bandsOf(room)) {
        const std::vector<double>& decay = band->trace.decayDb;
        // A decay that stays above the floor gives end(), so its whole length counts. One that
        // first falls below at sample 300, with steps of 5 ms, counts as 1.5 s, and the panels
        // then show 1.65 s if the response is that long.
        const auto below = std::find_if(decay.begin(), decay.end(), [](double db) { return db < lowestDb; });
        latest = std::max(latest, double(below - decay.begin()) * band->trace.stepSeconds);
    }
    const double available = room.lengthSeconds;
    // Without any decay samples the full length is shown.
    return latest > 0.0 ? std::min(available, 1.1 * latest) : available;
}

// The waterfall's slices lie one behind the other, each later one a step
// lower and to the left, over a plot of log frequency and dB.
struct Depth {
    double dx;
    double dy;
};

} // namespace

QSize decayPlotSize(const RoomAcoustics& room)
{
    // One more than the bands, for the whole response that bandsOf puts first.
    const std::size_t panels = room.bands.size() + 1;
    const int columns = columnsFor(panels);
    // Rounded up: 11 panels in 5 columns need 3 rows, a picture of 1650 by 680. The 50 added is
    // the height drawDecays leaves for its two heading lines.
    const int rows = static_cast<int>((panels + columns - 1) / columns);
    return {columns * panelWidth, rows * panelHeight + 50};
}

void drawDecays(QPainter& painter, const QRectF& area, const RoomAcoustics& room, const QString& title)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(area, Qt::white);
    const double line = QFontMetricsF(painter.font()).height();
    painter.setPen(Qt::black);
    painter.drawText(QRectF(area.left(), area.top() + line * 0.3, area.width(), line), Qt::AlignHCenter, title);
    painter.drawText(QRectF(area.left(), area.top() + line * 1.4, area.width(), line), Qt::AlignHCenter,
                     QStringLiteral("Energy (light) and its backward integral (dark) in dB against seconds from the onset; "
                                    "the dashed line is where the decay meets the noise floor"));
    const std::vector<const BandAcoustics*> panels = bandsOf(room);
    const int columns = columnsFor(panels.size());
    const double width = area.width() / columns, top = area.top() + 50;
    const double height = (area.bottom() - top) / std::ceil(double(panels.size()) / columns);
    // One time scale for all panels, so that their slopes can be compared by eye.
    const double seconds = shownSeconds(room);
    for (std::size_t i = 0; i < panels.size(); ++i) {
        const auto column = static_cast<double>(i % static_cast<std::size_t>(columns));
        const auto row = static_cast<double>(i / static_cast<std::size_t>(columns));
        drawPanel(painter, QRectF(area.left() + column * width, top + row * height, width, height).adjusted(4, 4, -4, -4),
                  *panels[i], seconds);
    }
    painter.restore();
}

std::string saveDecayPlot(const std::string& path, const RoomAcoustics& room, const QString& title)
{
    return saveDrawing(path, decayPlotSize(room), title, QStringLiteral("Decay per band"),
                       [&](QPainter& painter, const QRectF& area) { drawDecays(painter, area, room, title); });
}

void drawWaterfall(QPainter& painter, const QRectF& area, const Waterfall& waterfall, const QString& title)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(area, Qt::white);
    const double line = QFontMetricsF(painter.font()).height();
    const std::size_t count = waterfall.slices.size();
    // At least 1, so that a waterfall of one slice or none does not divide by zero.
    const double steps = std::max<double>(1.0, double(count) - 1.0);
    // The whole stack takes a fifth of the width and 35 % of the height, shared among the steps:
    // 21 slices in an area 1000 wide lie 10 apart across.
    const Depth depth{area.width() * 0.2 / steps, area.height() * 0.35 / steps};
    // The front plane, the last slice's; each earlier slice a step behind,
    // up and to the right.
    const FrequencyAxes axes{area.adjusted(line * 4, line * 3.5 + depth.dy * steps, -line * 4 - depth.dx * steps, -line * 3.5),
                             waterfall.frequenciesHz.empty() ? 20.0 : waterfall.frequenciesHz.front(),
                             waterfall.frequenciesHz.empty() ? 20000.0 : waterfall.frequenciesHz.back(), waterfallLowestDb,
                             0.0};
    // The last slice has no offset. With 21 slices the first is moved 20 steps right and 20 up, up
    // being negative as y grows downwards.
    const auto behind = [&](std::size_t k) { return QPointF(depth.dx * double(count - 1 - k), -depth.dy * double(count - 1 - k)); };
    // Back to front, so that each slice hides what lies behind it.
    for (std::size_t k = 0; k < count; ++k) {
        const QPointF offset = behind(k);
        QPainterPath path;
        for (std::size_t i = 0; i < waterfall.frequenciesHz.size(); ++i) {
            // Each slice must hold a level for every frequency.
            const QPointF at = QPointF(axes.x(waterfall.frequenciesHz[i]), axes.y(waterfall.slices[k].levelsDb[i])) + offset;
            if (i == 0)
                path.moveTo(at);
            else
                path.lineTo(at);
        }
        // The fill is closed down to the slice's own base line, while the open path alone is
        // stroked, so the sides and the base get no outline.
        QPainterPath filled = path;
        filled.lineTo(QPointF(axes.plot.right(), axes.plot.bottom()) + offset);
        filled.lineTo(QPointF(axes.plot.left(), axes.plot.bottom()) + offset);
        filled.closeSubpath();
        // Not quite opaque, so the slices behind still show through faintly.
        painter.fillPath(filled, QColor(255, 255, 255, 235));
        // The hue runs from red for the first slice to blue for the last.
        painter.setPen(QPen(QColor::fromHsvF(0.66 * double(k) / steps, 0.8, 0.85), 1.3));
        painter.drawPath(path);
    }
    const QFontMetricsF metrics(painter.font());
    painter.setPen(Qt::black);
    // The axes belong to the front plane, so levels read off them hold for the last slice; those
    // behind are shifted by their offset.
    painter.drawLine(axes.plot.bottomLeft(), axes.plot.bottomRight());
    painter.drawLine(axes.plot.bottomLeft(), axes.plot.topLeft());
    for (const AxisLabel& label : frequencyAxisLabels(axes.plot, axes.lowHz, axes.highHz, metrics)) {
        painter.drawLine(QPointF(label.x, axes.plot.bottom()), QPointF(label.x, axes.plot.bottom() + 4));
        // Text drawn at a point stands on its baseline, so the descent is taken off the bottom of
        // the box.
        painter.drawText(label.box.bottomLeft() - QPointF(0, metrics.descent()), label.text);
    }
    for (double db = 0.0; db >= waterfallLowestDb; db -= 10.0) {
        const QString text = QString::number(db, 'f', 0);
        // Set to end 6 units left of the axis; half the ascent lowers the baseline so that the
        // number is centred on its level.
        painter.drawText(QPointF(axes.plot.left() - metrics.horizontalAdvance(text) - 6, axes.y(db) + metrics.ascent() / 2), text);
    }
    // The slices' times along the right, every fifth.
    for (std::size_t k = 0; k < count; k += 5) {
        // Each time stands at the right foot of its slice, moved by the same offset.
        const QPointF at = QPointF(axes.plot.right() + 6, axes.plot.bottom()) + behind(k);
        painter.drawText(at, QStringLiteral("%1 ms").arg(1000.0 * waterfall.slices[k].startSeconds, 0, 'f', 0));
    }
    painter.drawText(QRectF(area.left(), area.top() + line * 0.3, area.width(), line), Qt::AlignHCenter, title);
    painter.drawText(QRectF(area.left(), area.top() + line * 1.5, area.width(), line), Qt::AlignHCenter,
                     QStringLiteral("Cumulative spectral decay: the spectrum from each time after the onset (at the right) "
                                    "to %1 ms, in dB, 1/6-octave smoothing")
                         .arg(1000.0 * waterfall.endSeconds, 0, 'f', 0));
    painter.drawText(QRectF(axes.plot.left(), axes.plot.bottom() + line * 1.8, axes.plot.width(), line), Qt::AlignHCenter,
                     QStringLiteral("Frequency (Hz)"));
    painter.restore();
}

std::string saveWaterfallPlot(const std::string& path, const Waterfall& waterfall, const QString& title)
{
    return saveDrawing(path, waterfallPlotSize, title, QStringLiteral("Cumulative spectral decay"),
                       [&](QPainter& painter, const QRectF& area) { drawWaterfall(painter, area, waterfall, title); });
}

} // namespace velorin
