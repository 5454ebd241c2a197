#pragma once

#include "plot/LivePlot.h"
#include "ui/LiveMeasurement.h"

#include <QWidget>

#include <memory>

namespace velorin {

// Paints the live analyser's latest frame with drawLivePlot, the cursor
// where the mouse is.
class LiveSpectrumView : public QWidget {
    Q_OBJECT
public:
    explicit LiveSpectrumView(QWidget* parent = nullptr);

    void setFrame(std::shared_ptr<const LiveFrame> frame);
    const std::shared_ptr<const LiveFrame>& frame() const { return frame_; }
    // Everything but the figures: traces shown, floor, units, and whether
    // the spectrogram is drawn.
    void setLook(const LivePlotView& look, bool spectrogram);
    // The picture as it is drawn, the frame's figures in it.
    LivePlotView view() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::shared_ptr<const LiveFrame> frame_;
    LivePlotView look_;
    bool spectrogram_ = false;
};

} // namespace velorin
