/*
 * Draws one channel's third-octave levels as bars, with the fitted line and, where its colour has
 * a slope, a reference line to compare it with. spectrumPlotBytes takes the first channel of an
 * analysis and hands drawSpectrum to drawingBytes; drawSpectrum fits the axes, then paints grid,
 * bars, lines and legend in that order. hasFit decides in one place whether bars are marked as
 * fitted, lines are drawn and the legend names them. Slopes are given over power density and
 * converted to band levels before they are drawn. Text needs a running QGuiApplication, which
 * OffscreenPainting provides for a program that has none, for as long as the object lives.
 */
#include "plot/SpectrumPlot.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <vector>

namespace velorin {

namespace {

// A third of an octave either side of a band's centre is its edge; bars
// leave a little room between them.
const double bandHalfWidth = std::pow(10.0, 0.05);
// Narrower than the band: at 1000 Hz the band runs from about 891 to 1122 Hz, its bar from about
// 912 to 1096, four fifths of the width on the log axis.
const double barHalfWidth = std::pow(10.0, 0.04);

FrequencyAxes axesFor(const QRectF& plot, const ChannelAnalysis& channel)
{
    double lowDb = std::numeric_limits<double>::infinity(), highDb = -lowDb;
    for (const ThirdOctaveBand& band : channel.thirdOctave)
        if (std::isfinite(band.levelDb)) {
            lowDb = std::min(lowDb, band.levelDb);
            highDb = std::max(highDb, band.levelDb);
        }
    // With no finite level the range falls back to -60 alone, which fitDbRange opens to -70 to
    // -50.
    if (highDb < lowDb)
        highDb = lowDb = -60.0;
    // Takes the bands in rising order of centre. Going out to the outer edges shows the first and
    // last bars whole, and keeps the two bounds apart even for a single band.
    const double lowHz = channel.thirdOctave.empty() ? 10.0 : channel.thirdOctave.front().centreHz / bandHalfWidth;
    const double highHz = channel.thirdOctave.empty() ? 20000.0 : channel.thirdOctave.back().centreHz * bandHalfWidth;
    // The zero levels are filled in by fitDbRange on the next line.
    FrequencyAxes axes{plot, lowHz, highHz, 0.0, 0.0};
    fitDbRange(axes, lowDb, highDb);
    return axes;
}

// Bars, lines and legend marks share these colours and pens, so changing one here keeps the legend
// true to the drawing.
const QColor fittedBandColour(70, 110, 190);
const QColor outsideBandColour(170, 170, 170);
const QPen fittedLinePen(QColor(200, 40, 40), 2.5);
const QPen referencePen(QColor(30, 150, 60), 2.0, Qt::DashLine);

bool hasFit(const ChannelAnalysis& channel)
{
    // Equal or reversed limits mean no line was fitted. The two colour names are excluded even
    // when the limits look usable, so the line drawing is not reached for them.
    return channel.fitHighHz > channel.fitLowHz && channel.colour != "tones" && channel.colour != "none";
}

void drawBars(QPainter& painter, const FrequencyAxes& axes, const ChannelAnalysis& channel)
{
    for (const ThirdOctaveBand& band : channel.thirdOctave) {
        if (!std::isfinite(band.levelDb))
            continue;
        // A band counts as fitted by its centre, with both limits included, so a band centred
        // exactly on fitLowHz gets the fitted colour.
        const bool inFit = hasFit(channel) && band.centreHz >= channel.fitLowHz && band.centreHz <= channel.fitHighHz;
        // The bar hangs from its level to the plot's bottom. axesFor fitted the range to these
        // same levels, so no bar is cut short by the clamping in y.
        const QRectF bar(QPointF(axes.x(band.centreHz / barHalfWidth), axes.y(band.levelDb)),
                         QPointF(axes.x(band.centreHz * barHalfWidth), axes.plot.bottom()));
        painter.fillRect(bar, inFit ? fittedBandColour : outsideBandColour);
    }
}


// Bands widen with their centre, so over band levels every slope reads
// 3.01 dB/octave steeper than over the power density.
constexpr double bandWideningDb = 3.010299956639812;

void drawFittedLine(QPainter& painter, const FrequencyAxes& axes, const ChannelAnalysis& channel)
{
    // The fit limits are band centres here, so the line runs on by half a band at each end and
    // covers the outermost fitted bars. Call this only when hasFit holds.
    const double low = channel.fitLowHz / bandHalfWidth;
    const double high = channel.fitHighHz * bandHalfWidth;
    painter.setPen(fittedLinePen);
    painter.drawLine(QPointF(axes.x(low), axes.y(fittedBandLevelDb(channel, low))),
                     QPointF(axes.x(high), axes.y(fittedBandLevelDb(channel, high))));
}

// The named colour's slope through the middle of the fitted line, so that
// how far the noise is from its name shows.
void drawReferenceLine(QPainter& painter, const FrequencyAxes& axes, const ChannelAnalysis& channel, double slope)
{
    // The geometric mean is the middle on a log axis: for a fit from 100 Hz to 10 kHz it is 1000
    // Hz, where both lines cross.
    const double middle = std::sqrt(channel.fitLowHz * channel.fitHighHz);
    const double middleDb = fittedBandLevelDb(channel, middle);
    const auto at = [&](double hz) {
        // A density slope of -3.01 dB/octave comes out level over bands, while a slope of 0 rises
        // by 3.01 dB from 1000 to 2000 Hz.
        return QPointF(axes.x(hz), axes.y(middleDb + (slope + bandWideningDb) * std::log2(hz / middle)));
    };
    painter.setPen(referencePen);
    painter.drawLine(at(channel.fitLowHz / bandHalfWidth), at(channel.fitHighHz * bandHalfWidth));
}

QString slopeText(double slope) { return QString::number(slope, 'f', 2); }

void drawLegend(QPainter& painter, const FrequencyAxes& axes, const ChannelAnalysis& channel,
                const std::optional<double>& referenceSlope)
{
    const QFontMetricsF metrics(painter.font());
    const double line = metrics.height();
    const double mark = line * 1.6;
    // An entry has either a swatch or a pen. The drawing loop takes the pen without checking
    // whenever there is no swatch, so a new entry must set one of them.
    struct Entry {
        QString text;
        std::optional<QColor> swatch;
        std::optional<QPen> pen;
    };
    std::vector<Entry> entries;
    if (!hasFit(channel))
        entries.push_back({QStringLiteral("1/3-octave bands (no line fitted)"), outsideBandColour, std::nullopt});
    else
        entries = {{QStringLiteral("bands in the fit"), fittedBandColour, std::nullopt},
                   {QStringLiteral("bands outside the fit"), outsideBandColour, std::nullopt}};
    if (hasFit(channel))
        entries.push_back({QStringLiteral("fit: %1 dB/octave power density (%2 as band levels)")
                               .arg(slopeText(channel.slopeDbPerOctave), slopeText(channel.slopeDbPerOctave + bandWideningDb)),
                           std::nullopt, fittedLinePen});
    if (referenceSlope)
        entries.push_back({QStringLiteral("%1: %2 dB/octave power density")
                               .arg(QString::fromStdString(channel.colour), slopeText(*referenceSlope)),
                           std::nullopt, referencePen});
    // The widest text is measured first, because the box has to be painted before the entries that
    // go on it.
    double width = 0.0;
    for (const Entry& entry : entries)
        width = std::max(width, metrics.horizontalAdvance(entry.text));
    // The width adds the mark and three gaps of 0.4 lines, before, between and after. The height
    // leaves the first and last rows' middles 0.8 lines from the box's edges: with four entries it
    // is 4.6 lines and the last middle is at 3.8.
    const QRectF box(axes.plot.left() + line * 0.5, axes.plot.top() + line * 0.5, width + mark + line * 1.2,
                     line * (static_cast<double>(entries.size()) + 0.6));
    painter.fillRect(box, QColor(255, 255, 255, 230));
    painter.setPen(QColor(120, 120, 120));
    painter.drawRect(box);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const double middle = box.top() + line * (static_cast<double>(i) + 0.8);
        const QRectF markArea(box.left() + line * 0.4, middle - line * 0.3, mark, line * 0.6);
        if (entries[i].swatch)
            painter.fillRect(markArea, *entries[i].swatch);
        else {
            painter.setPen(*entries[i].pen);
            painter.drawLine(QPointF(markArea.left(), middle), QPointF(markArea.right(), middle));
        }
        painter.setPen(Qt::black);
        painter.drawText(QPointF(markArea.right() + line * 0.4, middle + metrics.ascent() / 2.5), entries[i].text);
    }
}

// Qt warns on standard error when the runtime folder is not set, which
// drawing off screen does not need.
void quietOffscreenWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Only messages that name that variable are dropped; others still reach standard error in Qt's
    // own message format.
    if (!message.contains(QStringLiteral("XDG_RUNTIME_DIR")))
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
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
    // Margins are in text lines, so titles and labels keep their room when the font grows.
    const QRectF plot = area.adjusted(line * 4, line * 3.5, -line * 1.5, -line * 3.5);
    const FrequencyAxes axes = axesFor(plot, channel);

