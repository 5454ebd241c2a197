/*
 * Feeds synthetic samples straight into a LiveEngine and either inspects the LiveFrame it returns
 * or hands it to MeasureDialog::showFrame, so no audio device takes part. The dialog tests find
 * widgets by object name, set them as a user would and read back measurementSettings(). What one
 * dialog keeps for a later one goes through QSettings, so a test that checks persistence builds a
 * second dialog after the first has stored its choices. The calibration tests replace a running
 * measurement with a callback that returns fixed MeterReadings or an empty optional. The response
 * tests compare the input with a known period of noise given to the engine as what is playing.
 */
#include "UiTestMain.h"
#include "tests/measure/NearestPoint.h"
#include "ui/CalibrationDialog.h"
#include "ui/LiveSpectrumView.h"
#include "ui/Main.h"
#include "ui/MeasureDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QRadioButton>
#include <QTemporaryDir>

#include <cmath>
#include <numbers>
#include <random>

using namespace velorin;

// The Measure dialog without a sound server: its fields against the
// settings they give, the calibration kept between runs, and frames made
// by the measurement's own engine drawn, exported and logged.
class MeasureDialogTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and each data row, so a choice or calibration
    // stored by one test cannot reach the dialogs of the next.
    void init() { QSettings().clear(); }

    void fieldsGiveTheAnalyserItsSettings_data();
    void fieldsGiveTheAnalyserItsSettings();
    void aCalibratorSetsTheLevelAndItIsKept();
    void anSplMeterReadingCalibratesWithItsWeighting();
    void calibratingNeedsAMeasurement();
    void theMicrophoneFileShiftsTheLevelsByItsValues();
    void aBrokenMicrophoneFileIsRefused();
    void framesAreDrawnExportedAndLogged();
    void aLogThatCannotBeWrittenSaysSo();
    void theSoundMenuOpensOneMeasureDialog();
    void aLoopbackChannelGivesTheDelayExactly();
    void theMicrophoneIsTakenOutOfTheResponse();
    void anotherSoundHeardGivesNoResponse();
};

namespace {

// levelDbfs sets the peak amplitude: -20 gives 10^(-20/20) = 0.1. The tests expect such a sine to
// read -20.0, so a full-scale sine counts as 0 dBFS here, though its RMS lies 3 dB below its peak.
std::vector<float> sine(double hz, double levelDbfs, int rate, int count)
{
    std::vector<float> samples(static_cast<std::size_t>(count));
    for (int n = 0; n < count; ++n)
        samples[std::size_t(n)] =
            float(std::pow(10.0, levelDbfs / 20.0) * std::sin(2.0 * std::numbers::pi * hz * n / rate));
    return samples;
}

// Each call builds a fresh engine, so no average or maximum carries over between frames. The
// samples must be made for 48 kHz, the rate fixed here, or their frequencies come out shifted.
std::shared_ptr<const LiveFrame> frameOf(const LiveMeasurementSettings& settings, const std::vector<float>& samples)
{
    LiveEngine engine(48000, settings);
    engine.process(samples);
    return engine.snapshot(0);
}

// qFatal ends the whole test program when a name is wrong or its type does not match, so callers
// use the result without a null check.
template <typename Widget> Widget* field(QWidget& dialog, const char* name)
{
    auto* widget = dialog.findChild<Widget*>(QLatin1String(name));
    if (widget == nullptr)
        qFatal("no field %s", name);
    return widget;
}

// The item is picked by its data rather than its text. findData returns -1 for a value the box
// does not hold, and setting that index leaves the box without a choice.
void choose(QWidget& dialog, const char* box, const QVariant& data)
{
    auto* combo = field<QComboBox>(dialog, box);
    combo->setCurrentIndex(combo->findData(data));
}

// The same slow level goes into the reading of each weighting; the other fields keep their
// defaults. A test that needs one weighting to differ overwrites that entry afterwards.
MeterReadings readingsAt(double slowDb)
{
    MeterReadings readings;
    for (LevelReading& reading : readings.weighted)
        reading.slowDb = slowDb;
    return readings;
}

} // namespace

