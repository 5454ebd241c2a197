/*
 * Draws the live analyser's picture from a LivePlotView and saves it. layoutFor splits the area,
 * pictureOf turns the view's figures into traces and panes, and responseAxes gives the axes that
 * the spectrum, the spectrogram under it and a cursor all share. The spectrogram's levels are
 * prepared beforehand: a SpectrogramGrid is built once for a set of point frequencies, and its
 * fill reduces the analyser's rows to log-frequency columns. Drawing then only turns those levels
 * into colours.
 */
#include "plot/LivePlot.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace velorin {

namespace {

constexpr double spectrogramShare = 0.4;
constexpr double liveLineWidth = 1.0;

struct Layout {
    QRectF spectrum;
    QRectF spectrogram; // empty without one
};

// Line heights set the margins. With an area of 960 by 600 and a line of 15, the spectrum takes
// the upper 360 and the spectrogram a box 877.5 by 210 starting 60 from the left. The two lines
// left free at the bottom hold its frequency labels.
Layout layoutFor(double line, const QRectF& area, const LivePlotView& view)
{
    // Without rows the spectrum gets the whole area, and the empty rectangle is what drawLivePlot
    // tests to leave the spectrogram out.
    if (view.spectrogram == nullptr || view.spectrogram->rows == 0)
        return {area, {}};
    const double upper = area.height() * (1.0 - spectrogramShare);
    return {QRectF(area.left(), area.top(), area.width(), upper),
            QRectF(area.left() + line * 4, area.top() + upper, area.width() - line * 5.5,
                   area.height() - upper - line * 2)};
}

ResponsePicture pictureOf(const LivePlotView& view)
{
    ResponsePicture picture;
    picture.title = view.title;
    picture.levelLabel = QStringLiteral("Level (%1)").arg(view.unit);
    picture.lowHz = view.lowHz;
    picture.highHz = view.highHz;
    picture.cursorHz = view.cursorHz;
    // Points are paired by index, so the spectrum needs at least as many frequencies as the list
    // has levels.
    const auto trace = [](const LiveSpectrum& spectrum, const std::vector<double>& levels, QColor colour, QString name) {
        PlotTrace line{{}, colour, std::move(name), liveLineWidth};
        line.points.reserve(levels.size());
        for (std::size_t p = 0; p < levels.size(); ++p)
            line.points.emplace_back(spectrum.frequencyHz[p], levels[p]);
        return line;
    };
    if (view.spectrum != nullptr) {
        if (view.showPeaks)
            picture.traces.push_back(trace(*view.spectrum, view.spectrum->peakDb, QColor(220, 90, 60), QStringLiteral("Peak")));
        picture.traces.push_back(trace(*view.spectrum, view.spectrum->levelDb, QColor(40, 80, 180), QStringLiteral("Level")));
    }
    if (!view.response.empty()) {
        picture.traces.push_back(responseTrace(view.response, QColor(30, 150, 60), QStringLiteral("Response")));
        picture.traces.back().width = liveLineWidth;
        picture.panes = phaseAndDelayPanes(view.response, QColor(30, 150, 60));
        // front() relies on each pane coming back with at least one trace.
        for (PlotPane& pane : picture.panes)
            pane.traces.front().width = liveLineWidth;
    }
    return picture;
}

// From dark blue at the floor through green and yellow to red at the top,
// in steps fine enough for the eye, made once.
constexpr int heatSteps = 256;

const std::array<QRgb, heatSteps>& heatColours()
{
    static const std::array<QRgb, heatSteps> colours = [] {
        const std::array<QColor, 5> stops{QColor(10, 10, 40), QColor(30, 60, 200), QColor(40, 180, 90),
                                          QColor(240, 220, 40), QColor(220, 30, 30)};
        std::array<QRgb, heatSteps> made{};
        for (int i = 0; i < heatSteps; ++i) {
            // The position among the five stops runs from 0 to 4. Step 100 gives about 1.57, so
            // 57% of the way from the second stop to the third: red 35, green 128, blue 137. The
            // last step lands on 4 exactly, and capping low at 3 keeps low + 1 inside the array,
            // with t = 1 giving the last stop.
            const double at = double(i) / (heatSteps - 1) * (stops.size() - 1);
            const auto low = static_cast<std::size_t>(std::min(at, double(stops.size() - 2)));
            const double t = at - double(low);
            const QColor& a = stops[low];
            const QColor& b = stops[low + 1];
            made[std::size_t(i)] = qRgb(int(a.red() + t * (b.red() - a.red())), int(a.green() + t * (b.green() - a.green())),
                                        int(a.blue() + t * (b.blue() - a.blue())));
        }
        return made;
    }();
    return colours;
}

QRgb heatColour(double share)
{
    // Adding a half rounds to the nearest entry: a share of 0.5 gives 128 and a share of 1 gives
    // 255. The clamp does not stop a NaN, so drawSpectrogram tests each level before it calls
    // this.
    return heatColours()[static_cast<std::size_t>(std::clamp(share, 0.0, 1.0) * (heatSteps - 1) + 0.5)];
}

void drawSpectrogram(QPainter& painter, const QRectF& area, const LivePlotView& view, const FrequencyAxes& above)
{
    const Spectrogram& grid = *view.spectrogram;
    // One pixel for each cell; drawImage stretches it to the plot later.
    QImage image(grid.columns, grid.rows, QImage::Format_RGB32);
    // At least 1 dB, so that a floor at or above the top of the axis cannot make the division
    // below run by zero or turn the colours round. With a floor of -100 and a top of 0, a level of
    // -50 has a share of 0.5.
    const double range = std::max(1.0, above.highDb - view.floorDb);
    const std::array<QRgb, heatSteps>& colours = heatColours();
    for (int row = 0; row < grid.rows; ++row) {
        auto* pixels = reinterpret_cast<QRgb*>(image.scanLine(row));
        for (int column = 0; column < grid.columns; ++column) {
            const float db = grid.levelDb[std::size_t(row) * std::size_t(grid.columns) + std::size_t(column)];
            // Columns without a point hold minus infinity from SpectrogramGrid::fill and take the
            // darkest colour, the same one that fills the plot behind the image.
            pixels[column] = std::isfinite(db) ? heatColour((db - view.floorDb) / range) : colours.front();
        }
    }
    // Under the spectrum, on its frequency axis: the grid's columns may
    // span other frequencies than the axis.
    const QRectF plot(QPointF(above.plot.left(), area.top()), QPointF(above.plot.right(), area.bottom()));
    // The low level of 1 lies above the high level of 0, so the grid's level loop never starts.
    // Only x may be used on these axes, since y clamps between the two levels and needs them in
    // order.
    const FrequencyAxes axes{plot, above.lowHz, above.highHz, 1.0, 0.0};
    painter.save();
    // The image is placed by its own frequencies, so a grid wider than the axis would spill over
    // the sides without the clip. A narrower one leaves the dark fill showing.
    painter.setClipRect(plot);
    painter.fillRect(plot, QColor(10, 10, 40));
    painter.drawImage(QRectF(QPointF(axes.x(grid.lowHz), plot.top()), QPointF(axes.x(grid.highHz), plot.bottom())),
                      image);
    // The clip has to go before the grid is drawn, because the frequency labels lie below the
    // plot.
    painter.restore();
    // An empty level range: the grid marks the frequencies only.
    drawFrequencyGrid(painter, axes);
    painter.setPen(Qt::black);
    painter.drawRect(plot);
}

} // namespace

