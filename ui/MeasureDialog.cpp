/*
 * Drives a dialog that measures the chosen sound input live and shows its spectrum, levels, delay
 * and room response. The controls are read into one settings object, which starts the measurement
 * or is handed to it while it runs. Frames come back through showFrame, which feeds the plot, the
 * readouts, the response study and an optional level log. The sound being played is followed from
 * frame to frame, since its period is the reference that the delay by the computer's clock is
 * reckoned against. Choices and calibration live in QSettings, and the boxes must be filled and
 * restored before their signals are bound.
 */
#include "ui/MeasureDialog.h"

#include "measure/Export.h"
#include "playback/AudioDevices.h"
#include "playback/InputTap.h"
#include "playback/NoiseLoop.h"
#include "ui/CalibrationDialog.h"
#include "ui_MeasureDialog.h"

#include <QHideEvent>
#include <QFileDialog>
#include <QMediaDevices>
#include <QPushButton>
#include <QSettings>

#include <array>
#include <chrono>
#include <cmath>

namespace velorin {

namespace {

// Candidates only: fillDeviceChoices offers those within the device's lowest and highest rate, so
// a device of 44100 to 96000 Hz gets 44100, 48000, 88200 and 96000.
constexpr std::array<int, 10> commonRates{8000, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000};
// Seconds to average the equivalent level over; 0 stands for no fixed length, and leqText words it
// as "until reset".
constexpr std::array<double, 5> leqChoices{10.0, 60.0, 300.0, 900.0, 0.0};
// Transform sizes are kept as powers of two: order 12 is 4096 samples and order 16 is 65536.
constexpr int smallestShownOrder = 12;
constexpr int largestShownOrder = 16;

// Puts the dialog's choices under one group in QSettings. Reading and writing must both go through
// it, or a stored choice is not found again.
QString key(const char* name) { return QStringLiteral("measure/") + QLatin1String(name); }

// Lengths from a minute up are given in minutes: 10 gives "10 s", 60 gives "1 min" and 900 gives
// "15 min".
QString leqText(double seconds)
{
    if (seconds <= 0.0)
        return QStringLiteral("until reset");
    return seconds < 60.0 ? QStringLiteral("%1 s").arg(seconds) : QStringLiteral("%1 min").arg(seconds / 60.0);
}

// One decimal, as in "-42.3". Every value that is not finite comes out as "-inf", so the readouts
// and the CSV share one spelling for silence.
QString decibels(double db) { return std::isfinite(db) ? QString::number(db, 'f', 1) : QStringLiteral("-inf"); }

// Selects by the entry's data and leaves the box as it was when the value is not offered. Callers
// lean on this: a stored device or rate that is gone leaves the default in place.
void selectData(QComboBox* box, const QVariant& value)
{
    const int index = box->findData(value);
    if (index >= 0)
        box->setCurrentIndex(index);
}

// The box holds only the device's id, so the device is looked up afresh among those now present.
// An empty box, or an input unplugged since the box was filled, gives a null device, which callers
// must check for.
QAudioDevice chosenInput(const QComboBox* box)
{
    const QByteArray id = box->currentData().toByteArray();
    for (const QAudioDevice& device : QMediaDevices::audioInputs())
        if (device.id() == id)
            return device;
    return {};
}

} // namespace

MeasureDialog::MeasureDialog(QWidget* owner, PlayingSound playing, PlayingPosition position, CurrentSound sound)
    : QDialog(owner), form_(std::make_unique<Ui::MeasureDialog>()), playingSound_(std::move(playing)),
      playingPosition_(std::move(position))
{
    form_->setupUi(this);
    form_->Study->setCurrentSound(std::move(sound));
    // Fill, restore, then bind: a bound box would run onSettingsChanged while it is filled, and
    // that stores the choices, so the defaults would overwrite the kept ones before they are read.
    // The calibration comes before showLook, which takes the plot's unit from it.
    fillChoices();
    restoreChoices();
    loadCalibration();
    bindFields();
    showLook();
    enableWhatApplies();
}

// Both calls belong in the body, where the members are still alive: stopLog reaches into the form
// for its button.
MeasureDialog::~MeasureDialog()
{
    stopLog();
    measurement_.stop();
}

// The data beside each label is what the rest of the dialog reads and stores, so labels may be
// reworded freely but the data may not change its meaning. The defaults set at the end are what
// remains when restoreChoices finds nothing that fits.
void MeasureDialog::fillChoices()
{
    // 0 stands for the plain lines of the transform; the other entries carry their bands per
    // octave, so 3 is shown as "1/3 octave".
    form_->ResolutionBox->addItem(QStringLiteral("FFT lines"), 0);
    for (const int bands : {1, 3, 6, 12, 24, 48})
        form_->ResolutionBox->addItem(QStringLiteral("1/%1 octave").arg(bands), bands);
    for (int order = smallestShownOrder; order <= largestShownOrder; ++order)
        form_->SizeBox->addItem(QString::number(1 << order), order);
    form_->AveragingBox->addItem(QStringLiteral("Off"), int(Averaging::off));
    form_->AveragingBox->addItem(QStringLiteral("Last frames"), int(Averaging::lastFrames));
    form_->AveragingBox->addItem(QStringLiteral("Exponential"), int(Averaging::exponential));
    form_->AveragingBox->addItem(QStringLiteral("Until reset"), int(Averaging::running));
    for (const Weighting weighting : {Weighting::z, Weighting::a, Weighting::c})
        form_->WeightingBox->addItem(QLatin1String(weightingName(weighting)), int(weighting));
    form_->TimeBox->addItem(QStringLiteral("Fast"), 0);
    form_->TimeBox->addItem(QStringLiteral("Slow"), 1);
    for (const double seconds : leqChoices)
        form_->LeqBox->addItem(leqText(seconds), seconds);
    for (const DeviceEntry& entry : audioDevices(DeviceDirection::input)) {
        form_->InputBox->addItem(entry.description, entry.device.id());
        form_->InputBox->setItemData(form_->InputBox->count() - 1, entry.name, Qt::ToolTipRole);
    }
    const QAudioDevice preferred = QMediaDevices::defaultAudioInput();
    selectData(form_->InputBox, preferred.id());
    form_->ResolutionBox->setCurrentIndex(form_->ResolutionBox->findData(3));
    form_->SizeBox->setCurrentIndex(form_->SizeBox->findData(14));
    form_->AveragingBox->setCurrentIndex(form_->AveragingBox->findData(int(Averaging::exponential)));
    form_->AverageAmountBox->setValue(1.0);
    fillDeviceChoices();
}

// Refills the lists that depend on the input. The channel and rate are read before the boxes are
// cleared, so that they survive a change of device when the new one offers them too.
void MeasureDialog::fillDeviceChoices()
{
    const QAudioDevice device = chosenInput(form_->InputBox);
    const int channel = form_->ChannelBox->currentData().toInt();
    const int rate = form_->RateBox->currentData().toInt();
    form_->ChannelBox->clear();
    form_->RateBox->clear();
    if (device.isNull())
        return;
    const QAudioFormat preferred = device.preferredFormat();
    // Channels count from 0 in the data and from 1 on screen. A device that names no channels
    // still gets one entry.
    for (int c = 0; c < std::max(1, preferred.channelCount()); ++c)
        form_->ChannelBox->addItem(QString::number(c + 1), c);
    for (const int offered : commonRates)
        if (offered >= device.minimumSampleRate() && offered <= device.maximumSampleRate())
            form_->RateBox->addItem(QStringLiteral("%1 Hz").arg(offered), offered);
    selectData(form_->ChannelBox, channel);
    // With no earlier rate the device's preferred one is tried. If the wanted rate is not in the
    // list, the first entry, the lowest rate offered, stays selected.
    selectData(form_->RateBox, rate > 0 ? rate : preferred.sampleRate());
    // Needed even though a change of ChannelBox runs the same method: that signal comes when the
    // first channel is added, before the others are there to be listed.
    fillTimingChoices();
}

// Every channel but the one measured can be the loopback.
void MeasureDialog::fillTimingChoices()
{
    // The data is the channel's index plus one, since 0 is taken by the computer's clock. With two
    // channels and index 0 measured, the one loopback offered is "Input channel 2" with data 2. If
    // the channel chosen for timing becomes the measured one, it drops out of the list and the
    // clock is selected instead.
    const int chosen = form_->TimingBox->currentData().toInt();
    const QSignalBlocker quiet(form_->TimingBox);
    form_->TimingBox->clear();
    form_->TimingBox->addItem(QStringLiteral("Computer's clock"), 0);
    const int measured = form_->ChannelBox->currentData().toInt();
    for (int c = 0; c < form_->ChannelBox->count(); ++c)
        if (const int channel = form_->ChannelBox->itemData(c).toInt(); channel != measured)
            form_->TimingBox->addItem(QStringLiteral("Input channel %1").arg(channel + 1), channel + 1);
    selectData(form_->TimingBox, chosen);
}

// The order follows what depends on what: the input decides the channels and rates, and the
// channel decides the timing choices. Each list is therefore refilled before its stored choice is
// looked up in it.
void MeasureDialog::restoreChoices()
{
    restoring_ = true;
    const QSettings store;
    selectData(form_->InputBox, store.value(key("input")));
    fillDeviceChoices();
    selectData(form_->ChannelBox, store.value(key("channel")));
    selectData(form_->RateBox, store.value(key("rate")));
    fillTimingChoices();
    selectData(form_->TimingBox, store.value(key("loopbackChannel"), 0));
    selectData(form_->ResolutionBox, store.value(key("bandsPerOctave"), 3));
    selectData(form_->SizeBox, store.value(key("transformOrder"), 14));
    selectData(form_->AveragingBox, store.value(key("averaging"), int(Averaging::exponential)));
    form_->AverageAmountBox->setValue(store.value(key("averageAmount"), 1.0).toDouble());
    form_->PeakBox->setChecked(store.value(key("peakHold"), true).toBool());
    form_->PinkBox->setChecked(store.value(key("pinkFlat"), false).toBool());
    form_->SpectrogramBox->setChecked(store.value(key("spectrogram"), false).toBool());
    form_->FloorBox->setValue(store.value(key("floorDb"), -100.0).toDouble());
    selectData(form_->WeightingBox, store.value(key("weighting"), int(Weighting::a)));
    selectData(form_->TimeBox, store.value(key("slow"), 0));
    selectData(form_->LeqBox, store.value(key("leqSeconds"), 60.0));
    restoring_ = false;
}

// Runs after a successful start and after any change that reaches onSettingsChanged. The input,
// channel, rate and timing boxes do not go there, so a new choice in them is kept from the next of
// those two occasions.
void MeasureDialog::storeChoices() const
{
    QSettings store;
    store.setValue(key("input"), form_->InputBox->currentData());
    store.setValue(key("channel"), form_->ChannelBox->currentData());
    store.setValue(key("rate"), form_->RateBox->currentData());
    store.setValue(key("loopbackChannel"), form_->TimingBox->currentData());
    store.setValue(key("bandsPerOctave"), form_->ResolutionBox->currentData());
    store.setValue(key("transformOrder"), form_->SizeBox->currentData());
    store.setValue(key("averaging"), form_->AveragingBox->currentData());
    store.setValue(key("averageAmount"), form_->AverageAmountBox->value());
    store.setValue(key("peakHold"), form_->PeakBox->isChecked());
    store.setValue(key("pinkFlat"), form_->PinkBox->isChecked());
    store.setValue(key("spectrogram"), form_->SpectrogramBox->isChecked());
    store.setValue(key("floorDb"), form_->FloorBox->value());
    store.setValue(key("weighting"), form_->WeightingBox->currentData());
    store.setValue(key("slow"), form_->TimeBox->currentData());
    store.setValue(key("leqSeconds"), form_->LeqBox->currentData());
}

// Reads both calibrations afresh and drops the old ones first, so that one removed from the store
// stops applying. A microphone file that cannot be read leaves no microphone curve and says why in
// the status line. Running measurements do not notice by themselves; the caller must pass the new
// settings on.
void MeasureDialog::loadCalibration()
{
    const QSettings store;
    microphoneFile_ = store.value(QLatin1String(microphoneFileKey)).toString();
    microphone_.reset();
    if (!microphoneFile_.isEmpty()) {
        const CalibrationRead read = readCalibrationFile(microphoneFile_.toStdString());
        microphone_ = read.calibration;
        if (!read.calibration)
            showStatus(QStringLiteral("The microphone file is not used: %1").arg(QString::fromStdString(read.problem)));
    }
    // An offset of 0 dB is a real calibration, so its absence is told by the missing value and not
    // by zero.
    const QVariant offset = store.value(QLatin1String(levelOffsetKey));
    level_.reset();
    if (offset.isValid() && std::isfinite(offset.toDouble()))
        level_ = LevelCalibration{offset.toDouble()};
}

void MeasureDialog::bindFields()
{
    connect(form_->InputBox, &QComboBox::currentIndexChanged, this, [this] {
        if (!restoring_)
            fillDeviceChoices();
    });
    connect(form_->ChannelBox, &QComboBox::currentIndexChanged, this, [this] {
        if (!restoring_)
            fillTimingChoices();
    });
    // These settings can change while measuring. The input, channel, timing and rate boxes are
    // handled apart, as they are locked until the measurement stops.
    for (QComboBox* box : {form_->ResolutionBox, form_->SizeBox, form_->AveragingBox, form_->WeightingBox,
                           form_->TimeBox, form_->LeqBox})
        connect(box, &QComboBox::currentIndexChanged, this, &MeasureDialog::onSettingsChanged);
    for (QCheckBox* box : {form_->PeakBox, form_->PinkBox, form_->SpectrogramBox})
        connect(box, &QCheckBox::toggled, this, &MeasureDialog::onSettingsChanged);
    for (QDoubleSpinBox* box : {form_->AverageAmountBox, form_->FloorBox})
        connect(box, &QDoubleSpinBox::valueChanged, this, &MeasureDialog::onSettingsChanged);
    connect(form_->StartButton, &QPushButton::clicked, this, &MeasureDialog::onStartClicked);
    connect(form_->ResetButton, &QPushButton::clicked, &measurement_, &LiveMeasurement::reset);
    connect(form_->CalibrateButton, &QPushButton::clicked, this, &MeasureDialog::onCalibrateClicked);
    connect(form_->LogButton, &QPushButton::toggled, this, &MeasureDialog::onLogToggled);
    connect(form_->ExportCsvButton, &QPushButton::clicked, this, &MeasureDialog::onExportCsvClicked);
    connect(form_->ExportPngButton, &QPushButton::clicked, this, &MeasureDialog::onExportPngClicked);
    connect(form_->Study, &RoomCorrectionView::statusChanged, this, &MeasureDialog::showStatus);
    connect(form_->Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(&measurement_, &LiveMeasurement::frameReady, this, &MeasureDialog::showFrame);
    connect(&measurement_, &LiveMeasurement::failed, this, [this](const QString& reason) {
        stop();
        showStatus(reason);
    });
}

// Gathers the form, the calibration and the playing period into one complete object. It is used
// both to start and to change a measurement, so a new setting added here reaches both.
LiveMeasurementSettings MeasureDialog::measurementSettings() const
{
    LiveMeasurementSettings settings;
    LiveAnalyserSettings& analyser = settings.analyser;
    analyser.bandsPerOctave = form_->ResolutionBox->currentData().toInt();
    analyser.transformOrder = form_->SizeBox->currentData().toInt();
    analyser.averaging = static_cast<Averaging>(form_->AveragingBox->currentData().toInt());
    // One box serves two meanings: a number of frames or a time constant in seconds, by the
    // averaging chosen. Both fields are filled from it; 2.5 becomes 3 frames, held between 1 and
    // mostAveragedFrames, or 2.5 seconds.
    const double amount = form_->AverageAmountBox->value();
    analyser.averagedFrames = std::clamp(static_cast<int>(std::lround(amount)), 1, mostAveragedFrames);
    analyser.timeConstantSeconds = amount;
    analyser.pinkCompensation = form_->PinkBox->isChecked();
    if (level_)
        analyser.levelOffsetDb = level_->splOffsetDb;
    // The curve is copied into the function, which therefore keeps working when loadCalibration
    // later resets or replaces microphone_.
    if (microphone_)
        analyser.microphoneGainDb = [microphone = *microphone_](double hz) { return microphone.gainDbAt(hz); };
    settings.leqSeconds = form_->LeqBox->currentData().toDouble();
    settings.calibrated = level_.has_value();
    settings.microphone = microphone_;
    settings.playing = playingPeriod_;
    return settings;
}

// Keeps the reference period in step with what plays. It runs on each frame shown, so it returns
// at once while the sound is unchanged and makes a new period only for a new sound. When the sound
// stops or its period cannot be made, there is no reference.
void MeasureDialog::followPlayingSound()
{
    const std::optional<NoiseSettings> playing = playingSound_ ? playingSound_() : std::nullopt;
    if (playing == followed_)
        return;
    // Remembered before the period is made, so that a sound whose period fails is not tried again
    // on each frame.
    followed_ = playing;
    playingPeriod_.reset();
    if (playing) {
        // The period the window plays is the first of its settings.
        const LoopPeriodOrProblem made = makeLoopPeriod(*playing);
        if (made.period) {
            auto period = std::make_shared<PlayingPeriod>();
            period->sampleRate = made.period->sampleRate;
            // The samples are interleaved and the first channel alone is kept: for two channels
            // that is samples 0, 2, 4 and so on.
            for (std::size_t i = 0; i < made.period->samples.size(); i += std::size_t(made.period->channels))
                period->samples.push_back(made.period->samples[i]);
            playingPeriod_ = std::move(period);
        }
    }
    if (measurement_.isRunning())
        measurement_.change(measurementSettings());
}

// Returns an empty string when the measurement runs, otherwise the reason it does not. The reason
// is left to the caller to show.
QString MeasureDialog::start()
{
    // Forgetting the followed sound makes the period anew. The period needs its own reset: with
    // nothing playing, followPlayingSound finds no change and returns before it would clear an old
    // one.
    followed_.reset();
    playingPeriod_.reset();
    followPlayingSound();
    const QAudioDevice device = chosenInput(form_->InputBox);
    if (device.isNull())
        return QStringLiteral("No sound input is available.");
    const QAudioFormat format = recordingFormat(device, form_->RateBox->currentData().toInt(),
                                            std::max(1, device.preferredFormat().channelCount()));
    // Undoes the plus one of fillTimingChoices: 0 means no loopback channel, and 2 means the
    // channel with index 1.
    const int loopbackChoice = form_->TimingBox->currentData().toInt();
    const InputChannels channels{form_->ChannelBox->currentData().toInt(),
                                 loopbackChoice > 0 ? std::optional(loopbackChoice - 1) : std::nullopt};
    const QString problem = measurement_.start(device, format, channels.measured, measurementSettings(), channels.loopback);
    if (problem.isEmpty()) {
        storeChoices();
        form_->DelayReadout->clear();
        // Lets the first response of this run be shown even if it starts at the same frame number
        // as the last one of the run before.
        timedPeriodStart_.reset();
        showStatus(QStringLiteral("Listening to %1: %2 Hz, %3 channel(s), channel %4%5.")
                       .arg(device.description())
                       .arg(format.sampleRate())
                       .arg(format.channelCount())
                       .arg(form_->ChannelBox->currentText(),
                            channels.loopback ? QStringLiteral(", timed by the loopback on channel %1").arg(*channels.loopback + 1)
                                              : QString()));
    }
    enableWhatApplies();
    return problem;
}

// Ends the log together with the measurement. The buttons are brought up to date last, because
// they depend on the measurement's state and on the log button's. The status line is left alone,
// so that a caller can say why it stopped.
void MeasureDialog::stop()
{
    measurement_.stop();
    stopLog();
    enableWhatApplies();
}

void MeasureDialog::onStartClicked()
{
    if (measurement_.isRunning()) {
        stop();
        showStatus(QStringLiteral("Stopped."));
        return;
    }
    const QString problem = start();
    if (!problem.isEmpty())
        showStatus(problem);
}

// Brings the controls in line with the present state and can be called at any time. The export
// buttons depend on a frame being on the plot and not on a running measurement, so the last
// spectrum can still be saved after a stop.
void MeasureDialog::enableWhatApplies()
{
    const bool running = measurement_.isRunning();
    form_->StartButton->setText(running ? QStringLiteral("&Stop") : QStringLiteral("&Start"));
    for (QWidget* field : {static_cast<QWidget*>(form_->InputBox), static_cast<QWidget*>(form_->ChannelBox),
                           static_cast<QWidget*>(form_->TimingBox), static_cast<QWidget*>(form_->RateBox)})
        field->setEnabled(!running);
    // Stays usable while running even if the list of inputs is empty, or the measurement could not
    // be stopped.
    form_->StartButton->setEnabled(running || form_->InputBox->count() > 0);
    const auto averaging = static_cast<Averaging>(form_->AveragingBox->currentData().toInt());
    form_->AverageAmountBox->setEnabled(averaging == Averaging::lastFrames || averaging == Averaging::exponential);
    form_->AverageAmountBox->setSuffix(averaging == Averaging::exponential ? QStringLiteral(" s") : QStringLiteral(" frames"));
    // Pink noise carries equal power in bands of an equal fraction of an octave; the compensation
    // is offered for the plain lines alone.
    form_->PinkBox->setEnabled(form_->ResolutionBox->currentData().toInt() == 0);
    form_->FloorBox->setEnabled(form_->SpectrogramBox->isChecked());
    form_->LogButton->setEnabled(running || form_->LogButton->isChecked());
    const bool shown = form_->Plot->frame() != nullptr;
    form_->ExportCsvButton->setEnabled(shown);
    form_->ExportPngButton->setEnabled(shown);
}

// A running measurement takes the new settings without a restart. The choices are stored at once,
// so they do not depend on the dialog being closed in an orderly way.
void MeasureDialog::onSettingsChanged()
{
    if (restoring_)
        return;
    enableWhatApplies();
    showLook();
    if (measurement_.isRunning())
        measurement_.change(measurementSettings());
    storeChoices();
}

void MeasureDialog::showLook()
{
    LivePlotView look;
    look.showPeaks = form_->PeakBox->isChecked();
    look.floorDb = form_->FloorBox->value();
    look.unit = level_ ? QStringLiteral("dB SPL") : QStringLiteral("dBFS");
    form_->Plot->setLook(look, form_->SpectrogramBox->isChecked());
}

// Takes one frame through all the displays. The playing sound is followed before the delay is
// worked out, since clockDelay needs the period of the sound that plays now.
void MeasureDialog::showFrame(std::shared_ptr<const LiveFrame> frame)
{
    // Asked before the frame is set, as the plot has one from then on. The first frame is what
    // makes the exports possible.
    const bool first = form_->Plot->frame() == nullptr;
    form_->Plot->setFrame(frame);
    followPlayingSound();
    showLevels(*frame);
    showDelay(*frame);
    studyResponse(*frame);
    if (log_.isOpen()) {
        // A negative start marks a log with no line yet. The first frame logged becomes time zero:
        // after a first frame at 12.5 s, one at 13.0 s is written as 0.5.
        if (logStart_ < 0.0)
            logStart_ = frame->seconds;
        if (!writeLog(levelLogLine(frame->seconds - logStart_, frame->readings))) {
            // The message is put together before stopLog, because closing the file clears its
            // error string.
            const QString problem = QStringLiteral("The level log stopped: %1: %2").arg(log_.fileName(), log_.errorString());
            stopLog();
            showStatus(problem);
        }
    }
    if (first)
        enableWhatApplies();
    emit frameShown();
}

// Writes the meter line for the chosen weighting and time constant. The maximum is labelled F
// whichever time constant is chosen. The clip light's own text records its state, empty meaning
// off, so no separate flag is kept.
void MeasureDialog::showLevels(const LiveFrame& frame)
{
    const MeterReadings& readings = frame.readings;
    const auto weighting = static_cast<Weighting>(form_->WeightingBox->currentData().toInt());
    const LevelReading& reading = readings[weighting];
    const bool slow = form_->TimeBox->currentData().toInt() == 1;
    const QString name = QStringLiteral("L%1").arg(QLatin1String(weightingName(weighting)));
    // The unit goes by the frame's own flag and not by level_, so that it describes the frame
    // shown even when the calibration has changed since.
    const QString unit = frame.calibrated ? QStringLiteral("dB SPL") : QStringLiteral("dBFS");
    // The first arg call fills %1 to %6 in one pass, with %2 and %5 used several times; the two
    // calls after it take %7 and %8 in turn. A new field must keep that numbering.
    QString text = QStringLiteral("RMS %1 dBFS   %2%3 %4 %5   %2eq %6 %5 (%7 s)   %2Fmax %8 %5")
                       .arg(decibels(readings.rmsDbfs), name, slow ? QStringLiteral("S") : QStringLiteral("F"),
                            decibels(slow ? reading.slowDb : reading.fastDb), unit, decibels(reading.leqDb))
                       .arg(readings.leqSeconds, 0, 'f', 0)
                       .arg(decibels(reading.maxDb));
    form_->LevelReadout->setText(text);
    // A style sheet costs a restyle: set only when the light changes.
    if (readings.clipping != !form_->ClipLight->text().isEmpty()) {
        form_->ClipLight->setText(readings.clipping ? QStringLiteral("CLIP") : QString());
        form_->ClipLight->setStyleSheet(
            readings.clipping ? QStringLiteral("QLabel { background: #d02020; color: white; padding: 2px 6px; font-weight: bold; }")
                              : QString());
    }
}

// Shows a delay, or why there is none. The start frame of the response last read is remembered,
// and frames with the same start leave the text as it is. A problem clears that memory, so the
// next good response is written again.
void MeasureDialog::showDelay(const LiveFrame& frame)
{
    if (!frame.responseProblem.empty()) {
        // No longer than a delay, so that the dialog keeps its width.
        form_->DelayReadout->setText(QStringLiteral("No response: hears another sound"));
        timedPeriodStart_.reset();
        return;
    }
    // Read once a response, so that the clock's figure does not flicker.
    if (frame.periodStartFrame == timedPeriodStart_)
        return;
    timedPeriodStart_ = frame.periodStartFrame;
    if (frame.loopbackSilent) {
        form_->DelayReadout->setText(QStringLiteral("No delay: the loopback channel hears nothing"));
        return;
    }
    // The delay that comes with the frame goes first; the clock's estimate fills in when there is
    // none and is marked with "≈". At 48000 Hz, 480 samples are shown as 10.00 ms.
    const std::optional<std::int64_t> delay = frame.delayFrames ? frame.delayFrames : clockDelay(frame);
    if (!delay) {
        form_->DelayReadout->clear();
        return;
    }
    // The clock's figure is a rough one.
    form_->DelayReadout->setText(QStringLiteral("Delay %1%2 samples (%3 ms)")
                                     .arg(frame.delayFrames ? QString() : QStringLiteral("\u2248 "))
                                     .arg(*delay)
                                     .arg(1000.0 * double(*delay) / frame.sampleRate, 0, 'f', 2));
}

// Successive frames can carry the same impulse response, so it goes to the study only when it
// differs from the one last handed over.
void MeasureDialog::studyResponse(const LiveFrame& frame)
{
    if (!frame.impulse || frame.impulse == studiedImpulse_)
        return;
    studiedImpulse_ = frame.impulse;
    form_->Study->study(frame.impulse, frame.response, frame.sampleRate);
}

// Estimates the delay from the positions of playback and recording. Gives nothing unless a
// response start, a playing position and a reference period are all there.
std::optional<std::int64_t> MeasureDialog::clockDelay(const LiveFrame& frame) const
{
    if (!frame.periodStartFrame || !playingPosition_ || !playingPeriod_)
        return std::nullopt;
    // Both of one moment.
    const std::optional<std::int64_t> leaving = playingPosition_();
    const std::optional<std::int64_t> recorded = measurement_.framesBy(std::chrono::steady_clock::now());
    if (!leaving || !recorded)
        return std::nullopt;
    const auto period = std::int64_t(playingPeriod_->samples.size());
    // The recording frame at which playback position 0 left. With 100000 frames recorded and
    // position 30000 leaving now, that is 70000.
    const std::int64_t sent = *recorded - *leaving;
    // The delay is known only up to whole periods, so it is brought into 0 to period - 1. With a
    // period of 48000 and sent at 70000, a start at 70480 gives 480. A start at 22480 gives
    // -47520, and adding the period makes it 480 too; the extra step is needed because % keeps the
    // sign in C++.
    return ((*frame.periodStartFrame - sent) % period + period) % period;
}

// The plot keeps its last frame after a stop, so the measurement must also be running for its
// readings to count as current.
std::optional<MeterReadings> MeasureDialog::currentReadings() const
{
    if (!measurement_.isRunning() || !form_->Plot->frame())
        return std::nullopt;
    return form_->Plot->frame()->readings;
}

void MeasureDialog::showStatus(const QString& text) { form_->StatusLine->setText(text); }

void MeasureDialog::onCalibrateClicked()
{
    // The dialog gets a function and not a value, so it can ask for new readings while it is open;
    // frames go on arriving during exec.
    CalibrationDialog dialog([this] { return currentReadings(); }, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The result is read back from QSettings, the same way as at startup. The plot's unit and a
    // running measurement then have to be told of it.
    loadCalibration();
    showLook();
    if (measurement_.isRunning())
        measurement_.change(measurementSettings());
}

// Overwrites an existing file. Returns an empty string on success, otherwise the path and the
// system's reason.
QString MeasureDialog::startLog(const QString& path)
{
    stopLog();
    log_.setFileName(path);
    if (!log_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return QStringLiteral("%1: %2").arg(path, log_.errorString());
    // Makes the first frame written to this log its time zero.
    logStart_ = -1.0;
    if (!writeLog(levelLogHeader(level_.has_value()))) {
        const QString problem = QStringLiteral("%1: %2").arg(path, log_.errorString());
        stopLog();
        return problem;
    }
    return {};
}

// Each line reaches the file at once, so that a log cut short by a crash
// or a full disk keeps what came before.
bool MeasureDialog::writeLog(const std::string& text)
{
    // QFile buffers what is written, so a full disk may show only at the flush; the line counts as
    // written when both succeed.
    return log_.write(text.data(), qint64(text.size())) == qint64(text.size()) && log_.flush();
}

// Can be called with no log open. The button is released with its signals blocked, as its toggled
// signal would lead back here through onLogToggled.
void MeasureDialog::stopLog()
{
    if (log_.isOpen())
        log_.close();
    if (form_->LogButton->isChecked()) {
        const QSignalBlocker quiet(form_->LogButton);
        form_->LogButton->setChecked(false);
    }
}

void MeasureDialog::onLogToggled(bool on)
{
    if (!on) {
        stopLog();
        return;
    }
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Log levels to"), QStringLiteral("levels.csv"),
                                                      QStringLiteral("CSV files (*.csv)"));
    // An empty path means the file dialog was cancelled; "No log." is then only the text for the
    // status line.
    const QString problem = path.isEmpty() ? QStringLiteral("No log.") : startLog(path);
    if (path.isEmpty() || !problem.isEmpty()) {
        const QSignalBlocker quiet(form_->LogButton);
        form_->LogButton->setChecked(false);
    }
    showStatus(problem.isEmpty() ? QStringLiteral("Logging the levels to %1.").arg(path) : problem);
}

// Writes one line for each point of the spectrum on the plot, with the unit in the column names,
// as in "level_dbfs". Relies on the levels and peaks being as long as the list of frequencies.
// Returns an empty string on success.
QString MeasureDialog::exportCsv(const QString& path) const
{
    const std::shared_ptr<const LiveFrame>& frame = form_->Plot->frame();
    if (!frame)
        return QStringLiteral("Nothing to export yet.");
    const std::string unit = frame->calibrated ? "db_spl" : "dbfs";
    std::string text = "frequency_hz,level_" + unit + ",peak_" + unit + "\n";
    const LiveSpectrum& spectrum = frame->spectrum;
    for (std::size_t p = 0; p < spectrum.frequencyHz.size(); ++p)
        text += QStringLiteral("%1,%2,%3\n")
                    .arg(spectrum.frequencyHz[p], 0, 'g', 6)
                    .arg(decibels(spectrum.levelDb[p]), decibels(spectrum.peakDb[p]))
                    .toStdString();
    return QString::fromStdString(saveText(path.toStdString(), text));
}

QString MeasureDialog::exportPng(const QString& path) const
{
    if (!form_->Plot->frame())
        return QStringLiteral("Nothing to export yet.");
    // A copy, so that the title appears in the picture and not on the dialog's own plot.
    LivePlotView view = form_->Plot->view();
    view.title = windowTitle();
    return QString::fromStdString(saveLivePlot(path.toStdString(), view));
}

void MeasureDialog::onExportCsvClicked()
{
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export the spectrum"), QStringLiteral("spectrum.csv"),
                                                      QStringLiteral("CSV files (*.csv)"));
    if (!path.isEmpty()) {
        const QString problem = exportCsv(path);
        showStatus(problem.isEmpty() ? QStringLiteral("Saved %1.").arg(path) : problem);
    }
}

void MeasureDialog::onExportPngClicked()
{
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export the plot"), QStringLiteral("spectrum.png"),
                                                      QStringLiteral("PNG pictures (*.png)"));
    if (!path.isEmpty()) {
        const QString problem = exportPng(path);
        showStatus(problem.isEmpty() ? QStringLiteral("Saved %1.").arg(path) : problem);
    }
}

void MeasureDialog::hideEvent(QHideEvent* event)
{
    // Closed, the dialog no longer listens; hidden with a minimised
    // window, it listens on.
    if (!event->spontaneous())
        stop();
    QDialog::hideEvent(event);
}

} // namespace velorin
