#pragma once

#include "analysis/Analysis.h"
#include "plot/PlotFormat.h"
#include "plot/PlotFrame.h"

#include <QByteArray>
#include <QRectF>
#include <QSize>
#include <QString>

#include <memory>
#include <string>
#include <vector>

class QGuiApplication;
class QPainter;

namespace velorin {

// The room of pictures: the spectrum drawn from analysis/'s figures, for
// the window and the command-line tool alike, below both and knowing
// neither. Each 1/3-octave band's level is a bar, the fitted line and the
// named colour's slope run over them, log frequency across and dB up,
// titled with the name and the verdict, with a legend. The tool writes
// spectrumPlotBytes(analysis, title, format) where it likes.

inline constexpr QSize spectrumPlotSize{960, 600};

void drawSpectrum(QPainter& painter, const QRectF& area, const ChannelAnalysis& channel, const QString& title,
                  const QString& verdict);

// The first channel's plot as the bytes of a PNG or SVG file, titled with
// `title` and, when there are several, which channel it shows; empty when
// it could not be drawn. Writing them is the caller's.
QByteArray spectrumPlotBytes(const Analysis& analysis, const std::string& title, PlotFormat format);

// Painting text needs a GUI application; outside the window program this
// makes one that draws off screen, for as long as it lives, and keeps Qt's
// warning about the unset runtime folder, which it does not need, quiet.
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
