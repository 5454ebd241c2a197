#include "plot/SpectrumPlot.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#ifdef VELORIN_PLOT_SVG
#include <QSvgGenerator>
#endif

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
    for (double db = axes.lowDb; db <= axes.highDb + 1e-9; db += dbStep) {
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
            const QString label = frequencyLabel(hz);
            painter.drawText(QPointF(axes.x(hz) - metrics.horizontalAdvance(label) / 2,
                                     axes.plot.bottom() + metrics.height() + 2),
                             label);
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
#ifndef VELORIN_PLOT_SVG
        return "this build draws PNG only; name the plot .png";
#else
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
#endif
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
