#pragma once

#include "measure/TransferFunction.h"
#include "plot/PlotFrame.h"

#include <QColor>
#include <QPointF>

#include <optional>
#include <vector>

namespace velorin {

// Lines over log frequency: a measured response, the live analyser's
// spectrum and its peak hold, with a cursor that reads each line's value
// where it stands. Most callers call saveResponsePlot(path, picture).

struct PlotTrace {
    // (frequency in Hz, level in dB), frequencies rising.
    std::vector<QPointF> points;
    QColor colour;
    QString name;
    // Wider antialiased lines cost far more to draw: a live plot, redrawn
    // ten times a second, keeps to 1.
    double width = 2.0;
};

struct ResponsePicture {
    QString title;
    QString subtitle;
    QString levelLabel = QStringLiteral("Gain (dB)");
    std::vector<PlotTrace> traces;
    std::optional<double> cursorHz;
    double lowHz = 20.0;
    double highHz = 20000.0;
};

inline constexpr QSize responsePlotSize{960, 600};

PlotTrace responseTrace(const std::vector<ResponsePoint>& response, const QColor& colour, const QString& name);

// Where the plot lies in `area`, for mapping a pointer to a frequency.
FrequencyAxes responseAxes(const QRectF& area, const ResponsePicture& picture, double lineHeight);
void drawResponse(QPainter& painter, const QRectF& area, const ResponsePicture& picture);
// A trace's level at `hz`, straight between its points on the log axis;
// none outside them.
std::optional<double> levelAt(const PlotTrace& trace, double hz);

std::string saveResponsePlot(const std::string& path, const ResponsePicture& picture);

} // namespace velorin
