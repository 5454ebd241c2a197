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

double FrequencyAxes::x(double hz) const
{
    return plot.left() + plot.width() * std::log(hz / lowHz) / std::log(highHz / lowHz);
}

double FrequencyAxes::y(double db) const
{
    const double clamped = std::clamp(db, lowDb, highDb);
    return plot.bottom() - plot.height() * (clamped - lowDb) / (highDb - lowDb);
}

double FrequencyAxes::hzAt(double at) const
{
    return lowHz * std::pow(highHz / lowHz, (at - plot.left()) / plot.width());
}

void fitDbRange(FrequencyAxes& axes, double lowestDb, double highestDb)
{
    axes.lowDb = std::floor(lowestDb / axes.dbStep) * axes.dbStep - axes.dbStep;
    axes.highDb = std::ceil(highestDb / axes.dbStep) * axes.dbStep + axes.dbStep;
}

void drawFrequencyGrid(QPainter& painter, const FrequencyAxes& axes)
{
    const QPen gridPen(QColor(220, 220, 220), 1.0);
    const QPen textPen(Qt::black);
    const QFontMetricsF metrics(painter.font());
    for (double db = axes.lowDb; db <= axes.highDb + 1e-9; db += axes.dbStep) {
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
            const QString label = QString::fromStdString(frequencyText(hz));
            painter.drawText(QPointF(axes.x(hz) - metrics.horizontalAdvance(label) / 2,
                                     axes.plot.bottom() + metrics.height() + 2),
                             label);
        }
}

QByteArray drawingBytes(PlotFormat format, QSize size, const QString& title, const QString& description,
                        const Drawing& draw)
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
        return painter.end() ? buffer.data() : QByteArray();
#endif
    }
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
    if (writeFully(output.fd(), bytes.constData(), static_cast<std::size_t>(bytes.size())) != bytes.size() ||
        !output.commit())
        return std::strerror(errno);
    return {};
}

std::string saveDrawing(const std::string& path, QSize size, const QString& title, const QString& description,
                        const Drawing& draw)
{
    const PlotFormat format = plotFormatOf(path).value_or(PlotFormat::png);
#ifndef VELORIN_PLOT_SVG
    if (format == PlotFormat::svg)
        return "this build draws PNG only; name the drawing .png";
#endif
    return writePlotFile(path, drawingBytes(format, size, title, description, draw));
}

} // namespace velorin
