/*
 * Shows a live spectrum with its spectrogram and levels, or a measured response, and lets the user
 * calibrate, log and export them. startOrStop() gathers the fields into a request and emits it to
 * a session on a second thread, whose results come back as queued signals and are drawn by
 * onAnalysed() or onMeasured(). running_ is the window's own record of whether it measures, and
 * results that arrive while it is false are dropped. The last view and the last measurement
 * outlive a stop, because the exports, the level log and the calibration dialog read them.
 */
#include "ui/MeasureWindow.h"

#include "analysis/Analysis.h"
#include "measure/Export.h"
#include "playback/AudioDevices.h"
#include "ui/CalibrationDialog.h"
#include "ui/MeasureSession.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QSettings>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velorin {

namespace {

// Indexed by the row of the resolution box, which is filled from resolutionNames, so both arrays
// must keep the same length and order. The third row, for example, gives 3 bands per octave under
// the name "1/3 octave".
constexpr int resolutions[] = {0, 1, 3, 6, 12, 24, 48};
const char* const resolutionNames[] = {"FFT bins", "1/1 octave", "1/3 octave", "1/6 octave",
                                       "1/12 octave", "1/24 octave", "1/48 octave"};

// Pairs the text in the averaging box with its value. The box is filled in array order and its row
// is used as the index into averagings, so entries can be added or moved here alone, apart from
// the preselected row.
struct AveragingChoice {
    const char* name;
    Averaging averaging;
};
constexpr AveragingChoice averagings[] = {{"No averaging", Averaging::off},
                                          {"Last 8 frames", Averaging::lastFrames},
                                          {"Exponential, 1 s", Averaging::exponential},
                                          {"Until reset", Averaging::untilReset}};

const QColor averageColour(40, 90, 190), peakColour(170, 170, 170), responseColour(40, 90, 190);

// dB values of the points as a trace, moved by `offset` (the level
// calibration).
PlotTrace traceOf(const std::vector<double>& hz, const std::vector<double>& db, double offset, const QColor& colour,
                  const QString& name)
{
    // Points at or below -300 dB are left out of the trace, and that test is made before the
    // offset is added. The two vectors run in parallel, so db needs at least as many values as hz.
    PlotTrace trace{{}, colour, name};
    trace.points.reserve(hz.size());
    for (std::size_t p = 0; p < hz.size(); ++p)
        if (db[p] > -300.0)
            trace.points.emplace_back(hz[p], db[p] + offset);
    return trace;
}

// A mean square of zero or less has no finite logarithm and shows as -∞. Otherwise the offset
// turns dBFS into dB SPL: -30.0 dBFS with an offset of 94 gives "64.0". QString::number writes a
// decimal point whatever the locale, so the text can also stand in a comma-separated row of the
// log.
QString levelText(double meanSquare, const std::optional<double>& offset)
{
    const double dbfs = meanSquare > 0.0 ? dbfsOfMeanSquare(meanSquare) : -INFINITY;
    if (!std::isfinite(dbfs))
        return QStringLiteral("-∞");
    return QString::number(dbfs + offset.value_or(0.0), 'f', 1);
}

// The description is what the user reads, while the name is kept as item data for chosenDevice().
// If no entry is marked as the default, the first one stays selected.
QComboBox* deviceBox(DeviceDirection direction, QWidget* parent)
{
    auto* box = new QComboBox(parent);
    for (const DeviceEntry& entry : audioDevices(direction)) {
        box->addItem(entry.description, entry.name);
        if (entry.isDefault)
            box->setCurrentIndex(box->count() - 1);
    }
    return box;
}

// Looks the device up anew by its stored name at each start, since it may have been unplugged
// after the box was filled. If none is found the result is a null device, which startOrStop()
// tests for on the input.
QAudioDevice chosenDevice(DeviceDirection direction, const QComboBox* box)
{
    return chooseDevice(direction, box->currentData().toString()).device.value_or(QAudioDevice());
}

} // namespace

ResponseView::ResponseView(QWidget* parent) : QWidget(parent)
{
    // Without tracking, Qt sends move events only while a button is held, and the cursor would not
    // follow the mouse.
    setMouseTracking(true);
    setMinimumSize(480, 300);
}