    drawFrequencyGrid(painter, axes);
    drawBars(painter, axes, channel);
    std::optional<double> referenceSlope;
    if (hasFit(channel)) {
        drawFittedLine(painter, axes, channel);
        // Stays empty for a colour without a slope, and without a fit it is not looked up; the
        // legend then leaves out the reference entry too.
        referenceSlope = colourSlopeDbPerOctave(channel.colour);
        if (referenceSlope)
            drawReferenceLine(painter, axes, channel, *referenceSlope);
    }
    // Comes after bars and lines, so that its nearly opaque box lies over them and the text stays
    // readable.
    drawLegend(painter, axes, channel, referenceSlope);

    painter.setPen(Qt::black);
    painter.drawRect(plot);
    painter.drawText(QRectF(area.left(), area.top() + line * 0.3, area.width(), line), Qt::AlignHCenter, title);
    painter.drawText(QRectF(area.left(), area.top() + line * 1.5, area.width(), line), Qt::AlignHCenter, verdict);
    painter.drawText(QRectF(plot.left(), plot.bottom() + line * 1.8, plot.width(), line), Qt::AlignHCenter,
                     QStringLiteral("Frequency (Hz), 1/3-octave bands"));
    // The inner save and restore confine the turned coordinates to the level caption.
    painter.save();
    painter.translate(area.left() + line * 0.3, plot.center().y());
    painter.rotate(-90);
    painter.drawText(QRectF(-plot.height() / 2, 0, plot.height(), line), Qt::AlignHCenter,
                     QStringLiteral("Band level (dBFS)"));
    painter.restore();
    painter.restore();
}

