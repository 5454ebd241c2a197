#pragma once

#include "plot/LivePlot.h"
#include "ui/LiveMeasurement.h"

#include <QWidget>

#include <memory>

namespace velorin {

// Paints the live analyser's latest frame with drawLivePlot, and tells
// what lies under the mouse.
class LiveSpectrumView : public QWidget {
    Q_OBJECT
public:
    explicit LiveSpectrumView(QWidget* parent = nullptr);

    void setFrame(std::shared_ptr<const LiveFrame> frame);
    const std::shared_ptr<const LiveFrame>& frame() const { return frame_; }
    // Everything but the figures: traces shown, axis, floor, units, and
    // whether the spectrogram is drawn.
    void setLook(const LivePlotView& look, bool spectrogram);
    // The picture as it would be drawn, the frame's figures in it.
    LivePlotView view() const;
    // "1.00 kHz: -23.4 dBFS, peak -20.1 dBFS" for the point nearest to
    // frequencyHz; empty with nothing to tell.
    QString readoutAt(double frequencyHz) const;

signals:
    void cursorMoved(const QString& readout);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::shared_ptr<const LiveFrame> frame_;
    LivePlotView look_;
    bool spectrogram_ = false;
    double cursorHz_ = 0.0;
};

} // namespace velorin