void ResponseView::setPicture(ResponsePicture picture)
{
    // New pictures arrive with every frame and carry no cursor of their own; taking over the old
    // one keeps the reading in place while the mouse rests.
    picture.cursorHz = picture_.cursorHz;
    picture_ = std::move(picture);
    update();
}

void ResponseView::setCursorHz(std::optional<double> hz)
{
    picture_.cursorHz = hz;
    update();
}

void ResponseView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawResponse(painter, rect(), picture_);
}

void ResponseView::mouseMoveEvent(QMouseEvent* event)
{
    // The axes are worked out afresh from the current size, picture and font, because each of them
    // can change between two moves. Positions outside the plot area remove the cursor instead of
    // giving a frequency beyond the axis.
    const FrequencyAxes axes = responseAxes(rect(), picture_, QFontMetricsF(font()).height());
    const double x = event->position().x();
    setCursorHz(x >= axes.plot.left() && x <= axes.plot.right() ? std::optional<double>(axes.hzAt(x)) : std::nullopt);
}

void ResponseView::leaveEvent(QEvent*) { setCursorHz(std::nullopt); }

// Spectrogram rows kept: 30 s at 10 frames a second.
constexpr std::size_t spectrogramRows = 300;

SpectrogramView::SpectrogramView(QWidget* parent) : QWidget(parent) { setMinimumHeight(100); }

// Each row holds one level per entry of frequencies_, and paintEvent() indexes the rows by those
// positions. Both arguments must therefore have the same length, and a change of frequencies, as
// after another resolution is chosen, discards the rows kept so far.
void SpectrogramView::addFrame(const std::vector<double>& frequenciesHz, const std::vector<double>& levelsDb)
{
    if (frequenciesHz != frequencies_) {
        frequencies_ = frequenciesHz;
        rows_.clear();
    }
    // The newest frame goes to the front, so it is painted at the top and the older ones move down
    // until they drop off the end.
    rows_.emplace_front(levelsDb.begin(), levelsDb.end());
    if (rows_.size() > spectrogramRows)
        rows_.pop_back();
    update();
}

void SpectrogramView::clear()
{
    rows_.clear();
    update();
}

void SpectrogramView::setFloorDb(double floorDb)
{
    floorDb_ = floorDb;
    update();
}

void SpectrogramView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (rows_.empty() || frequencies_.empty() || width() < 2)
        return;
    // The columns share the response plot's log axis from 20 Hz to 20 kHz.
    const FrequencyAxes axes{QRectF(0, 0, width(), height()), 20.0, 20000.0, 0.0, 1.0};
    // Maps each pixel column to its nearest point once, so that the rows below need only a lookup.
    std::vector<std::size_t> pointOfColumn(static_cast<std::size_t>(width()));
    for (int x = 0; x < width(); ++x) {
        const double hz = axes.hzAt(x + 0.5);
        const auto above = std::lower_bound(frequencies_.begin(), frequencies_.end(), hz);
        std::size_t p = static_cast<std::size_t>(above - frequencies_.begin());
        // Nearness is judged on the log scale. Between points at 100 and 200 Hz, a column at 140
        // Hz takes 100, since log(1.40) is below log(1.43), while one at 150 Hz takes 200. Columns
        // above the last point use the last, and those below the first use the first. The search
        // needs frequencies in ascending order.
        if (p == frequencies_.size() || (p > 0 && std::log(hz / frequencies_[p - 1]) < std::log(frequencies_[p] / hz)))
            p = p == 0 ? 0 : p - 1;
        pointOfColumn[static_cast<std::size_t>(x)] = p;
    }
    // One image line per frame; the painter stretches the image to the widget's height at the end.
    QImage image(width(), static_cast<int>(rows_.size()), QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        const std::vector<float>& row = rows_[static_cast<std::size_t>(y)];
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width(); ++x) {
            // The colours span 60 dB upwards from the floor. With a floor of -100, a level of -70
            // gives 0.5, a half-bright green; -100 and below is black, and -40 and above is full
            // red.
            const double along = std::clamp((row[pointOfColumn[static_cast<std::size_t>(x)]] - floorDb_) / 60.0, 0.0, 1.0);
            line[x] = QColor::fromHsvF(0.7 * (1.0 - along), 1.0, along).rgb();
        }
    }
    // The height grows with the rows kept, so 150 of the 300 rows fill the upper half and the rest
    // stays black.
    painter.drawImage(QRectF(0, 0, width(), height() * double(rows_.size()) / spectrogramRows), image);
}