void MeasureDialogTest::fieldsGiveTheAnalyserItsSettings_data()
{
    QTest::addColumn<int>("bands");
    QTest::addColumn<int>("order");
    QTest::addColumn<int>("averaging");
    QTest::addColumn<double>("amount");
    QTest::addColumn<bool>("pink");
    QTest::addColumn<double>("leq");
    QTest::newRow("1/48 octave, 2^16, last 20 frames") << 48 << 16 << int(Averaging::lastFrames) << 20.0 << false << 60.0;
    // The one row with 0 bands per octave, and so the one where PinkBox must be enabled. It is
    // also the one that ticks it.
    QTest::newRow("FFT lines, pink flat, 2 s") << 0 << 12 << int(Averaging::exponential) << 2.0 << true << 10.0;
    QTest::newRow("1/1 octave until reset") << 1 << 14 << int(Averaging::running) << 8.0 << false << 0.0;
    QTest::newRow("1/6 octave, no average") << 6 << 13 << int(Averaging::off) << 8.0 << false << 900.0;
}

void MeasureDialogTest::fieldsGiveTheAnalyserItsSettings()
{
    QFETCH(int, bands);
    QFETCH(int, order);
    QFETCH(int, averaging);
    QFETCH(double, amount);
    QFETCH(bool, pink);
    QFETCH(double, leq);
    MeasureDialog dialog;
    choose(dialog, "ResolutionBox", bands);
    choose(dialog, "SizeBox", order);
    choose(dialog, "AveragingBox", averaging);
    choose(dialog, "LeqBox", leq);
    // One box serves two settings: an amount of 20 must give averagedFrames 20 and
    // timeConstantSeconds 20.0 whichever averaging is chosen, so both are compared in each row.
    field<QDoubleSpinBox>(dialog, "AverageAmountBox")->setValue(amount);
    field<QCheckBox>(dialog, "PinkBox")->setChecked(pink);
    const LiveMeasurementSettings settings = dialog.measurementSettings();
    QCOMPARE(settings.analyser.bandsPerOctave, bands);
    QCOMPARE(settings.analyser.transformOrder, order);
    QCOMPARE(int(settings.analyser.averaging), averaging);
    QCOMPARE(settings.analyser.averagedFrames, int(amount));
    QCOMPARE(settings.analyser.timeConstantSeconds, amount);
    QCOMPARE(settings.analyser.pinkCompensation, pink);
    QCOMPARE(settings.leqSeconds, leq);
    // init() has emptied the settings, so no calibration can have been picked up.
    QVERIFY(!settings.calibrated);
    QCOMPARE(field<QCheckBox>(dialog, "PinkBox")->isEnabled(), bands == 0);
    // The choices come back in the next run.
    MeasureDialog next;
    // The first dialog is still alive at this point, so its choices must have been stored while it
    // was in use, not when it is destroyed.
    QCOMPARE(next.measurementSettings().analyser.bandsPerOctave, bands);
    QCOMPARE(next.measurementSettings().analyser.transformOrder, order);
    QCOMPARE(next.measurementSettings().leqSeconds, leq);
}

void MeasureDialogTest::aCalibratorSetsTheLevelAndItIsKept()
{
    {
        // The offset is the calibrator's level less the slow reading: 94 - (-26) = 120 dB. The
        // callback takes the place of the running measurement the dialog would ask.
        CalibrationDialog calibration([] { return std::optional(readingsAt(-26.0)); });
        choose(calibration, "CalibratorBox", 94.0);
        QCOMPARE(calibration.calibrateNow(), QString());
        QCOMPARE(calibration.level()->splOffsetDb, 120.0);
        // Accepting keeps the calibration for the MeasureDialog built below, which shares nothing
        // with this dialog but the stored settings.
        calibration.accept();
    }
    MeasureDialog dialog;
    QVERIFY(dialog.levelCalibration() != nullptr);
    QCOMPARE(dialog.measurementSettings().analyser.levelOffsetDb, 120.0);
    QVERIFY(dialog.measurementSettings().calibrated);
    // Calibrating again starts from what the calibrated readings say.
    CalibrationDialog again([] { return std::optional(readingsAt(100.0)); });
    // The reading of 100 dB already holds the stored offset of 120, so the bare level is -20 and
    // the new offset is 114 - (-20) = 134. Taking 100 as a bare reading would give 14 instead.
    choose(again, "CalibratorBox", 114.0);
    QCOMPARE(again.calibrateNow(), QString());
    QCOMPARE(again.level()->splOffsetDb, 134.0);
}

