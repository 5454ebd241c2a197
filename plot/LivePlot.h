#pragma once

#include "measure/LiveAnalyser.h"
#include "measure/TransferFunction.h"
#include "plot/ResponsePlot.h"

#include <QRectF>
#include <QSize>
#include <QString>

#include <optional>

#include <string>
#include <vector>

class QFont;
class QPainter;

namespace velorin {

// The live analyser's picture: the averaged spectrum as a line, the peaks
// held above it, a system's response beside them (drawn as every response
// plot is), and under them, when asked, the spectrogram (newest row at the
// top). Drawn from finished figures only; the window paints it, and
// saveLivePlot writes it.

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
    // A measured response, drawn against the same axis; none when empty.
    std::vector<ResponsePoint> response;
    const Spectrogram* spectrogram = nullptr;
    // The spectrogram's colours run from the floor (dark) to the top of
    // the level axis.
    double floorDb = -100.0;
    double lowHz = 20.0;
    double highHz = 20000.0;
    QString unit = QStringLiteral("dBFS");
    QString title;
    // Where the cursor stands, read out on every line.
    std::optional<double> cursorHz;
};

inline constexpr QSize livePlotSize{960, 600};

void drawLivePlot(QPainter& painter, const QRectF& area, const LivePlotView& view);
// Where the spectrum is drawn inside `area` in that font, for a cursor
// over it.
FrequencyAxes livePlotAxes(const QRectF& area, const LivePlotView& view, const QFont& font);
// Writes the picture, SVG when the path ends in ".svg", else PNG; returns
// what went wrong, empty on success.
std::string saveLivePlot(const std::string& path, const LivePlotView& view);

} // namespace velorin
