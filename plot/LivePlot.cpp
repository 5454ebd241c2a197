#include "plot/LivePlot.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace velorin {

namespace {

constexpr double spectrogramShare = 0.4;

struct Layout {
    QRectF spectrum;
    QRectF spectrogram; // empty without one
    double line;
};

Layout layoutFor(const QFont& font, const QRectF& area, const LivePlotView& view)
{
    const double line = QFontMetricsF(font).height();
    const QRectF plots = area.adjusted(line * 4, line * 2, -line * 1.5, -line * 3.5);
    if (view.spectrogram == nullptr || view.spectrogram->rows == 0)
        return {plots, {}, line};
    const double gap = line * 2.0;
    const double upper = (plots.height() - gap) * (1.0 - spectrogramShare);
    return {QRectF(plots.left(), plots.top(), plots.width(), upper),
            QRectF(plots.left(), plots.top() + upper + gap, plots.width(), plots.height() - upper - gap), line};
}

PlotAxes axesIn(const QRectF& plot, const LivePlotView& view)
{
    return {plot, view.lowHz, view.highHz, view.topDb - view.spanDb, view.topDb};
}

// From dark blue at the floor through green and yellow to red at the top.
QRgb heatColour(double share)
{
    static const std::array<QColor, 5> stops{QColor(10, 10, 40), QColor(30, 60, 200), QColor(40, 180, 90),
                                             QColor(240, 220, 40), QColor(220, 30, 30)};
    const double at = std::clamp(share, 0.0, 1.0) * (stops.size() - 1);
    const auto low = static_cast<std::size_t>(std::min(at, double(stops.size() - 2)));
    const double t = at - double(low);
    const QColor& a = stops[low];
    const QColor& b = stops[low + 1];
    return qRgb(int(a.red() + t * (b.red() - a.red())), int(a.green() + t * (b.green() - a.green())),
                int(a.blue() + t * (b.blue() - a.blue())));
}

void drawTrace(QPainter& painter, const PlotAxes& axes, const std::vector<double>& hz, const std::vector<double>& db,
               const QPen& pen)
{
    QPainterPath path;
    bool drawing = false;
    for (std::size_t p = 0; p < hz.size(); ++p) {
        if (hz[p] < axes.lowHz || hz[p] > axes.highHz || !std::isfinite(db[p])) {
            drawing = false;
            continue;
        }
        const QPointF point(axes.x(hz[p]), axes.y(db[p]));
        if (drawing)
            path.lineTo(point);
        else
            path.moveTo(point);
        drawing = true;
    }
    painter.setPen(pen);
    painter.drawPath(path);
}

void drawSpectrogram(QPainter& painter, const QRectF& area, const LivePlotView& view, const PlotAxes& spectrumAxes)
{
    const Spectrogram& grid = *view.spectrogram;
    QImage image(grid.columns, grid.rows, QImage::Format_RGB32);
    const double range = std::max(1.0, view.topDb - view.floorDb);
    for (int row = 0; row < grid.rows; ++row) {
        auto* pixels = reinterpret_cast<QRgb*>(image.scanLine(row));
        for (int column = 0; column < grid.columns; ++column) {
            const float db = grid.levelDb[std::size_t(row) * std::size_t(grid.columns) + std::size_t(column)];
            pixels[column] = heatColour(std::isfinite(db) ? (db - view.floorDb) / range : 0.0);
        }
    }
    // The grid's columns may span other frequencies than the axis.
    const QRectF target(QPointF(spectrumAxes.x(grid.lowHz), area.top()), QPointF(spectrumAxes.x(grid.highHz), area.bottom()));
    painter.save();
    painter.setClipRect(area);
    painter.fillRect(area, QColor(10, 10, 40));
    painter.drawImage(target, image);
    painter.restore();
    const PlotAxes axes{area, view.lowHz, view.highHz, 0.0, 1.0};
    drawPlotGrid(painter, axes, false);
    painter.setPen(Qt::black);
    painter.drawRect(area);
}

} // namespace

