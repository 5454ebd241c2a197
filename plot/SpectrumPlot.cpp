#include "plot/SpectrumPlot.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSvgGenerator>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace velorin {

namespace {

constexpr double dbStep = 10.0;
// A third of an octave either side of a band's centre is its edge; bars
// leave a little room between them.
const double bandHalfWidth = std::pow(10.0, 0.05);
const double barHalfWidth = std::pow(10.0, 0.04);

struct Axes {
    QRectF plot;
    double lowHz;
    double highHz;
    double lowDb;
    double highDb;

    double x(double hz) const
    {
        return plot.left() + plot.width() * std::log(hz / lowHz) / std::log(highHz / lowHz);
    }
    double y(double db) const
    {
        const double clamped = std::clamp(db, lowDb, highDb);
        return plot.bottom() - plot.height() * (clamped - lowDb) / (highDb - lowDb);
    }
};

Axes axesFor(const QRectF& plot, const ChannelAnalysis& channel)
{
    double lowDb = std::numeric_limits<double>::infinity(), highDb = -lowDb;
    for (const ThirdOctaveBand& band : channel.thirdOctave)
        if (std::isfinite(band.levelDb)) {
            lowDb = std::min(lowDb, band.levelDb);
            highDb = std::max(highDb, band.levelDb);
        }
    if (highDb < lowDb)
        highDb = lowDb = -60.0;
    const double lowHz = channel.thirdOctave.empty() ? 10.0 : channel.thirdOctave.front().centreHz / bandHalfWidth;
    const double highHz = channel.thirdOctave.empty() ? 20000.0 : channel.thirdOctave.back().centreHz * bandHalfWidth;
    return {plot, lowHz, highHz, std::floor(lowDb / dbStep) * dbStep - dbStep, std::ceil(highDb / dbStep) * dbStep + dbStep};
}

QString frequencyLabel(double hz) { return QString::fromStdString(frequencyText(hz)); }

void drawGrid(QPainter& painter, const Axes& axes)
{
    const QPen gridPen(QColor(220, 220, 220), 1.0);
    const QPen textPen(Qt::black);
    const QFontMetricsF metrics(painter.font());
    // Every 10 dB where the labels have room, else every 20, 30 …
    const double pixelsPerStep = axes.plot.height() * dbStep / (axes.highDb - axes.lowDb);
    const double labelStep = dbStep * std::max(1.0, std::ceil(metrics.height() * 1.2 / pixelsPerStep));
    for (double db = axes.lowDb; db <= axes.highDb + 1e-9; db += labelStep) {
        painter.setPen(gridPen);
        painter.drawLine(QPointF(axes.plot.left(), axes.y(db)), QPointF(axes.plot.right(), axes.y(db)));
        painter.setPen(textPen);
        const QString label = QString::number(db, 'f', 0);
        painter.drawText(QPointF(axes.plot.left() - metrics.horizontalAdvance(label) - 6, axes.y(db) + metrics.ascent() / 2),
                         label);
    }
    for (const AxisLabel& label : frequencyAxisLabels(axes.plot, axes.lowHz, axes.highHz, metrics)) {
        painter.setPen(gridPen);
        painter.drawLine(QPointF(label.x, axes.plot.top()), QPointF(label.x, axes.plot.bottom()));
        painter.setPen(textPen);
        painter.drawText(label.box.bottomLeft() - QPointF(0, metrics.descent()), label.text);
    }
}

void drawBars(QPainter& painter, const Axes& axes, const ChannelAnalysis& channel)
{
    const QColor fitted(70, 110, 190);
    const QColor outside(170, 170, 170);
    for (const ThirdOctaveBand& band : channel.thirdOctave) {
        if (!std::isfinite(band.levelDb))
            continue;
        const bool inFit = band.centreHz >= channel.fitLowHz && band.centreHz <= channel.fitHighHz;
        const QRectF bar(QPointF(axes.x(band.centreHz / barHalfWidth), axes.y(band.levelDb)),
                         QPointF(axes.x(band.centreHz * barHalfWidth), axes.plot.bottom()));
        painter.fillRect(bar, inFit ? fitted : outside);
    }
}

void drawFittedLine(QPainter& painter, const Axes& axes, const ChannelAnalysis& channel)
{
    if (channel.fitHighHz <= channel.fitLowHz)
        return;
    painter.setPen(QPen(QColor(200, 40, 40), 2.5));
    const double low = channel.fitLowHz / bandHalfWidth;
    const double high = channel.fitHighHz * bandHalfWidth;
    painter.drawLine(QPointF(axes.x(low), axes.y(fittedBandLevelDb(channel, low))),
                     QPointF(axes.x(high), axes.y(fittedBandLevelDb(channel, high))));
}

} // namespace