// Only the path of the microphone file is stored, so the file is read again here. If it gives no
// calibration the path is cleared too, which keeps the path and the microphone either both set or
// both empty.
MeasureCalibration loadMeasureCalibration(const QSettings& settings)
{
    MeasureCalibration calibration;
    calibration.microphonePath = settings.value(QStringLiteral("measure/microphoneFile")).toString();
    if (!calibration.microphonePath.isEmpty())
        calibration.microphone = readCalibrationFile(calibration.microphonePath.toStdString()).calibration;
    if (!calibration.microphone)
        calibration.microphonePath.clear();
    // Validity is tested rather than the value, because a stored offset of 0 dB is a calibration
    // and a missing key is none.
    const QVariant offset = settings.value(QStringLiteral("measure/splOffsetDb"));
    if (offset.isValid())
        calibration.splOffsetDb = offset.toDouble();
    return calibration;
}

// Without an offset the key is removed, otherwise the next load would bring back the earlier
// calibration.
void saveMeasureCalibration(QSettings& settings, const MeasureCalibration& calibration)
{
    settings.setValue(QStringLiteral("measure/microphoneFile"), calibration.microphonePath);
    if (calibration.splOffsetDb)
        settings.setValue(QStringLiteral("measure/splOffsetDb"), *calibration.splOffsetDb);
    else
        settings.remove(QStringLiteral("measure/splOffsetDb"));
}

