/*
 * Measures through a real sound server and checks what comes back against known answers: a
 * filter's calculated response and a sine of known level. initTestCase builds the chain once for
 * both tests, or writes down in problem_ why it cannot, in which case they skip. What is played to
 * measure_eq reaches measure_in through the equaliser, and what is played to measure_out reaches
 * it unchanged, so the choice of sink decides whether the filter is heard. Each test sets the
 * window's boxes, starts, waits in the event loop for a result and stops with the same call.
 */
#include "UiTestMain.h"

#include "PulseServer.h"
#include "measure/Biquad.h"

#include "ui/MeasureWindow.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <cmath>
#include <filesystem>

using namespace velorin;

// Sound > Measure… on a private sound server: a float null sink, its
// monitor made an input, and a LADSPA equaliser between, as the tool's
// measuring tests have them.
class MeasureWindowTest : public QObject {
    Q_OBJECT

private:
    // Empty as long as the chain is usable; otherwise the reason that the tests give when they
    // skip.
    std::string problem_;
    TempDir dir_;

    // The output is thrown away, so the exit status alone tells whether the command worked.
    static bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

    // A failed check leaves only this helper. The test is marked as failed, but its next line
    // still runs.
    static void choose(QComboBox* box, const QString& name)
    {
        const int index = box->findData(name);
        QVERIFY2(index >= 0, qPrintable(name));
        box->setCurrentIndex(index);
    }

    // QSKIP would end in a bare return, which a function returning bool cannot have, so qSkip is
    // called directly. It does not leave the test: the caller must return when this gives true.
    bool skipWithoutChain()
    {
        if (problem_.empty())
            return false;
        QTest::qSkip(problem_.c_str(), __FILE__, __LINE__);
        return true;
    }

private slots:
    void initTestCase()
    {
        if (!pulseServer().available()) {
            problem_ = "no sound server: " + pulseServer().reason();
            return;
        }
        if (!std::filesystem::exists("/usr/lib/ladspa/single_para_1203.so") || !programOnPath("pactl") ||
            !programOnPath("paplay") || !programOnPath("sox")) {
            problem_ = "no measuring chain: swh-plugins, pulseaudio-utils or sox is not installed";
            return;
        }
        const std::string rate = std::to_string(nullSinkRate);
        // The order matters: the other two modules name measure_out or its monitor as their
        // master, so the null sink has to exist first. The equaliser's control values 6,1000,1 are
        // the gain, frequency and width given to Biquad::peaking below, and the two must be
        // changed together.
        for (const std::string& module :
             {"module-null-sink sink_name=measure_out format=float32le rate=" + rate + " channels=1",
              std::string("module-remap-source master=measure_out.monitor source_name=measure_in"),
              std::string("module-ladspa-sink sink_name=measure_eq sink_master=measure_out plugin=single_para_1203 "
                          "label=singlePara control=6,1000,1")})
            if (!run("pactl load-module " + module))
                problem_ = "the sound server refused " + module;
    }

    void transferFunctionOfTheEqualiser()
    {
        if (skipWithoutChain())
            return;
        MeasureWindow window;
        window.show();
        choose(window.inputBox(), QStringLiteral("measure_in"));
        choose(window.outputBox(), QStringLiteral("measure_eq"));
        // The boxes are set by position here, so adding or moving an item in one of them changes
        // what this test measures.
        window.modeBox()->setCurrentIndex(1);
        window.resolutionBox()->setCurrentIndex(6);
        NoiseSettings sound;
        sound.periodOrder = 16;
        // Float samples match the null sink's own format, so the noise is not rounded to integers
        // on its way.
        sound.format = SampleFormat::float32;
        window.setSound(sound);
        window.startOrStop();
        QTRY_VERIFY_WITH_TIMEOUT(window.lastMeasurement().has_value(), measuringTime);
        // The same call that started the measurement stops it; the last result stays readable
        // afterwards.
        window.startOrStop();
        const Biquad eq = Biquad::peaking(1000.0, 6.0, 1.0, nullSinkRate);
        double largest = 0.0;
        for (const ResponsePoint& point : window.lastMeasurement()->response)
            if (point.frequencyHz >= 50.0 && point.frequencyHz <= 15000.0)
                largest = std::max(largest, std::abs(point.magnitudeDb - eq.magnitudeDb(point.frequencyHz, nullSinkRate)));
        // The largest difference between 50 Hz and 15 kHz counts, not the mean. At 1 kHz, where
        // the filter gives 6 dB, the measured value must lie between 5.5 and 6.5.
        QVERIFY2(largest < 0.5, qPrintable(QString::number(largest)));
        QVERIFY(!window.view()->picture().traces.empty());
        const std::string picture = dir_.file("response.png");
        window.exportPicture(QString::fromStdString(picture));
        QVERIFY(std::filesystem::file_size(picture) > 1000);
    }

