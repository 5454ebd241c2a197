#include "ui/SpectrumWindow.h"

#include "analysis/WaveAnalysis.h"
#include "plot/SpectrumPlot.h"
#include "wave/FileIo.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>

namespace velorin {

SpectrumView::SpectrumView(QWidget* parent) : QWidget(parent)
{
    setMinimumSize(spectrumPlotSize / 2);
}

void SpectrumView::setAnalysis(const Analysis& analysis, const QString& title)
{
    analysis_ = analysis;
    title_ = title;
    update();
}

void SpectrumView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (!analysis_ || analysis_->perChannel.empty()) {
        painter.fillRect(rect(), palette().window());
        return;
    }
    drawSpectrum(painter, rect(), analysis_->perChannel.front(), title_, QString::fromStdString(analysis_->verdict));
}

SpectrumWindow::SpectrumWindow(QWidget* owner)
    : QDialog(owner), view_(new SpectrumView(this)), status_(new QLabel(this)),
      openButton_(new QPushButton(tr("&Open file..."), this))
{
    setWindowTitle(tr("Spectrum"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(status_, 1);
    buttons->addWidget(openButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(view_, 1);
    layout->addLayout(buttons);
    resize(spectrumPlotSize);
    connect(openButton_, &QPushButton::clicked, this, &SpectrumWindow::chooseFile);
}

void SpectrumWindow::display(Analysis analysis, const QString& title)
{
    analysis_ = std::move(analysis);
    view_->setAnalysis(*analysis_, title);
    status_->setText(QString::fromStdString(analysis_->format));
}

void SpectrumWindow::showPeriod(const NoisePeriod& period, const QString& title)
{
    AnalysisInput input;
    input.sampleRate = period.sampleRate;
    input.channels = period.channels;
    input.format = tr("one period of %1 samples, before it is saved").arg(period.frames).toStdString();
    Analysis analysis = analyseSamples(input, period.samples);
    // One period cannot show its own repetition, but a file repeats it.
    for (ChannelAnalysis& channel : analysis.perChannel) {
        channel.periodSamples = period.frames;
        channel.loopable = true;
    }
    analysis.verdict = verdictOf(analysis.perChannel.front());
    display(std::move(analysis), title);
}

void SpectrumWindow::showSettings(const velorin::NoiseSettings& settings)
{
    if (!settingProblems(settings).empty()) {
        status_->setText(tr("These settings make no sound yet."));
        return;
    }
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    NoiseGenerator generator(settings);
    const PeriodResult result = generator.nextPeriod();
    showPeriod(result.period, tr("The current settings"));
    QGuiApplication::restoreOverrideCursor();
}

bool SpectrumWindow::showFile(const QString& path)
{
    const FileDescriptor file(openForReading(QFile::encodeName(path).constData()));
    if (!file.isOpen()) {
        status_->setText(tr("Cannot open %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const FileAnalysis result = analyseWaveFile(file.get(), {});
    QGuiApplication::restoreOverrideCursor();
    if (!result.analysis) {
        status_->setText(tr("Cannot measure %1: %2").arg(path, QString::fromStdString(result.problem)));
        return false;
    }
    display(*result.analysis, QFileInfo(path).fileName());
    return true;
}

void SpectrumWindow::chooseFile()
{
    const QString path = QFileDialog::getOpenFileName(this, tr("Open a WAV file"), QString(), tr("WAV files (*.wav)"));
    if (!path.isEmpty())
        showFile(path);
}

} // namespace velorin