MeasureWindow::MeasureWindow(QWidget* owner) : QDialog(owner)
{
    // Arguments of signals that cross threads are copied into an event, and Qt needs the types
    // registered for that.
    qRegisterMetaType<MeasureRequest>();
    qRegisterMetaType<AnalyserView>();
    qRegisterMetaType<TransferMeasurement>();
    setWindowTitle(tr("Measure"));
    calibration_ = loadMeasureCalibration(QSettings());

    thread_ = new QThread(this);
    // Created without a parent, because Qt does not move an object that has one to another thread.
    // The destructor deletes it instead.
    session_ = new MeasureSession;
    session_->moveToThread(thread_);
    thread_->start();
    // The two ends live in different threads, so Qt queues these calls and runs them in the order
    // they were emitted. A restart relies on this: its stop reaches the session before its start.
    connect(this, &MeasureWindow::startRequested, session_, &MeasureSession::start);
    connect(this, &MeasureWindow::stopRequested, session_, &MeasureSession::stop);
    connect(this, &MeasureWindow::resetRequested, session_, &MeasureSession::reset);
    connect(session_, &MeasureSession::analysed, this, &MeasureWindow::onAnalysed);
    connect(session_, &MeasureSession::measured, this, &MeasureWindow::onMeasured);
    connect(session_, &MeasureSession::stopped, this, &MeasureWindow::onStopped);

    auto* layout = new QVBoxLayout(this);
    auto* controls = new QGridLayout;
    input_ = deviceBox(DeviceDirection::input, this);
    output_ = deviceBox(DeviceDirection::output, this);
    channel_ = new QComboBox(this);
    // The order must match the values of ChannelChoice, as startOrStop() casts the row to it.
    channel_->addItems({tr("Both speakers"), tr("Left speaker"), tr("Right speaker")});
    mode_ = new QComboBox(this);
    mode_->addItems({tr("Live analyser"), tr("Transfer function (plays the sound)")});
    resolution_ = new QComboBox(this);
    for (const char* name : resolutionNames)
        resolution_->addItem(tr(name));
    resolution_->setCurrentIndex(2);
    averaging_ = new QComboBox(this);
    for (const AveragingChoice& choice : averagings)
        averaging_->addItem(tr(choice.name));
    averaging_->setCurrentIndex(2);
    pink_ = new QCheckBox(tr("&Pink compensation"), this);
    pink_->setToolTip(tr("FFT bins rise 3 dB an octave, so that pink noise through a flat system draws flat"));
    controls->addWidget(new QLabel(tr("&Input:"), this), 0, 0);
    controls->addWidget(input_, 0, 1);
    controls->addWidget(new QLabel(tr("&Output:"), this), 0, 2);
    controls->addWidget(output_, 0, 3);
    controls->addWidget(channel_, 0, 4);
    controls->addWidget(mode_, 1, 0, 1, 2);
    controls->addWidget(resolution_, 1, 2);
    controls->addWidget(averaging_, 1, 3);
    controls->addWidget(pink_, 1, 4);
    // The labels were made in place without a variable, so they are fetched from the grid by row
    // and column. The buddy is what lets the shortcut in a label's text move the focus to its box.
    qobject_cast<QLabel*>(controls->itemAtPosition(0, 0)->widget())->setBuddy(input_);
    qobject_cast<QLabel*>(controls->itemAtPosition(0, 2)->widget())->setBuddy(output_);
    layout->addLayout(controls);

    view_ = new ResponseView(this);
    layout->addWidget(view_, 1);
    spectrogram_ = new SpectrogramView(this);
    spectrogram_->setFixedHeight(110);
    layout->addWidget(spectrogram_);
    levels_ = new QLabel(this);
    levels_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(levels_);
    status_ = new QLabel(this);
    status_->setWordWrap(true);
    layout->addWidget(status_);

    auto* buttons = new QHBoxLayout;
    startButton_ = new QPushButton(tr("&Start"), this);
    auto* reset = new QPushButton(tr("&Reset"), this);
    auto* calibrate = new QPushButton(tr("&Calibration..."), this);
    auto* csv = new QPushButton(tr("Export C&SV..."), this);
    auto* png = new QPushButton(tr("Export &PNG..."), this);
    logButton_ = new QPushButton(tr("&Log levels..."), this);
    logButton_->setCheckable(true);
    logButton_->setToolTip(tr("Write the levels once a second to a CSV file until pressed again"));
    for (QPushButton* button : {startButton_, reset, calibrate, csv, png, logButton_})
        buttons->addWidget(button);
    buttons->addStretch(1);
    auto* floorLabel = new QLabel(tr("Spectrogram &floor:"), this);
    floor_ = new QSpinBox(this);
    floor_->setRange(-200, 0);
    floor_->setSingleStep(10);
    floor_->setSuffix(tr(" dB"));
    floor_->setValue(-100);
    floorLabel->setBuddy(floor_);
    buttons->addWidget(floorLabel);
    buttons->addWidget(floor_);
    connect(floor_, &QSpinBox::valueChanged, spectrogram_, [this](int db) { spectrogram_->setFloorDb(db); });
    // Cancelling the file dialog unchecks the button, which calls this handler again with on
    // false. finishLevelLog() then returns at once, because no path has been set.
    connect(logButton_, &QPushButton::toggled, this, [this](bool on) {
        if (!on) {
            finishLevelLog();
            return;
        }
        const QString path = QFileDialog::getSaveFileName(this, tr("Log the levels"), {}, tr("CSV file (*.csv)"));
        if (path.isEmpty()) {
            logButton_->setChecked(false);
            return;
        }
        startLevelLog(path);
    });
    layout->addLayout(buttons);

    connect(startButton_, &QPushButton::clicked, this, &MeasureWindow::startOrStop);
    // One press clears both sides: the signal is passed on to the session for the averages, and
    // the spectrogram drops its rows directly.
    connect(reset, &QPushButton::clicked, this, &MeasureWindow::resetRequested);
    connect(reset, &QPushButton::clicked, spectrogram_, &SpectrogramView::clear);
    connect(calibrate, &QPushButton::clicked, this, &MeasureWindow::openCalibration);
    connect(csv, &QPushButton::clicked, this, [this] { chooseExport(false); });
    connect(png, &QPushButton::clicked, this, [this] { chooseExport(true); });
    // A change of what is measured starts the measurement again.
    for (QComboBox* box : {input_, output_, channel_, mode_, resolution_, averaging_})
        connect(box, &QComboBox::currentIndexChanged, this, [this] {
            // The first call stops and the second starts with the fields as they are now. If the
            // input has gone by then, the second call leaves the window stopped with its message.
            if (running_) {
                startOrStop();
                startOrStop();
            }
        });
    // Averaging and compensation are the analyser's.
    connect(mode_, &QComboBox::currentIndexChanged, this, [this](int mode) {
        // Runs on a change of mode only. The box starts in row 0, the analyser, for which these
        // widgets are already enabled and visible.
        averaging_->setEnabled(mode == 0);
        pink_->setEnabled(mode == 0);
        spectrogram_->setVisible(mode == 0);
        floor_->setEnabled(mode == 0);
    });
    connect(pink_, &QCheckBox::toggled, this, [this] {
        if (running_) {
            startOrStop();
            startOrStop();
        }
    });
    ResponsePicture empty;
    empty.title = tr("Press Start to measure");
    view_->setPicture(std::move(empty));
    resize(900, 620);
}