// Column edges are evenly spaced in log frequency: three columns from 20 to 20000 Hz meet at 200
// and 2000. Each column takes its lower edge but not its upper, so a point at 200 belongs to the
// second alone. The points must be in ascending order for the binary searches, and lowHz above
// zero for the ratio.
SpectrogramGrid::SpectrogramGrid(const std::vector<double>& pointHz, double lowHz, double highHz, int columns)
    : lowHz_(lowHz), highHz_(highHz)
{
    for (int c = 0; c < columns; ++c) {
        const double from = lowHz * std::pow(highHz / lowHz, double(c) / columns);
        const double to = lowHz * std::pow(highHz / lowHz, double(c + 1) / columns);
        const auto first = std::size_t(std::lower_bound(pointHz.begin(), pointHz.end(), from) - pointHz.begin());
        auto end = std::size_t(std::lower_bound(pointHz.begin(), pointHz.end(), to) - pointHz.begin());
        // An empty span marks a column wholly below or above the points. The test for no points
        // comes first, as front and back need one.
        if (pointHz.empty() || to <= pointHz.front() || from > pointHz.back()) {
            columns_.push_back({0, 0});
            continue;
        }
        if (end == first) {
            // No point inside: the nearest one in log frequency.
            const double middle = std::sqrt(from * to);
            std::size_t nearest = std::min(first, pointHz.size() - 1);
            // The candidates are the points on either side of the column, compared by ratio. With
            // points at 20 and 40 and a middle of 29, 40 wins although 20 is fewer hertz away. A
            // tie keeps the upper point.
            if (nearest > 0 && std::abs(std::log(pointHz[nearest - 1] / middle)) < std::abs(std::log(pointHz[nearest] / middle)))
                --nearest;
            columns_.push_back({nearest, nearest + 1});
            continue;
        }
        columns_.push_back({first, end});
    }
}

