#pragma once

#include "measure/LiveAnalyser.h"
#include "measure/TransferFunction.h"
#include "plot/PlotAxes.h"

#include <QRectF>
#include <QString>

#include <string>
#include <vector>

class QFont;
class QPainter;

namespace velorin {

// The live analyser's picture: the averaged spectrum as a line, the peaks
// held above it, a system's response beside them, and under them, when
// asked, the spectrogram (newest row at the top). Drawn from finished
// figures only; the window paints it, and saveLivePlot writes it as PNG.

// Levels of the spectrogram on a fixed grid of log-frequency columns,
// row 0 the newest.
struct Spectrogram {
    double lowHz = 20.0;
    double highHz = 20000.0;
    int columns = 0;
    int rows = 0;
    std::vector<float> levelDb;
};

// Which of the analyser's points each column shows: the loudest of those
// in it, or the nearest where none is; none beyond the points.
class SpectrogramGrid {
public:
    SpectrogramGrid(const std::vector<double>& pointHz, double lowHz, double highHz, int columns);
    void fill(const LiveAnalyser& analyser, Spectrogram& out) const;

private:
    struct Span {
        std::size_t first;
        std::size_t end;
    };
    double lowHz_;
    double highHz_;
    std::vector<Span> columns_;
};

struct LivePlotView {
    const LiveSpectrum* spectrum = nullptr;
    bool showPeaks = true;
    // A measured response in dB, drawn against the same axis; none when empty.
    std::vector<ResponsePoint> response;
    const Spectrogram* spectrogram = nullptr;
    // The spectrogram's colours run from the floor (dark) to the top.
    double floorDb = -100.0;
    // The level axis: its top and its span.
    double topDb = 0.0;
    double spanDb = 120.0;
    double lowHz = 20.0;
    double highHz = 20000.0;
    QString unit = QStringLiteral("dBFS");
    QString title;
};

inline constexpr double livePlotWidth = 960.0;
inline constexpr double livePlotHeight = 600.0;

void drawLivePlot(QPainter& painter, const QRectF& area, const LivePlotView& view);
// Where the spectrum is drawn inside `area` in that font, for a cursor
// over it.
PlotAxes livePlotAxes(const QRectF& area, const LivePlotView& view, const QFont& font);
// Writes the picture as PNG; returns what went wrong, empty on success.
std::string saveLivePlot(const std::string& path, const LivePlotView& view);

} // namespace velorin
