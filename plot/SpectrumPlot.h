#pragma once

#include "analysis/Analysis.h"

#include <QRectF>
#include <QSize>
#include <QString>

#include <memory>
#include <string>

class QGuiApplication;
class QPainter;

namespace velorin {

// The room of pictures: the spectrum drawn from analysis/'s figures, for
// the window and the command-line tool alike, below both and knowing
// neither. Each 1/3-octave band's level is a bar, the fitted line runs
// over them, log frequency across and dB up, titled with the name and the
// verdict. Most callers call saveSpectrumPlot(path, analysis, title).

inline constexpr QSize spectrumPlotSize{960, 600};

void drawSpectrum(QPainter& painter, const QRectF& area, const ChannelAnalysis& channel, const QString& title,
                  const QString& verdict);

// Writes the first channel's plot to `path`, SVG when it ends in ".svg"
// (in builds with Qt Svg, VELORIN_PLOT_SVG), else PNG. Returns what went
// wrong, empty on success.
std::string saveSpectrumPlot(const std::string& path, const Analysis& analysis, const std::string& title);

// Painting text needs a GUI application; outside the window program this
// makes one that draws off screen, for as long as it lives.
class OffscreenPainting {
public:
    OffscreenPainting();
    ~OffscreenPainting();
    OffscreenPainting(const OffscreenPainting&) = delete;
    OffscreenPainting& operator=(const OffscreenPainting&) = delete;

private:
    // The application keeps its arguments for its whole life.
    char name_[16] = "velorin-cli";
    char option_[16] = "-platform";
#ifdef _WIN32
    // A static Qt for Windows carries only its own platform, which paints
    // into images without showing a window.
    char platform_[16] = "windows";
#else
    char platform_[16] = "offscreen";
#endif
    char* argv_[4] = {name_, option_, platform_, nullptr};
    int argc_ = 3;
    std::unique_ptr<QGuiApplication> application_;
};

} // namespace velorin