    void analyserReadsASineAtItsLevel()
    {
        if (skipWithoutChain())
            return;
        // Eight seconds, so the sine is still playing when the view is taken after a wait of four.
        const std::string sine = dir_.file("sine.wav");
        // A 1 kHz sine of amplitude 0.1: -20 dBFS.
        QVERIFY(run("sox -n -r " + std::to_string(nullSinkRate) + " -c 1 -e floating-point -b 32 " + sine +
                    " synth 8 sine 1000 vol 0.1"));
        MeasureWindow window;
        window.show();
        choose(window.inputBox(), QStringLiteral("measure_in"));
        window.modeBox()->setCurrentIndex(0);
        window.resolutionBox()->setCurrentIndex(2);
        window.averagingBox()->setCurrentIndex(1);
        window.startOrStop();
        QTRY_VERIFY_WITH_TIMEOUT(window.lastView().has_value(), measuringTime);
        const std::string log = dir_.file("levels.csv");
        window.startLevelLog(QString::fromStdString(log));
        // Played straight to measure_out: through measure_eq the 1 kHz sine would come back 6 dB
        // louder. The log is already open, so it covers the start of the sound.
        ChildProcess player({"paplay", "--device=measure_out", sine}, dir_.file("paplay.out"), dir_.file("paplay.err"));
        QTest::qWait(4000);
        // Copied while the sine still plays, before stopping.
        const AnalyserView view = *window.lastView();
        window.finishLevelLog();
        window.startOrStop();
        QVERIFY(window.spectrogram()->rowCount() > 30);
        const std::string logged = PulseServer::contentsOf(log);
        QVERIFY2(logged.starts_with("seconds,Z_fast_dbfs,Z_slow_dbfs,Z_leq_dbfs,Z_max_dbfs,A_fast_dbfs"), logged.c_str());
        // Four newlines are the header and at least three rows.
        QVERIFY2(std::count(logged.begin(), logged.end(), '\n') >= 4, logged.c_str());
        QVERIFY2(logged.find(",-20.0,") != std::string::npos, logged.c_str());
        // An amplitude of 0.1 has a mean square of 0.005, which is -23.01 dB against 1. The
        // expected -20 shows that a full-scale sine, with a mean square of 0.5, counts as 0 dBFS.
        const double fast = dbfsOfMeanSquare(view.levels[0].fast);
        QVERIFY2(std::abs(fast + 20.0) < 0.1, qPrintable(QString::number(fast)));
        std::size_t band = 0;
        for (std::size_t p = 0; p < view.frequenciesHz.size(); ++p)
            if (std::abs(view.frequenciesHz[p] - 1000.0) < 1.0)
                band = p;
        QVERIFY2(std::abs(view.averageDb[band] + 20.0) < 0.1, qPrintable(QString::number(view.averageDb[band])));
        QVERIFY(window.levelsLabel()->text().contains(QStringLiteral("Leq")));
        QCOMPARE(view.clippedSamples, 0);
    }

    void cleanupTestCase() { stopPulseServer(); }
};

VELORIN_UI_TEST_MAIN(MeasureWindowTest)
#include "MeasureWindowTest.moc"