SpectrogramGrid::SpectrogramGrid(const std::vector<double>& pointHz, double lowHz, double highHz, int columns)
    : lowHz_(lowHz), highHz_(highHz)
{
    for (int c = 0; c < columns; ++c) {
        const double from = lowHz * std::pow(highHz / lowHz, double(c) / columns);
        const double to = lowHz * std::pow(highHz / lowHz, double(c + 1) / columns);
        const auto first = std::size_t(std::lower_bound(pointHz.begin(), pointHz.end(), from) - pointHz.begin());
        auto end = std::size_t(std::lower_bound(pointHz.begin(), pointHz.end(), to) - pointHz.begin());
        if (pointHz.empty() || to <= pointHz.front() || from > pointHz.back()) {
            columns_.push_back({0, 0});
            continue;
        }
        if (end == first) {
            // No point inside: the nearest one in log frequency.
            const double middle = std::sqrt(from * to);
            std::size_t nearest = std::min(first, pointHz.size() - 1);
            if (nearest > 0 && std::abs(std::log(pointHz[nearest - 1] / middle)) < std::abs(std::log(pointHz[nearest] / middle)))
                --nearest;
            columns_.push_back({nearest, nearest + 1});
            continue;
        }
        columns_.push_back({first, end});
    }
}

void SpectrogramGrid::fill(const LiveAnalyser& analyser, Spectrogram& out) const
{
    out.lowHz = lowHz_;
    out.highHz = highHz_;
    out.columns = int(columns_.size());
    out.rows = analyser.spectrogramRowsFilled();
    out.levelDb.resize(std::size_t(out.rows) * columns_.size());
    for (int row = 0; row < out.rows; ++row) {
        const std::span<const float> levels = analyser.spectrogramRow(row);
        float* target = out.levelDb.data() + std::size_t(row) * columns_.size();
        for (std::size_t c = 0; c < columns_.size(); ++c) {
            const Span& span = columns_[c];
            target[c] = span.first == span.end ? -std::numeric_limits<float>::infinity()
                                               : *std::max_element(levels.begin() + std::ptrdiff_t(span.first),
                                                                   levels.begin() + std::ptrdiff_t(span.end));
        }
    }
}

PlotAxes livePlotAxes(const QRectF& area, const LivePlotView& view, const QFont& font)
{
    return axesIn(layoutFor(font, area, view).spectrum, view);
}

void drawLivePlot(QPainter& painter, const QRectF& area, const LivePlotView& view)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(area, Qt::white);
    const Layout layout = layoutFor(painter.font(), area, view);
    const PlotAxes axes = axesIn(layout.spectrum, view);
    drawPlotGrid(painter, axes);
    if (view.spectrum != nullptr) {
        if (view.showPeaks)
            drawTrace(painter, axes, view.spectrum->frequencyHz, view.spectrum->peakDb, QPen(QColor(220, 90, 60), 1.2));
        drawTrace(painter, axes, view.spectrum->frequencyHz, view.spectrum->levelDb, QPen(QColor(40, 80, 180), 1.8));
    }
    if (!view.response.empty()) {
        std::vector<double> hz, db;
        for (const ResponsePoint& point : view.response) {
            hz.push_back(point.frequencyHz);
            db.push_back(point.magnitudeDb);
        }
        drawTrace(painter, axes, hz, db, QPen(QColor(30, 150, 60), 2.0));
    }
    painter.setPen(Qt::black);
    painter.drawRect(layout.spectrum);
    if (!layout.spectrogram.isEmpty())
        drawSpectrogram(painter, layout.spectrogram, view, axes);
    const double line = layout.line;
    painter.drawText(QRectF(area.left(), area.top() + line * 0.3, area.width(), line), Qt::AlignHCenter, view.title);
    painter.drawText(QRectF(layout.spectrum.left(), area.bottom() - line * 1.4, layout.spectrum.width(), line),
                     Qt::AlignHCenter, QStringLiteral("Frequency (Hz)"));
    painter.translate(area.left() + line * 0.3, layout.spectrum.center().y());
    painter.rotate(-90);
    painter.drawText(QRectF(-layout.spectrum.height() / 2, 0, layout.spectrum.height(), line), Qt::AlignHCenter,
                     QStringLiteral("Level (%1)").arg(view.unit));
    painter.restore();
}

std::string saveLivePlot(const std::string& path, const LivePlotView& view)
{
    QImage image(int(livePlotWidth), int(livePlotHeight), QImage::Format_RGB32);
    QPainter painter(&image);
    drawLivePlot(painter, QRectF(0, 0, livePlotWidth, livePlotHeight), view);
    painter.end();
    return image.save(QString::fromStdString(path), "PNG") ? std::string() : "cannot write the file";
}

} // namespace velorin