QByteArray spectrumPlotBytes(const Analysis& analysis, const std::string& title, PlotFormat format)
{
    // No channels gives empty bytes, the same result as a failed drawing, so a caller has one case
    // to test.
    if (analysis.perChannel.empty())
        return {};
    const ChannelAnalysis& channel = analysis.perChannel.front();
    QString name = QString::fromStdString(title);
    // Only the first channel is drawn, and the title says so: with two channels it ends in ",
    // channel 1 of 2".
    if (analysis.perChannel.size() > 1)
        name += QStringLiteral(", channel 1 of %1").arg(analysis.perChannel.size());
    const QString verdict = QString::fromStdString(analysis.verdict);
    return drawingBytes(format, spectrumPlotSize, name, verdict, [&](QPainter& painter, const QRectF& area) {
        drawSpectrum(painter, area, channel, name, verdict);
    });
}

OffscreenPainting::OffscreenPainting()
{
    // An application that already exists, as in a program with windows, is used as it is, and
    // application_ stays empty so that the destructor leaves it alone.
    if (QGuiApplication::instance() != nullptr)
        return;
    // Installed before the application is built, since the warning can come during its
    // construction. QGuiApplication keeps a reference to argc and uses argv for its lifetime, so
    // neither may be a local here.
    qInstallMessageHandler(quietOffscreenWarnings);
    application_ = std::make_unique<QGuiApplication>(argc_, argv_);
}

OffscreenPainting::~OffscreenPainting()
{
    if (application_) {
        // The application goes first, so that messages from its shutdown still pass through the
        // filter; the null handler then brings back Qt's default one.
        application_.reset();
        qInstallMessageHandler(nullptr);
    }
}

} // namespace velorin
