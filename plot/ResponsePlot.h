#pragma once

#include "measure/TransferFunction.h"
#include "plot/PlotFrame.h"

#include <QColor>
#include <QPointF>

#include <limits>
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
    // A step larger than this between neighbours is a wrap (a phase
    // passing 180 degrees), drawn as a break instead of a line across.
    double wrapsAbove = std::numeric_limits<double>::infinity();
};

// A strip under the levels on their frequency axis, with a scale of its
// own: a response's phase or group delay.
struct PlotPane {
    QString label;
    std::vector<PlotTrace> traces;
    // A fixed scale, as the phase's -180 to 180 degrees; with step 0 the
    // scale is fitted to the traces.
    double low = 0.0;
    double high = 0.0;
    double step = 0.0;
};

struct ResponsePicture {
    QString title;
    QString subtitle;
    QString levelLabel = QStringLiteral("Gain (dB)");
    std::vector<PlotTrace> traces;
    // Drawn under the levels, in order.
    std::vector<PlotPane> panes;
    std::optional<double> cursorHz;
    double lowHz = 20.0;
    double highHz = 20000.0;
};

inline constexpr QSize responsePlotSize{960, 600};
// Taller with panes, so that the levels keep most of their height.
inline constexpr QSize responsePlotWithPanesSize{960, 900};

PlotTrace responseTrace(const std::vector<ResponsePoint>& response, const QColor& colour, const QString& name);
// The response's phase (wrapped, degrees) and group delay (ms), each a
// pane of its own.
std::vector<PlotPane> phaseAndDelayPanes(const std::vector<ResponsePoint>& response, const QColor& colour);

// Where the levels lie in `area`, for mapping a pointer to a frequency;
// the panes under them share its frequency axis.
FrequencyAxes responseAxes(const QRectF& area, const ResponsePicture& picture, double lineHeight);
// Where pane `index` lies in `area`, with its scale.
FrequencyAxes paneAxes(const QRectF& area, const ResponsePicture& picture, double lineHeight, std::size_t index);
void drawResponse(QPainter& painter, const QRectF& area, const ResponsePicture& picture);
// A trace's level at `hz`, straight between its points on the log axis;
// none outside them.
std::optional<double> levelAt(const PlotTrace& trace, double hz);

std::string saveResponsePlot(const std::string& path, const ResponsePicture& picture);

} // namespace velorin