MeasureWindow::~MeasureWindow()
{
    // The session and what it opened belong to its thread and end there.
    QMetaObject::invokeMethod(
        session_,
        [session = session_] {
            // Runs in the session's thread, where its audio objects live, while the blocking call
            // holds this thread until the session is gone. It would deadlock if both were the same
            // thread.
            session->stop();
            delete session;
        },
        Qt::BlockingQueuedConnection);
    // The recorder that stop() handed to deleteLater() is destroyed as the thread finishes, before
    // wait() returns.
    thread_->quit();
    thread_->wait();
}

void MeasureWindow::startOrStop()
{
    if (running_) {
        // Cleared before the request is sent, so figures already queued for this window are
        // ignored from here on.
        running_ = false;
        startButton_->setText(tr("&Start"));
        emit stopRequested();
        return;
    }
    MeasureRequest request;
    request.mode = mode_->currentIndex() == 0 ? MeasureRequest::Mode::analyser : MeasureRequest::Mode::transfer;
    request.input = chosenDevice(DeviceDirection::input, input_);
    request.output = chosenDevice(DeviceDirection::output, output_);
    request.channel = static_cast<ChannelChoice>(channel_->currentIndex());
    request.sound = sound_;
    request.analyser.order = 16;
    request.analyser.bandsPerOctave = resolutions[resolution_->currentIndex()];
    request.analyser.averaging = averagings[averaging_->currentIndex()].averaging;
    request.analyser.pinkCompensation = pink_->isChecked();
    request.transfer.bandsPerOctave = resolutions[resolution_->currentIndex()];
    request.microphone = calibration_.microphone;
    // Tested before running_ and the button change, so that a refusal leaves the window in its
    // stopped state and the session untouched.
    if (request.input.isNull()) {
        status_->setText(tr("No sound input to record from."));
        return;
    }
    running_ = true;
    startButton_->setText(tr("&Stop"));
    status_->setText(request.mode == MeasureRequest::Mode::transfer
                         ? tr("Playing the sound and recording; the response follows each period.")
                         : tr("Recording."));
    emit startRequested(request);
}

void MeasureWindow::onAnalysed(const AnalyserView& view)
{
    if (!running_)
        return;
    lastView_ = view;
    const double offset = calibration_.splOffsetDb.value_or(0.0);
    ResponsePicture picture;
    picture.title = tr("Live analyser: %1").arg(input_->currentText());
    picture.subtitle = tr("%1, %2%3")
                           .arg(resolution_->currentText(), averaging_->currentText(),
                                calibration_.microphone ? tr(", microphone calibrated") : QString());
    picture.levelLabel = calibration_.splOffsetDb ? tr("Level (dB SPL)") : tr("Level (dBFS)");
    picture.traces.push_back(traceOf(view.frequenciesHz, view.peakDb, offset, peakColour, tr("Peak hold")));
    picture.traces.push_back(traceOf(view.frequenciesHz, view.averageDb, offset, averageColour, tr("Average")));
    view_->setPicture(std::move(picture));
    // The spectrogram gets the levels with the offset already added, so its floor is in the same
    // unit as the plot: dB SPL once calibrated, dBFS before.
    std::vector<double> shown(view.averageDb);
    for (double& db : shown)
        db += offset;
    spectrogram_->addFrame(view.frequenciesHz, shown);
    showLevels(view);
    logLevels(view);
}

