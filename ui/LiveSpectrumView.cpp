#include "ui/LiveSpectrumView.h"

#include "analysis/Analysis.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace velorin {

namespace {

QString levelText(double db, const QString& unit)
{
    return std::isfinite(db) ? QStringLiteral("%1 %2").arg(db, 0, 'f', 1).arg(unit) : QStringLiteral("silence");
}

} // namespace

LiveSpectrumView::LiveSpectrumView(QWidget* parent) : QWidget(parent)
{
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void LiveSpectrumView::setFrame(std::shared_ptr<const LiveFrame> frame)
{
    frame_ = std::move(frame);
    if (cursorHz_ > 0.0)
        emit cursorMoved(readoutAt(cursorHz_));
    update();
}

void LiveSpectrumView::setLook(const LivePlotView& look, bool spectrogram)
{
    look_ = look;
    spectrogram_ = spectrogram;
    update();
}

LivePlotView LiveSpectrumView::view() const
{
    LivePlotView view = look_;
    if (frame_) {
        view.spectrum = &frame_->spectrum;
        view.spectrogram = spectrogram_ ? &frame_->spectrogram : nullptr;
        view.highHz = std::min(look_.highHz, frame_->sampleRate / 2.0);
    }
    return view;
}

QString LiveSpectrumView::readoutAt(double frequencyHz) const
{
    if (!frame_ || frame_->spectrum.frequencyHz.empty())
        return {};
    const LiveSpectrum& spectrum = frame_->spectrum;
    std::size_t nearest = 0;
    for (std::size_t p = 1; p < spectrum.frequencyHz.size(); ++p)
        if (std::abs(std::log(spectrum.frequencyHz[p] / frequencyHz)) <
            std::abs(std::log(spectrum.frequencyHz[nearest] / frequencyHz)))
            nearest = p;
    QString text = QStringLiteral("%1: %2")
                       .arg(QString::fromStdString(frequencyText(spectrum.frequencyHz[nearest])),
                            levelText(spectrum.levelDb[nearest], look_.unit));
    if (look_.showPeaks)
        text += QStringLiteral(", peak %1").arg(levelText(spectrum.peakDb[nearest], look_.unit));
    return text;
}

void LiveSpectrumView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawLivePlot(painter, rect(), view());
}

void LiveSpectrumView::mouseMoveEvent(QMouseEvent* event)
{
    const PlotAxes axes = livePlotAxes(rect(), view(), font());
    const double x = event->position().x();
    cursorHz_ = x >= axes.plot.left() && x <= axes.plot.right() ? axes.hzAt(x) : 0.0;
    emit cursorMoved(cursorHz_ > 0.0 ? readoutAt(cursorHz_) : QString());
}

void LiveSpectrumView::leaveEvent(QEvent*)
{
    cursorHz_ = 0.0;
    emit cursorMoved({});
}

} // namespace velorin
