/*
 * Maps frequency and level to places in a plot, draws the grid with its labels, and turns a
 * drawing function into a picture file. For a file, saveDrawing chooses the format, drawingBytes
 * paints the whole picture into memory, and writePlotFile puts the bytes on disk, so a drawing
 * that fails never opens the output. Empty bytes stand for a failed drawing, and an empty string
 * for a successful save.
 */
#include "plot/PlotFrame.h"

#include "analysis/Analysis.h"
#include "wave/FileIo.h"
#include "wave/SafeOutput.h"

#include <QBuffer>
#include <QImage>
#ifdef VELORIN_PLOT_SVG
#include <QSvgGenerator>
#endif

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace velorin {

// Equal ratios take equal widths: on a plot 300 wide from 20 to 20000 Hz, 200 Hz lies 100 from the
// left. Frequencies beyond the axis are not held back and land outside the plot; zero or less has
// no place on it.
double FrequencyAxes::x(double hz) const
{
    return plot.left() + plot.width() * std::log(hz / lowHz) / std::log(highHz / lowHz);
}

// Levels beyond the axis are drawn at its ends. lowDb must lie below highDb, both for the clamp
// and for the division.
double FrequencyAxes::y(double db) const
{
    const double clamped = std::clamp(db, lowDb, highDb);
    return plot.bottom() - plot.height() * (clamped - lowDb) / (highDb - lowDb);
}

// The inverse of x, likewise without limits: a position left of the plot gives a frequency below
// lowHz.
double FrequencyAxes::hzAt(double at) const
{
    return lowHz * std::pow(highHz / lowHz, (at - plot.left()) / plot.width());
}

// With a step of 10, levels from -63 to -12 give an axis from -80 to 0. The extra step on each
// side keeps the range above zero even when both levels are equal, so y can divide by it. dbStep
// must be set before the call.
void fitDbRange(FrequencyAxes& axes, double lowestDb, double highestDb)
{
    axes.lowDb = std::floor(lowestDb / axes.dbStep) * axes.dbStep - axes.dbStep;
    axes.highDb = std::ceil(highestDb / axes.dbStep) * axes.dbStep + axes.dbStep;
}

std::vector<AxisLabel> frequencyAxisLabels(const QRectF& plot, double lowHz, double highHz,
                                           const QFontMetricsF& metrics)
{
    // The level bounds are placeholders, as only x is used here.
    const FrequencyAxes axes{plot, lowHz, highHz, 0.0, 1.0};
    const double gap = metrics.averageCharWidth();
    std::vector<AxisLabel> placed;
    // All labels share one row, so comparing them across is enough; the gap of one average
    // character is kept on both sides.
    const auto fits = [&](const QRectF& box) {
        return std::none_of(placed.begin(), placed.end(), [&](const AxisLabel& other) {
            return box.right() + gap > other.box.left() && box.left() < other.box.right() + gap;
        });
    };
    // Decades first, so that a narrow plot keeps them and drops the 2s and 5s.
    for (const double mantissa : {1.0, 2.0, 5.0})
        for (double decade = 1.0; decade <= 1e6; decade *= 10.0) {
            const double hz = decade * mantissa;
            if (hz < lowHz || hz > highHz)
                continue;
            const QString text = QString::fromStdString(frequencyText(hz));
            const double width = metrics.horizontalAdvance(text);
            const QRectF box(axes.x(hz) - width / 2, plot.bottom() + 2, width, metrics.height());
            if (fits(box))
                placed.push_back({text, axes.x(hz), box});
        }
    // They were placed by mantissa, as 100, 1000, 200, 2000, and are put in order across here.
    std::sort(placed.begin(), placed.end(), [](const AxisLabel& a, const AxisLabel& b) { return a.x < b.x; });
    return placed;
}

void drawFrequencyGrid(QPainter& painter, const FrequencyAxes& axes)
{
    const QPen gridPen(QColor(220, 220, 220), 1.0);
    const QPen textPen(Qt::black);
    const QFontMetricsF metrics(painter.font());
    const double pixelsPerStep = axes.plot.height() * axes.dbStep / (axes.highDb - axes.lowDb);
    // Lines thin out in whole steps until a label has 1.2 times its height. At 20 pixels a step
    // and a text height of 25, 30 / 20 rounds up to 2, so a step of 10 dB gives a line every 20.
    const double labelStep = axes.dbStep * std::max(1.0, std::ceil(metrics.height() * 1.2 / pixelsPerStep));
    // Steps below 1 (a group delay's tenths of a millisecond) need their digits.
    const int decimals = std::max(0, int(std::ceil(-std::log10(axes.dbStep) - 1e-9)));
    // The tolerance keeps the top line when repeated adding overshoots highDb slightly.
    for (double db = axes.lowDb; db <= axes.highDb + 1e-9; db += labelStep) {
        painter.setPen(gridPen);
        painter.drawLine(QPointF(axes.plot.left(), axes.y(db)), QPointF(axes.plot.right(), axes.y(db)));
        painter.setPen(textPen);
        const QString label = QString::number(db, 'f', decimals);
        // The lowest label sits on its line, not across it into the
        // frequency labels' row.
        const double baseline = std::min(axes.y(db) + metrics.ascent() / 2, axes.plot.bottom());
        painter.drawText(QPointF(axes.plot.left() - metrics.horizontalAdvance(label) - 6, baseline), label);
    }
    // A frequency whose label found no room is missing from this list, so it gets no grid line
    // either.
    for (const AxisLabel& label : frequencyAxisLabels(axes.plot, axes.lowHz, axes.highHz, metrics)) {
        painter.setPen(gridPen);
        painter.drawLine(QPointF(label.x, axes.plot.top()), QPointF(label.x, axes.plot.bottom()));
        painter.setPen(textPen);
        // drawText takes the baseline, which lies one descent above the bottom of the box.
        painter.drawText(label.box.bottomLeft() - QPointF(0, metrics.descent()), label.text);
    }
}

// The title and description go only into SVG, which a build without Qt SVG
// does not write.
QByteArray drawingBytes(PlotFormat format, QSize size, [[maybe_unused]] const QString& title,
                        [[maybe_unused]] const QString& description, const Drawing& draw)
{
    const QRectF area(QPointF(0, 0), size);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    if (format == PlotFormat::svg) {
#ifndef VELORIN_PLOT_SVG
        return {};
#else
        QSvgGenerator svg;
        svg.setOutputDevice(&buffer);
        svg.setSize(size);
        svg.setViewBox(area);
        svg.setTitle(title);
        svg.setDescription(description);
        QPainter painter;
        if (!painter.begin(&svg))
            return {};
        draw(painter, area);
        // The generator writes its document out when the painter ends, so the buffer is read only
        // after that.
        return painter.end() ? buffer.data() : QByteArray();
#endif
    }
    // A new QImage holds undefined pixels, so the drawing function has to paint the whole area,
    // background included.
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    draw(painter, area);
    painter.end();
    return image.save(&buffer, "PNG") ? buffer.data() : QByteArray();
}

std::string writePlotFile(const std::string& path, const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return "the drawing failed";
    SafeOutput output(path);
    if (!output.isOpen())
        return std::strerror(output.openError());
    // The commit is tried only once every byte is written. The message is built from errno before
    // output is destroyed, so its cleanup cannot change the reason reported.
    if (writeFully(output.fd(), bytes.constData(), static_cast<std::size_t>(bytes.size())) != bytes.size() ||
        !output.commit())
        return std::strerror(errno);
    return {};
}

std::string saveDrawing(const std::string& path, QSize size, const QString& title, const QString& description,
                        const Drawing& draw)
{
    // A name with another extension, or none, is written as PNG under that name.
    const PlotFormat format = plotFormatOf(path).value_or(PlotFormat::png);
#ifndef VELORIN_PLOT_SVG
    // Tested before drawing, since the empty bytes from drawingBytes would only be reported as a
    // failed drawing.
    if (format == PlotFormat::svg)
        return "this build draws PNG only; name the drawing .png";
#endif
    return writePlotFile(path, drawingBytes(format, size, title, description, draw));
}

} // namespace velorin