void MeasureWindow::showLevels(const AnalyserView& view)
{
    const std::optional<double>& offset = calibration_.splOffsetDb;
    const QString unit = offset ? tr("dB SPL") : tr("dBFS");
    QStringList parts;
    // view.levels and meterWeightings share one order, so the same index gives the levels and the
    // name of their weighting.
    for (int w = 0; w < 3; ++w) {
        const WeightedLevels& l = view.levels[w];
        parts << tr("%1: Fast %2, Slow %3, Leq %4, max %5")
                     .arg(QString::fromLatin1(weightingName(meterWeightings[w])), levelText(l.fast, offset),
                          levelText(l.slow, offset), levelText(l.equivalent, offset), levelText(l.highest, offset));
    }
    QString text = parts.join(QStringLiteral("   ")) + QStringLiteral("  ") + unit;
    if (view.clippedSamples > 0)
        text += tr("   <b style='color:#c00'>CLIPPING: %1 samples at full scale</b>").arg(view.clippedSamples);
    levels_->setText(text);
}

// Begins the log in memory with its header; finishLevelLog() writes the file. The columns go
// weighting by weighting, each with fast, slow, leq and max, and logLevels() must append its
// values in that same order.
void MeasureWindow::startLevelLog(const QString& path)
{
    logPath_ = path;
    log_ = "seconds";
    const std::string unit = calibration_.splOffsetDb ? "_db_spl" : "_dbfs";
    for (const Weighting weighting : meterWeightings)
        for (const char* reading : {"fast", "slow", "leq", "max"})
            log_ += std::string(",") + weightingName(weighting) + "_" + reading + unit;
    log_ += "\n";
    // Starts from the last frame's whole second: after a frame at 12.4 s this is 12, and the first
    // row waits for a frame at 13 s or later.
    loggedUntil_ = lastView_ ? std::floor(lastView_->elapsedSeconds) : 0.0;
    status_->setText(tr("Logging the levels to %1").arg(path));
}

void MeasureWindow::logLevels(const AnalyserView& view)
{
    if (logPath_.isEmpty() || view.elapsedSeconds < loggedUntil_ + 1.0)
        return;
    // Rounding down keeps rows on whole seconds without drift. With 12 logged, a frame at 12.9 s
    // is passed over and one at 13.05 s writes row 13. If the next came at 15.2 s it would write
    // row 15, leaving 14 out.
    loggedUntil_ = std::floor(view.elapsedSeconds);
    QString row = QString::number(loggedUntil_, 'f', 0);
    for (const WeightedLevels& l : view.levels)
        for (const double meanSquare : {l.fast, l.slow, l.equivalent, l.highest})
            row += QStringLiteral(",") + levelText(meanSquare, calibration_.splOffsetDb);
    log_ += row.toStdString() + "\n";
}

void MeasureWindow::finishLevelLog()
{
    if (logPath_.isEmpty())
        return;
    const std::string problem = saveText(logPath_.toStdString(), log_);
    status_->setText(problem.empty() ? tr("Logged the levels to %1").arg(logPath_) : QString::fromStdString(problem));
    // Cleared before the button is unchecked: if it is still down, that calls this method again,
    // and the empty path ends the second call.
    logPath_.clear();
    log_.clear();
    logButton_->setChecked(false);
}