void MeasureDialogTest::anSplMeterReadingCalibratesWithItsWeighting()
{
    // Only the C reading differs from the rest, so the result shows which weighting was used: 75 -
    // (-21.5) = 96.5, where any other would give 75 - (-30) = 105.
    CalibrationDialog calibration([] {
        MeterReadings readings = readingsAt(-30.0);
        readings.weighted[std::size_t(Weighting::c)].slowDb = -21.5;
        return std::optional(readings);
    });
    field<QRadioButton>(calibration, "MeterRadio")->setChecked(true);
    field<QDoubleSpinBox>(calibration, "MeterLevelBox")->setValue(75.0);
    choose(calibration, "MeterWeightingBox", int(Weighting::c));
    QCOMPARE(calibration.calibrateNow(), QString());
    QCOMPARE(calibration.level()->splOffsetDb, 96.5);
}

void MeasureDialogTest::calibratingNeedsAMeasurement()
{
    // An empty optional means that nothing is being measured, while a reading of minus infinity
    // means that a measurement runs but hears digital silence. Each has its own message, and
    // neither may leave a level behind, since an offset worked out from minus infinity would be
    // infinite.
    CalibrationDialog idle([] { return std::optional<MeterReadings>(); });
    QVERIFY(idle.calibrateNow().contains("Start the measurement"));
    CalibrationDialog silent([] { return std::optional(readingsAt(-std::numeric_limits<double>::infinity())); });
    QVERIFY(silent.calibrateNow().contains("silent"));
    QVERIFY(!silent.level());
}

void MeasureDialogTest::theMicrophoneFileShiftsTheLevelsByItsValues()
{
    // The two tones sit exactly on points of the file, so the expected shift is the value written
    // there and needs no interpolation.
    const QTemporaryDir dir;
    const QString path = dir.filePath("mic.txt");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Points on the centres of the 1 kHz and 4 kHz third-octave bands.
    file.write("\"Sens Factor =-1.5dB, SERNO: 1\"\n20 0.0\n1000 2.5\n3981.0717055 -1.5\n20000 0\n");
    // Closing writes out the buffered text before the dialog reads the file by its path.
    file.close();
    {
        // Choosing a microphone file needs no running measurement, so the callback may return
        // nothing here.
        CalibrationDialog calibration([] { return std::optional<MeterReadings>(); });
        QCOMPARE(calibration.chooseMicrophoneFile(path), QString());
        calibration.accept();
    }
    MeasureDialog plain;
    LiveMeasurementSettings settings = plain.measurementSettings();
    // This dialog was built after the file was accepted and so has its curve too. Emptying the
    // gains gives the uncorrected reference, with the other settings the same.
    settings.analyser.microphoneGainDb = {};
    MeasureDialog corrected;
    std::vector<float> samples = sine(1000.0, -20.0, 48000, 1 << 15);
    const std::vector<float> high = sine(3981.0717055, -30.0, 48000, 1 << 15);
    for (std::size_t n = 0; n < samples.size(); ++n)
        samples[n] += high[n];
    // Both engines get the same samples, so the spectra can differ only by the microphone's curve.
    const LiveSpectrum without = frameOf(settings, samples)->spectrum;
    const LiveSpectrum with = frameOf(corrected.measurementSettings(), samples)->spectrum;
    for (const auto& [hz, gain] : {std::pair{1000.0, 2.5}, std::pair{3981.0717055, -1.5}}) {
        const std::size_t band = nearestPoint(without, hz);
        // Makes sure that a band really is centred on the tone; beside it, the gain would be a
        // value between two points of the file.
        QVERIFY(std::abs(without.frequencyHz[band] / hz - 1.0) < 1e-6);
        // The microphone's gain is taken away from the level: where the file says 2.5 the band
        // drops by 2.5 dB, and where it says -1.5 the band rises by 1.5 dB.
        QVERIFY(std::abs(with.levelDb[band] - (without.levelDb[band] - gain)) < 1e-9);
    }
}

