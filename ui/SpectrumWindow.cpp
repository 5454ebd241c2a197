/*
 * Measures a noise spectrum on a worker thread and paints it. showSettings() and showFile() pack
 * their work into a Measurement for measure(), which starts it or leaves it in waiting_;
 * onMeasured() then starts the waiting one, or displays the result and emits shown(). The
 * measuring functions touch no widget and report a failure as a footer without an analysis.
 * waiting_, unshown_ and the widgets belong to the window's thread, so they need no lock.
 */
#include "ui/SpectrumWindow.h"

#include "analysis/WaveAnalysis.h"
#include "plot/SpectrumPlot.h"
#include "ui/PreviewPeriod.h"
#include "ui/ScreenFit.h"
#include "wave/FileIo.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <cstring>

namespace velorin {

SpectrumView::SpectrumView(QWidget* parent) : QWidget(parent)
{
    setMinimumSize(spectrumPlotSize / 3);
}

void SpectrumView::setAnalysis(const Analysis& analysis, const QString& title)
{
    analysis_ = analysis;
    title_ = title;
    update();
}

void SpectrumView::clear()
{
    analysis_.reset();
    title_.clear();
    update();
}

void SpectrumView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // front() needs at least one channel, so an analysis without channels is treated like none.
    // Only the first channel is drawn.
    if (!analysis_ || analysis_->perChannel.empty()) {
        painter.fillRect(rect(), palette().window());
        return;
    }
    drawSpectrum(painter, rect(), analysis_->perChannel.front(), title_, QString::fromStdString(analysis_->verdict));
}

SpectrumShown measureSettings(const NoiseSettings& settings, std::int64_t mostSamples)
{
    // The preview may have fewer frames than the settings' own period. From here on the lengths
    // come from the period actually made, and only the footer also names the full one.
    const PreviewPeriod preview = previewPeriodOf(settings, mostSamples);
    const PeriodResult result = NoiseGenerator(preview.settings).nextPeriod({}, PeriodBytes::leftOut);
    const NoisePeriod& period = result.period;
    AnalysisInput input;
    input.sampleRate = period.sampleRate;
    input.channels = period.channels;
    input.frames = period.frames;
    const QString frames = QLocale().toString(qlonglong(period.frames));
    const QString what = preview.standIn ? SpectrumWindow::tr("a stand-in period of %1 samples, as the %2-sample "
                                                              "period would take too much memory to preview")
                                               .arg(frames, QLocale().toString(qlonglong(periodFrames(settings))))
                                         : SpectrumWindow::tr("one period of %1 samples, before it is saved").arg(frames);
    input.format = what.toStdString();
    Analysis analysis = analyseSamples(input, period.samples);
    // One period cannot show its own repetition, but a file repeats it.
    for (ChannelAnalysis& channel : analysis.perChannel) {
        channel.periodSamples = period.frames;
        channel.loopable = true;
    }
    // Taken again because the channel results have just changed, and from the first channel, the
    // one the view draws.
    analysis.verdict = verdictOf(analysis.perChannel.front());
    return {std::move(analysis), SpectrumWindow::tr("The current settings"), what};
}

SpectrumShown measureFile(const QString& path)
{
    const FileDescriptor file(openForReading(QFile::encodeName(path).constData()));
    if (!file.isOpen())
        return {std::nullopt, {},
                SpectrumWindow::tr("Cannot open %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)))};
    FileAnalysis result = analyseWaveFile(file.get(), {}, 0, {}, repeatMemoryBesideQt);
    if (!result.analysis)
        return {std::nullopt, {},
                SpectrumWindow::tr("Cannot measure %1: %2").arg(path, QString::fromStdString(result.problem))};
    // Copied out before the return moves the analysis away: the list is evaluated from left to
    // right, so the format would be read too late there.
    const QString footer = QString::fromStdString(result.analysis->format);
    return {std::move(result.analysis), QFileInfo(path).fileName(), footer};
}

SpectrumWindow::SpectrumWindow(QWidget* owner)
    : QDialog(owner), view_(new SpectrumView(this)), status_(new QLabel(this)), working_(new QProgressBar(this)),
      openButton_(new QPushButton(tr("&Open file..."), this)), mostPreviewSamples_(mostPreviewSamples)
{
    setWindowTitle(tr("Spectrum"));
    // A long footer wraps rather than widening the window.
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Busy, with no share to show.
    working_->setRange(0, 0);
    working_->setMaximumWidth(fontMetrics().averageCharWidth() * 12);
    working_->hide();
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(status_, 1);
    buttons->addWidget(working_);
    buttons->addWidget(openButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(view_, 1);
    layout->addLayout(buttons);
    resize(spectrumPlotSize);
    // Comes after the resize, as it shrinks the size the window has at that moment.
    fitToScreen(this);
    connect(openButton_, &QPushButton::clicked, this, &SpectrumWindow::chooseFile);
    connect(&measuring_, &QFutureWatcherBase::finished, this, &SpectrumWindow::onMeasured);
}

// A measurement still running ends unseen; its result is dropped.
SpectrumWindow::~SpectrumWindow() { measuring_.waitForFinished(); }

// Stays true from the request until its result is displayed, which is longer than the worker runs.
bool SpectrumWindow::measuring() const { return unshown_; }

// The measurement runs on another thread after this call has returned, so it must own copies of
// what it uses.
void SpectrumWindow::measure(Measurement measurement, const QString& note)
{
    status_->setText(note);
    working_->show();
    unshown_ = true;
    // A newer request replaces the waiting one. With A running, asking for B and then C drops B,
    // and C starts when A ends.
    if (measuring_.isRunning()) {
        waiting_ = std::move(measurement);
        return;
    }
    measuring_.setFuture(QtConcurrent::run(std::move(measurement)));
}

void SpectrumWindow::onMeasured()
{
    // The finished result is already outdated, so it is not displayed and the busy bar stays. The
    // exchange empties waiting_, so the next finish can display its result.
    if (waiting_) {
        measuring_.setFuture(QtConcurrent::run(*std::exchange(waiting_, std::nullopt)));
        return;
    }
    working_->hide();
    // Cleared before the signal, so a slot connected to shown() finds measuring() false.
    unshown_ = false;
    display(measuring_.result());
    emit shown();
}

void SpectrumWindow::display(const SpectrumShown& result)
{
    analysis_ = result.analysis;
    if (analysis_)
        view_->setAnalysis(*analysis_, result.title);
    else
        view_->clear();
    status_->setText(result.footer);
}

void SpectrumWindow::showSettings(const velorin::NoiseSettings& settings)
{
    // The refusal takes its turn as a measurement too. If it were displayed directly, one still
    // running would later cover it with the spectrum of older settings.
    if (!settingProblems(settings).empty()) {
        const QString refusal = tr("These settings make no sound yet.");
        measure([refusal] { return SpectrumShown{std::nullopt, {}, refusal}; }, refusal);
        return;
    }
    // The limit is copied here, so the worker does not read the window's member while it may be
    // changed.
    measure([settings, most = mostPreviewSamples_] { return measureSettings(settings, most); },
            tr("Measuring the current settings..."));
}

void SpectrumWindow::showFile(const QString& path)
{
    measure([path] { return measureFile(path); }, tr("Measuring %1...").arg(QFileInfo(path).fileName()));
}

void SpectrumWindow::chooseFile()
{
    const QString path = QFileDialog::getOpenFileName(this, tr("Open a WAV file"), QString(), tr("WAV files (*.wav)"));
    // The path is empty when the user cancels, and what is shown then stays.
    if (!path.isEmpty())
        showFile(path);
}

} // namespace velorin