void MeasureWindow::onMeasured(const TransferMeasurement& measurement)
{
    if (!running_)
        return;
    lastMeasurement_ = measurement;
    ResponsePicture picture;
    picture.title = tr("Response: %1 heard by %2").arg(output_->currentText(), input_->currentText());
    // The first resolution means no smoothing here, so "no" replaces the name "FFT bins". The
    // impulse holds one value per sample of the period, hence its size as the period's length.
    picture.subtitle = tr("%1 smoothing, %2 periods of %3 samples, level %4 dBFS%5")
                           .arg(resolution_->currentIndex() == 0 ? tr("no") : resolution_->currentText())
                           .arg(measurement.periods)
                           .arg(measurement.impulse.size())
                           .arg(measurement.levelDbfs, 0, 'f', 1)
                           .arg(calibration_.splOffsetDb
                                    ? tr(" (%1 dB SPL)").arg(measurement.levelDbfs + *calibration_.splOffsetDb, 0, 'f', 1)
                                    : QString());
    picture.traces.push_back(responseTrace(measurement.response, responseColour, tr("Response")));
    view_->setPicture(std::move(picture));
    // In dB SPL once calibrated: C-weighted, to match speakers' levels.
    const double offset = calibration_.splOffsetDb.value_or(0.0);
    // The offset moves the three levels alone; the response trace and the span are drawn and
    // printed without it. A level of -30 dBFS with an offset of 110 reads 80.0 dB SPL.
    levels_->setText(tr("Level %1 %2: A-weighted %3, C-weighted %4.   From 50 Hz to 15 kHz the response spans %5 dB.")
                         .arg(measurement.levelDbfs + offset, 0, 'f', 1)
                         .arg(calibration_.splOffsetDb ? tr("dB SPL") : tr("dBFS"))
                         .arg(measurement.levelDbfsA + offset, 0, 'f', 1)
                         .arg(measurement.levelDbfsC + offset, 0, 'f', 1)
                         .arg(measurement.deviationDb, 0, 'f', 2));
}

// An empty problem marks an ordinary stop, for which the window has already changed its state. It
// must be ignored, because in a restart it arrives after running_ has become true again, and would
// otherwise show a running measurement as stopped.
void MeasureWindow::onStopped(const QString& problem)
{
    if (problem.isEmpty())
        return;
    running_ = false;
    startButton_->setText(tr("&Start"));
    status_->setText(problem);
}

void MeasureWindow::openCalibration()
{
    // The dialog gets a function instead of a view, because frames keep arriving while it is open
    // and it can then read the newest.
    CalibrationDialog dialog(calibration_, [this] { return lastView_; }, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    calibration_ = dialog.calibration();
    QSettings settings;
    saveMeasureCalibration(settings, calibration_);
    // The microphone's response is taken out in the engine.
    if (running_) {
        // The session copied the microphone's calibration at its start, so a new one needs a
        // restart. The offset is added in this window and would apply to the next frame anyway.
        startOrStop();
        startOrStop();
    }
}

void MeasureWindow::chooseExport(bool picture)
{
    const QString path = QFileDialog::getSaveFileName(
        this, picture ? tr("Export the plot") : tr("Export the figures"), {},
        picture ? tr("PNG image (*.png);;SVG drawing (*.svg)") : tr("CSV file (*.csv)"));
    if (path.isEmpty())
        return;
    if (picture)
        exportPicture(path);
    else
        exportCsv(path);
}

void MeasureWindow::exportCsv(const QString& path)
{
    std::string text;
    // The mode selected now decides what is written, not the one last run. The response needs
    // transfer mode and a measurement; in the other cases the last analyser frame is used, even
    // after a stop.
    if (mode_->currentIndex() == 1 && lastMeasurement_) {
        text = responseCsv(lastMeasurement_->response);
    } else if (lastView_) {
        text = "frequency_hz,average_db,peak_db\n";
        for (std::size_t p = 0; p < lastView_->frequenciesHz.size(); ++p)
            text += QStringLiteral("%1,%2,%3\n")
                        .arg(lastView_->frequenciesHz[p], 0, 'g', 6)
                        .arg(lastView_->averageDb[p], 0, 'f', 2)
                        .arg(lastView_->peakDb[p], 0, 'f', 2)
                        .toStdString();
    }
    // The analyser's text has at least its header line, so it cannot be taken for missing figures
    // here.
    if (text.empty()) {
        status_->setText(tr("Nothing measured yet to export."));
        return;
    }
    const std::string problem = saveText(path.toStdString(), text);
    status_->setText(problem.empty() ? tr("Saved %1").arg(path) : QString::fromStdString(problem));
}

// Saves the picture the plot holds now, so the file shows the same traces, titles and units as the
// window.
void MeasureWindow::exportPicture(const QString& path)
{
    const std::string problem = saveResponsePlot(path.toStdString(), view_->picture());
    status_->setText(problem.empty() ? tr("Saved %1").arg(path) : QString::fromStdString(problem));
}

} // namespace velorin
