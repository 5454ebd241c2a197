#include "plot/SpectrumPlot.h"

#include "plot/PlotFrame.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace velorin {

namespace {

// A third of an octave either side of a band's centre is its edge; bars
// leave a little room between them.
const double bandHalfWidth = std::pow(10.0, 0.05);
const double barHalfWidth = std::pow(10.0, 0.04);

FrequencyAxes axesFor(const QRectF& plot, const ChannelAnalysis& channel)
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
    FrequencyAxes axes{plot, lowHz, highHz, lowDb, highDb};
    fitDbRange(axes, lowDb, highDb);
    return axes;
}

void drawBars(QPainter& painter, const FrequencyAxes& axes, const ChannelAnalysis& channel)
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

void drawFittedLine(QPainter& painter, const FrequencyAxes& axes, const ChannelAnalysis& channel)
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

void drawSpectrum(QPainter& painter, const QRectF& area, const ChannelAnalysis& channel, const QString& title,
                  const QString& verdict)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(area, Qt::white);
    const QFontMetricsF metrics(painter.font());
    const double line = metrics.height();
    const QRectF plot = area.adjusted(line * 4, line * 3.5, -line * 1.5, -line * 3.5);
    const FrequencyAxes axes = axesFor(plot, channel);

    drawFrequencyGrid(painter, axes);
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
    const QString name = QString::fromStdString(title);
    const QString verdict = QString::fromStdString(analysis.verdict);
    return saveDrawing(path, spectrumPlotSize, name, verdict, [&](QPainter& painter, const QRectF& area) {
        drawSpectrum(painter, area, channel, name, verdict);
    });
}

OffscreenPainting::OffscreenPainting()
{
    if (QGuiApplication::instance() != nullptr)
        return;
    application_ = std::make_unique<QGuiApplication>(argc_, argv_);
}

OffscreenPainting::~OffscreenPainting() = default;

} // namespace velorin