std::vector<AxisLabel> frequencyAxisLabels(const QRectF& plot, double lowHz, double highHz,
                                           const QFontMetricsF& metrics)
{
    const Axes axes{plot, lowHz, highHz, 0.0, 1.0};
    const double gap = metrics.averageCharWidth();
    std::vector<AxisLabel> placed;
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
            const QString text = frequencyLabel(hz);
            const double width = metrics.horizontalAdvance(text);
            const QRectF box(axes.x(hz) - width / 2, plot.bottom() + 2, width, metrics.height());
            if (fits(box))
                placed.push_back({text, axes.x(hz), box});
        }
    std::sort(placed.begin(), placed.end(), [](const AxisLabel& a, const AxisLabel& b) { return a.x < b.x; });
    return placed;
}

void drawSpectrum(QPainter& painter, const QRectF& area, const ChannelAnalysis& channel, const QString& title,
                  const QString& verdict)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(area, Qt::white);
    const QFontMetricsF metrics(painter.font());
    const double line = metrics.height();
    const QRectF plot = area.adjusted(line * 4, line * 3.5, -line * 1.5, -line * 3.5);
    const Axes axes = axesFor(plot, channel);

    drawGrid(painter, axes);
    drawBars(painter, axes, channel);
    drawFittedLine(painter, axes, channel);

    painter.setPen(Qt::black);
    painter.drawRect(plot);
    painter.drawText(QRectF(area.left(), area.top() + line * 0.3, area.width(), line), Qt::AlignHCenter, title);
    painter.drawText(QRectF(area.left(), area.top() + line * 1.5, area.width(), line), Qt::AlignHCenter, verdict);
    painter.drawText(QRectF(plot.left(), plot.bottom() + line * 1.8, plot.width(), line), Qt::AlignHCenter,
                     QStringLiteral("Frequency (Hz), 1/3-octave bands"));
    painter.save();
    painter.translate(area.left() + line * 0.3, plot.center().y());
    painter.rotate(-90);
    painter.drawText(QRectF(-plot.height() / 2, 0, plot.height(), line), Qt::AlignHCenter,
                     QStringLiteral("Band level (dBFS)"));
    painter.restore();
    painter.restore();
}

std::string saveSpectrumPlot(const std::string& path, const Analysis& analysis, const std::string& title)
{
    if (analysis.perChannel.empty())
        return "nothing to draw";
    const ChannelAnalysis& channel = analysis.perChannel.front();
    const QString file = QString::fromStdString(path);
    const QString name = QString::fromStdString(title);
    const QString verdict = QString::fromStdString(analysis.verdict);
    const QRectF area(QPointF(0, 0), spectrumPlotSize);
    if (QFileInfo(file).suffix().compare(QStringLiteral("svg"), Qt::CaseInsensitive) == 0) {
        QSvgGenerator svg;
        svg.setFileName(file);
        svg.setSize(spectrumPlotSize);
        svg.setViewBox(area);
        svg.setTitle(name);
        svg.setDescription(verdict);
        QPainter painter;
        if (!painter.begin(&svg))
            return "cannot write the file";
        drawSpectrum(painter, area, channel, name, verdict);
        // The generator only warns when it cannot open its file.
        return painter.end() && QFileInfo::exists(file) ? std::string() : "cannot write the file";
    }
    QImage image(spectrumPlotSize, QImage::Format_RGB32);
    QPainter painter(&image);
    drawSpectrum(painter, area, channel, name, verdict);
    painter.end();
    return image.save(file, "PNG") ? std::string() : "cannot write the file";
}

OffscreenPainting::OffscreenPainting()
{
    if (QGuiApplication::instance() != nullptr)
        return;
    application_ = std::make_unique<QGuiApplication>(argc_, argv_);
}

OffscreenPainting::~OffscreenPainting() = default;

} // namespace velorin