// The spans are indices into the points given to the constructor, so the analyser's rows must have
// that same layout. A change of points needs a new grid.
void SpectrogramGrid::fill(const LiveAnalyser& analyser, Spectrogram& out) const
{
    out.lowHz = lowHz_;
    out.highHz = highHz_;
    out.columns = int(columns_.size());
    out.rows = analyser.spectrogramRowsFilled();
    // Old contents may stay after the resize, since the loops below write every cell.
    out.levelDb.resize(std::size_t(out.rows) * columns_.size());
    for (int row = 0; row < out.rows; ++row) {
        const std::span<const float> levels = analyser.spectrogramRow(row);
        float* target = out.levelDb.data() + std::size_t(row) * columns_.size();
        for (std::size_t c = 0; c < columns_.size(); ++c) {
            const Span& span = columns_[c];
            // Taking the loudest point keeps a narrow peak visible where many points share a
            // column. The test also keeps max_element from returning the end of an empty range,
            // which must not be read.
            target[c] = span.first == span.end ? -std::numeric_limits<float>::infinity()
                                               : *std::max_element(levels.begin() + std::ptrdiff_t(span.first),
                                                                   levels.begin() + std::ptrdiff_t(span.end));
        }
    }
}

// Repeats the layout and picture that drawLivePlot uses, so a cursor matches the drawn spectrum
// only with the same area, view and font as the painting.
FrequencyAxes livePlotAxes(const QRectF& area, const LivePlotView& view, const QFont& font)
{
    const double line = QFontMetricsF(font).height();
    return responseAxes(layoutFor(line, area, view).spectrum, pictureOf(view), line);
}

void drawLivePlot(QPainter& painter, const QRectF& area, const LivePlotView& view)
{
    const double line = QFontMetricsF(painter.font()).height();
    const Layout layout = layoutFor(line, area, view);
    const ResponsePicture picture = pictureOf(view);
    painter.fillRect(area, Qt::white);
    drawResponse(painter, layout.spectrum, picture);
    // The spectrogram gets the spectrum's own axes, so that a frequency stands at the same place
    // across in both.
    if (!layout.spectrogram.isEmpty())
        drawSpectrogram(painter, layout.spectrogram, view, responseAxes(layout.spectrum, picture, line));
}

std::string saveLivePlot(const std::string& path, const LivePlotView& view)
{
    // With a response, its phase and group delay take room under the levels.
    const QSize size = view.response.empty() ? livePlotSize : responsePlotWithPanesSize;
    return saveDrawing(path, size, view.title, QStringLiteral("The live analyser's spectrum"),
                       [&](QPainter& painter, const QRectF& area) { drawLivePlot(painter, area, view); });
}

} // namespace velorin
