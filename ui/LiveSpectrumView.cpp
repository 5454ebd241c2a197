/*
 * Keeps the newest measured frame and a look, and draws the two together. Painting and the mouse
 * both go through view(), so the cursor's frequency is read on the axes drawn. Setters and mouse
 * events only ask for a repaint.
 */
#include "ui/LiveSpectrumView.h"

#include <QMouseEvent>
#include <QPainter>

namespace velorin {

LiveSpectrumView::LiveSpectrumView(QWidget* parent) : QWidget(parent)
{
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void LiveSpectrumView::setFrame(std::shared_ptr<const LiveFrame> frame)
{
    frame_ = std::move(frame);
    update();
}

void LiveSpectrumView::setLook(const LivePlotView& look, bool spectrogram)
{
    // The cursor belongs to the mouse, so the caller's look does not replace it.
    const std::optional<double> cursor = look_.cursorHz;
    look_ = look;
    look_.cursorHz = cursor;
    spectrogram_ = spectrogram;
    update();
}

LivePlotView LiveSpectrumView::view() const
{
    // The view points into frame_: use it before the next setFrame, which may free that frame.
    LivePlotView view = look_;
    if (frame_) {
        view.spectrum = &frame_->spectrum;
        view.spectrogram = spectrogram_ ? &frame_->spectrogram : nullptr;
        view.response = frame_->response;
        // The axis stops at half the input's rate: at 44100 Hz, a look up to 24000 ends at 22050.
        view.highHz = std::min(look_.highHz, frame_->sampleRate / 2.0);
    }
    return view;
}

void LiveSpectrumView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawLivePlot(painter, rect(), view());
}

void LiveSpectrumView::mouseMoveEvent(QMouseEvent* event)
{
    const FrequencyAxes axes = livePlotAxes(rect(), view(), font());
    const double x = event->position().x();
    if (x >= axes.plot.left() && x <= axes.plot.right() && event->position().y() <= axes.plot.bottom())
        look_.cursorHz = axes.hzAt(x);
    else
        look_.cursorHz.reset();
    update();
}

void LiveSpectrumView::leaveEvent(QEvent*)
{
    look_.cursorHz.reset();
    update();
}

} // namespace velorin
