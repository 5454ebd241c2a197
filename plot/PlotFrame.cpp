#include "plot/PlotFrame.h"

#include "analysis/Analysis.h"

#include <QFileInfo>
#include <QImage>
#ifdef VELORIN_PLOT_SVG
#include <QSvgGenerator>
#endif

#include <algorithm>
#include <cmath>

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

std::string saveDrawing(const std::string& path, QSize size, const QString& title, const QString& description,
                        const Drawing& draw)
{
    const QString file = QString::fromStdString(path);
    const QRectF area(QPointF(0, 0), size);
    if (QFileInfo(file).suffix().compare(QStringLiteral("svg"), Qt::CaseInsensitive) == 0) {
#ifndef VELORIN_PLOT_SVG
        return "this build draws PNG only; name the drawing .png";
#else
        QSvgGenerator svg;
        svg.setFileName(file);
        svg.setSize(size);
        svg.setViewBox(area);
        svg.setTitle(title);
        svg.setDescription(description);
        QPainter painter;
        if (!painter.begin(&svg))
            return "cannot write the file";
        draw(painter, area);
        // The generator only warns when it cannot open its file.
        return painter.end() && QFileInfo::exists(file) ? std::string() : "cannot write the file";
#endif
    }
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    draw(painter, area);
    painter.end();
    return image.save(file, "PNG") ? std::string() : "cannot write the file";
}

} // namespace velorin