void MeasureDialogTest::aBrokenMicrophoneFileIsRefused()
{
    const QTemporaryDir dir;
    const QString path = dir.filePath("falling.txt");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The frequencies fall from 1000 to 100 Hz, which the reader must refuse. The reason has to
    // come back to the caller and show in the status label, and no file may be kept.
    file.write("1000 0\n100 1\n");
    file.close();
    CalibrationDialog calibration([] { return std::optional<MeterReadings>(); });
    const QString problem = calibration.chooseMicrophoneFile(path);
    QVERIFY(!problem.isEmpty());
    QVERIFY(calibration.microphoneFile().isEmpty());
    QVERIFY(calibration.findChild<QLabel*>(QStringLiteral("MicrophoneStatus"))->text().contains(problem));
}

void MeasureDialogTest::framesAreDrawnExportedAndLogged()
{
    const QTemporaryDir dir;
    MeasureDialog dialog;
    const std::shared_ptr<const LiveFrame> frame =
        frameOf(dialog.measurementSettings(), sine(1000.0, -20.0, 48000, 48000));
    // The log has to be open before the frames are shown, since showFrame adds the rows. The same
    // frame shown twice gives two rows.
    QCOMPARE(dialog.startLog(dir.filePath("levels.csv")), QString());
    dialog.show();
    dialog.showFrame(frame);
    dialog.showFrame(frame);
    dialog.stopLog();
    QVERIFY(dialog.findChild<QLabel*>(QStringLiteral("LevelReadout"))->text().contains("RMS -2"));

    // The cursor reads the lines where the mouse stands.
    auto* view = dialog.findChild<LiveSpectrumView*>();
    // Worked out from the widget's own rectangle, view and font, so that the test can turn 1000 Hz
    // into the pixel where the widget draws it.
    const FrequencyAxes axes = livePlotAxes(view->rect(), view->view(), view->font());
    QTest::mouseMove(view, QPoint(int(axes.x(1000.0)), int(axes.plot.center().y())));
    // The mouse stands on whole pixels, so the frequency under it is only near 1000 Hz; one
    // percent leaves room for the rounding.
    QVERIFY(std::abs(*view->view().cursorHz / 1000.0 - 1.0) < 0.01);
    const QImage withCursor = view->grab().toImage();
    // Twenty pixels below the plot is outside it, so the cursor must go away, both from the view's
    // state and from the picture drawn.
    QTest::mouseMove(view, QPoint(int(axes.x(1000.0)), int(axes.plot.bottom() + 20)));
    QVERIFY(!view->view().cursorHz);
    QVERIFY(view->grab().toImage() != withCursor);

    QCOMPARE(dialog.exportCsv(dir.filePath("spectrum.csv")), QString());
    QFile csv(dir.filePath("spectrum.csv"));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    QCOMPARE(csv.readLine(), QByteArray("frequency_hz,level_dbfs,peak_dbfs\n"));
    // The newline in front ties the match to the start of a row, so a frequency that merely ends
    // in 1000, such as 21000, cannot satisfy it.
    QVERIFY(csv.readAll().contains("\n1000,-20.0,-20.0\n"));

    QCOMPARE(dialog.exportPng(dir.filePath("spectrum.png")), QString());
    QCOMPARE(QImage(dir.filePath("spectrum.png")).size(), QSize(960, 600));

    QFile log(dir.filePath("levels.csv"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().split('\n');
    // Splitting at newlines gives the header, the two rows and an empty piece after the last
    // newline. That piece shows that the final row was written whole.
    QCOMPARE(lines.size(), 4);
    QVERIFY(lines[0].startsWith("time_s,LZF_dbfs,"));
    QVERIFY(lines[1].startsWith("0.000,"));
    QCOMPARE(lines[3], QByteArray());
}

void MeasureDialogTest::aLogThatCannotBeWrittenSaysSo()
{
    MeasureDialog dialog;
    const QTemporaryDir dir;
    QVERIFY(dialog.startLog(dir.filePath("no/such/folder/levels.csv")).contains("levels.csv"));
    // On Linux this device can be opened, but writing to it fails as on a full disk. The header
    // must therefore be pushed out within startLog for the error to be reported there. Systems
    // without the device skip this check.
    if (QFile::exists(QStringLiteral("/dev/full")))
        QVERIFY(dialog.startLog(QStringLiteral("/dev/full")).startsWith("/dev/full: "));
}

void MeasureDialogTest::theSoundMenuOpensOneMeasureDialog()
{
    TMainForm main;
    // The global pointer refers to a local object here, so it is set back to null before the form
    // goes out of scope.
    MainForm = &main;
    main.SoundMeasureItem->trigger();
    auto* dialog = main.findChild<MeasureDialog*>();
    QVERIFY(dialog != nullptr);
    QVERIFY(dialog->isVisible());
    QVERIFY(!dialog->isRunning());
    // Closing only hides the dialog. The second trigger must show the same one again, which the
    // count of one and the old pointer turning visible prove together.
    dialog->close();
    main.SoundMeasureItem->trigger();
    QCOMPARE(main.findChildren<MeasureDialog*>().size(), 1);
    QVERIFY(dialog->isVisible());
    MainForm = nullptr;
}


namespace {

// A period of noise the engine is told is playing, and what an input hears
// of it: `delay` frames late, times `gain`, over six periods.
struct SyntheticTake {
    // A period of 4096 frames lasts about 85 ms at 48 kHz.
    static constexpr int frames = 1 << 12, rate = 48000;
    std::shared_ptr<PlayingPeriod> playing = std::make_shared<PlayingPeriod>();

    SyntheticTake()
    {
        playing->sampleRate = rate;
        // The fixed seed repeats the same noise from run to run. Another standard library may turn
        // it into other values, so no test may depend on particular samples.
        std::mt19937 random(3);
        std::normal_distribution<double> normal(0.0, 0.1);
        for (int i = 0; i < frames; ++i)
            playing->samples.push_back(normal(random));
    }

    std::vector<float> heard(int delay, double gain) const
    {
        // The samples before `delay` stay zero, as nothing has arrived yet. After that the period
        // repeats: with a delay of 200, sample 200 is the first of the period, and so is sample
        // 4296.
        std::vector<float> samples(6 * frames);
        for (int i = delay; i < int(samples.size()); ++i)
            samples[std::size_t(i)] = float(gain * playing->samples[std::size_t((i - delay) % frames)]);
        return samples;
    }
};

// The engine fed in pieces as the input delivers them; its last frame.
std::shared_ptr<const LiveFrame> fed(LiveEngine& engine, std::span<const float> measured,
                                     std::span<const float> loopback = {})
{
    // Pieces of 1000 do not divide a period of 4096, so the period's ends fall inside pieces and
    // the engine has to keep count across calls. Of the 24576 samples, the last piece holds 576.
    for (std::size_t at = 0; at < measured.size(); at += 1000) {
        const std::size_t count = std::min<std::size_t>(1000, measured.size() - at);
        // A loopback that is given must be at least as long as the measured samples, since subspan
        // does not check its range. An empty one is passed on empty in each call.
        engine.process(measured.subspan(at, count), loopback.empty() ? loopback : loopback.subspan(at, count));
    }
    return engine.snapshot(0);
}

} // namespace

// The engine handed the loopback beside the channel measured, in pieces
// as the input delivers them: the response's delay is the difference of
// their arrivals, to the sample; without a loopback, or with one that
// hears nothing, there is none.
void MeasureDialogTest::aLoopbackChannelGivesTheDelayExactly()
{
    const SyntheticTake take;
    // Both channels hear the same noise, 1137 and 37 frames late, so the delay between them is
    // 1100 frames, and 1100 / 48000 s is 22.92 ms.
    const std::vector<float> measured = take.heard(1137, 0.3), loopback = take.heard(37, 1.0), silence(measured.size());
    LiveMeasurementSettings settings;
    settings.playing = take.playing;
    const struct {
        const std::vector<float>* loopback;
        std::optional<std::int64_t> delay;
        QString shown;
    } cases[] = {
        {&loopback, 1100, QStringLiteral("Delay 1100 samples (22.92 ms)")},
        {nullptr, std::nullopt, QString()},
        {&silence, std::nullopt, QStringLiteral("No delay: the loopback channel hears nothing")},
    };
    for (const auto& c : cases) {
        // The engine is told on construction whether a loopback will come, and this has to agree
        // with what is fed to it below.
        LiveEngine engine(SyntheticTake::rate, settings, c.loopback != nullptr);
        const std::shared_ptr<const LiveFrame> frame =
            fed(engine, measured, c.loopback ? std::span<const float>(*c.loopback) : std::span<const float>());
        // The response needs only the measured channel and the known noise, so it must be there in
        // all three cases; only the delay depends on the loopback.
        QVERIFY(!frame->response.empty());
        QCOMPARE(frame->delayFrames, c.delay);
        MeasureDialog dialog;
        dialog.showFrame(frame);
        QCOMPARE(field<QLabel>(dialog, "DelayReadout")->text(), c.shown);
    }
}

// The microphone's gain and phase come out of the live response as out of
// the tool's.
void MeasureDialogTest::theMicrophoneIsTakenOutOfTheResponse()
{
    const SyntheticTake take;
    const std::vector<float> measured = take.heard(200, 0.5);
    LiveMeasurementSettings settings;
    settings.playing = take.playing;
    LiveEngine plain(SyntheticTake::rate, settings);
    // Added after `plain` was built, so only the second engine has it. Both ends of the curve hold
    // 3 dB and 10 degrees, so the same correction is due at each frequency.
    settings.microphone = MicCalibration{{{20.0, 3.0, 10.0}, {24000.0, 3.0, 10.0}}, std::nullopt, std::nullopt};
    LiveEngine corrected(SyntheticTake::rate, settings);
    const std::vector<ResponsePoint> before = fed(plain, measured)->response, after = fed(corrected, measured)->response;
    QVERIFY(!before.empty());
    QCOMPARE(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        QVERIFY(std::abs(after[i].magnitudeDb - (before[i].magnitudeDb - 3.0)) < 1e-9);
        // Phases wrap, so the difference may be a whole turn off: -175 less 10 is -185, which may
        // be given as 175. The remainder by 360 turns that difference of 360 into 0.
        QVERIFY(std::abs(std::remainder(after[i].phaseDegrees - (before[i].phaseDegrees - 10.0), 360.0)) < 1e-9);
    }
}

// An input that hears some other sound (the microphone moved to another
// room's speaker) gives no response rather than a made-up one, says so, and
// gives the response again once the noise is heard.
void MeasureDialogTest::anotherSoundHeardGivesNoResponse()
{
    const SyntheticTake take;
    LiveMeasurementSettings settings;
    settings.playing = take.playing;
    LiveEngine engine(SyntheticTake::rate, settings);
    const std::vector<float> noise = take.heard(200, 0.5);
    // The same engine is used throughout. This first pass shows that the response is found before
    // the other sound replaces it.
    QVERIFY(!fed(engine, noise)->response.empty());
    std::mt19937 random(11);
    // The spread of 0.05 matches the noise as heard, 0.1 times a gain of 0.5, so the engine cannot
    // tell the two apart by level and has to compare the signals themselves.
    std::normal_distribution<float> normal(0.0f, 0.05f);
    std::vector<float> other(noise.size());
    for (float& value : other)
        value = normal(random);
    const std::shared_ptr<const LiveFrame> frame = fed(engine, other);
    QVERIFY(frame->response.empty());
    QVERIFY(!frame->periodStartFrame);
    MeasureDialog dialog;
    dialog.showFrame(frame);
    QCOMPARE(field<QLabel>(dialog, "DelayReadout")->text(),
             QStringLiteral("No response: hears another sound"));
    QVERIFY(!fed(engine, noise)->response.empty());
}

// A Q_OBJECT class declared in a .cpp file needs its moc code included after it, as is done below.
VELORIN_UI_TEST_MAIN(MeasureDialogTest)
#include "MeasureDialogTest.moc"
