// SPDX-License-Identifier: GPL-3.0-or-later
#include "UiTestMain.h"
#include "correction/ParametricFilter.h"
#include "noise/Presets.h"
#include "tests/TestSupport.h"
#include "ui/MeasureDialog.h"
#include "ui/RoomCorrectionView.h"

#include <QImage>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>

using namespace velorin;

// The Measure dialog's room and correction of a response made here: the
// room's figures against the decay the impulse response was made with,
// and every file it saves against what velorin-cli writes of the same
// response given as a file.
class RoomCorrectionTest : public QObject {
    Q_OBJECT
private slots:
    void init() { QSettings().clear(); }
    void theRoomShowsTheDecayItWasMadeWith();
    void aResponseWithoutDecayShowsWhyNot();
    void theFilesAreTheToolsOfTheSameResponse();
    void theFieldsRefitTheShownResponse();
    void aHiddenPageStudiesOnceShown();
};

namespace {

constexpr int rate = 48000;
constexpr double t60Seconds = 0.5;

// Noise whose energy falls 60 dB in t60Seconds from its first sample, over
// a floor 80 dB down: a room's impulse response whose decay is known.
std::shared_ptr<const std::vector<double>> decayingNoise()
{
    std::mt19937 random(5);
    std::normal_distribution<double> normal(0.0, 0.3);
    auto impulse = std::make_shared<std::vector<double>>(std::size_t(1) << 17);
    for (std::size_t i = 0; i < impulse->size(); ++i)
        (*impulse)[i] = normal(random) * (std::exp(-3.0 * std::log(10.0) * double(i) / rate / t60Seconds) + 1e-4);
    return impulse;
}

// A speaker's peak: +6 dB at 1 kHz an octave wide, at 1/48 octave.
std::vector<ResponsePoint> peakedResponse()
{
    const ParametricFilter peak{FilterType::peaking, 1000.0, 6.0, qOfOctaves(1.0, 1000.0, rate)};
    std::vector<ResponsePoint> response;
    for (double hz = 20.0; hz <= 20000.0; hz *= std::pow(2.0, 1.0 / 48.0))
        response.push_back({hz, filtersMagnitudeDb({peak}, {hz}, rate).front()});
    return response;
}

std::shared_ptr<const LiveFrame> frameOf(std::shared_ptr<const std::vector<double>> impulse)
{
    auto frame = std::make_shared<LiveFrame>();
    frame->sampleRate = rate;
    frame->response = peakedResponse();
    frame->impulse = std::move(impulse);
    return frame;
}

RoomCorrectionView* studyOf(MeasureDialog& dialog)
{
    auto* view = dialog.findChild<RoomCorrectionView*>(QStringLiteral("Study"));
    if (view == nullptr)
        qFatal("no room and correction in the dialog");
    return view;
}

// Shows the frame on the room and correction page and waits for its
// study, however long the machine takes.
bool studied(MeasureDialog& dialog, std::shared_ptr<const LiveFrame> frame)
{
    QSignalSpy done(studyOf(dialog), &RoomCorrectionView::studied);
    dialog.show();
    dialog.findChild<QTabWidget*>(QStringLiteral("Views"))->setCurrentIndex(1);
    dialog.showFrame(std::move(frame));
    while (done.isEmpty())
        if (!done.wait(eventGuardTime))
            return false;
    return true;
}

QTableWidget* roomTable(MeasureDialog& dialog) { return dialog.findChild<QTableWidget*>(QStringLiteral("RoomTable")); }

int column(QTableWidget* table, const QString& name)
{
    for (int c = 0; c < table->columnCount(); ++c)
        if (table->horizontalHeaderItem(c)->text() == name)
            return c;
    return -1;
}

// The response as the tool reads it: frequency and dB to every digit.
std::string frdOf(const std::vector<ResponsePoint>& response, const std::string& path)
{
    std::ofstream out(path);
    char line[96];
    for (const ResponsePoint& p : response) {
        std::snprintf(line, sizeof line, "%.17g %.17g\n", p.frequencyHz, p.magnitudeDb);
        out << line;
    }
    return path;
}

int runTool(const QStringList& arguments)
{
    QProcess tool;
    tool.start(VELORIN_CLI, arguments);
    tool.waitForFinished(-1);
    if (tool.exitCode() != 0)
        qWarning("%s", tool.readAllStandardError().constData());
    return tool.exitCode();
}

} // namespace

void RoomCorrectionTest::theRoomShowsTheDecayItWasMadeWith()
{
    MeasureDialog dialog;
    QVERIFY(studied(dialog, frameOf(decayingNoise())));
    QTableWidget* table = roomTable(dialog);
    QCOMPARE(table->rowCount(), 9);
    QCOMPARE(table->verticalHeaderItem(0)->text(), QStringLiteral("63 Hz"));
    QCOMPARE(table->verticalHeaderItem(4)->text(), QStringLiteral("1 kHz"));
    QCOMPARE(table->verticalHeaderItem(8)->text(), QStringLiteral("Whole"));
    const int t20 = column(table, QStringLiteral("T20 s")), t30 = column(table, QStringLiteral("T30 s"));
    QVERIFY(t20 >= 0 && t30 >= 0);
    // A single decay of noise strays by itself, the more the narrower the
    // band: a few per cent from 1 kHz up, less over the whole response.
    for (int row = 4; row < table->rowCount(); ++row)
        for (const int figure : {t20, t30}) {
            const double shown = table->item(row, figure)->text().toDouble();
            const double allowed = row == 8 ? 0.02 : 0.06;
            QVERIFY2(std::abs(shown - t60Seconds) <= allowed * t60Seconds,
                     qPrintable(table->verticalHeaderItem(row)->text() + QStringLiteral(": ") +
                                table->item(row, figure)->text()));
        }
    const QString clarity = table->item(8, column(table, QStringLiteral("C80 dB")))->text();
    // C80 of an exponential decay: 10 lg(e^(13.8 * 0.08 / T60) - 1).
    const double truth = 10.0 * std::log10(std::exp(6.0 * std::log(10.0) * 0.08 / t60Seconds) - 1.0);
    QVERIFY2(std::abs(clarity.toDouble() - truth) < 0.3, qPrintable(clarity));
}

// A cable measured live: the period heard 100 samples late at half its
// level, as the measurement's engine hands it on. Its impulse response is
// one sample, so every figure shows a dash, its tooltip the reason.
void RoomCorrectionTest::aResponseWithoutDecayShowsWhyNot()
{
    std::mt19937 random(8);
    std::normal_distribution<double> normal(0.0, 0.2);
    auto playing = std::make_shared<PlayingPeriod>(PlayingPeriod{std::vector<double>(std::size_t(1) << 16), rate});
    for (double& sample : playing->samples)
        sample = normal(random);
    MeasureDialog dialog;
    LiveMeasurementSettings settings = dialog.measurementSettings();
    settings.playing = playing;
    LiveEngine engine(rate, settings);
    std::vector<float> heard(100, 0.0f);
    for (int repeat = 0; repeat < 3; ++repeat)
        for (const double sample : playing->samples)
            heard.push_back(float(0.5 * sample));
    heard.resize(3 * playing->samples.size());
    engine.process(heard);
    const std::shared_ptr<const LiveFrame> frame = engine.snapshot(0);
    QVERIFY(frame->impulse);
    QCOMPARE(frame->impulse->size(), playing->samples.size());
    const auto loudest = std::max_element(frame->impulse->begin(), frame->impulse->end(),
                                          [](double a, double b) { return std::abs(a) < std::abs(b); });
    QVERIFY(std::abs(*loudest - 0.5) < 1e-3);
    QVERIFY(studied(dialog, frame));
    QTableWidget* table = roomTable(dialog);
    QCOMPARE(table->rowCount(), 9);
    for (int row = 0; row < table->rowCount(); ++row)
        for (int c = 0; c < table->columnCount(); ++c) {
            const QTableWidgetItem* item = table->item(row, c);
            QCOMPARE(item->text(), QStringLiteral("\u2014"));
            QVERIFY(!item->toolTip().isEmpty());
        }
}

void RoomCorrectionTest::theFilesAreTheToolsOfTheSameResponse()
{
    const TempDir folder;
    const auto name = [&](const char* file) { return QString::fromStdString(folder.file(file)); };
    NoiseSettings sound = findPreset("calibration")->settings;
    sound.minutes = 1;
    MeasureDialog dialog(nullptr, {}, {}, [sound] { return sound; });
    QVERIFY(studied(dialog, frameOf(decayingNoise())));
    RoomCorrectionView* view = studyOf(dialog);
    QVERIFY(view->correction().correction);
    QCOMPARE(view->exportApo(name("window.txt")), QString());
    QCOMPARE(view->exportBiquads(name("window-biquads.txt")), QString());
    QCOMPARE(view->exportFir(name("window-fir.wav")), QString());
    QCOMPARE(view->exportPlot(name("window.png")), QString());
    QCOMPARE(view->makeShapedNoise(name("window-shaped.wav")), QString());

    const QString response = QString::fromStdString(frdOf(peakedResponse(), folder.file("response.frd")));
    QCOMPARE(runTool({"correct", "--rate", QString::number(rate), "--apo", name("tool.txt"), "--biquads",
                      name("tool-biquads.txt"), "--fir", name("tool-fir.wav"), "--plot", name("tool.png"), response}),
             0);
    QCOMPARE(runTool({"generate", "--preset", "calibration", "--minutes", "1", "--shape", response, name("tool-shaped.wav")}), 0);
    for (const auto& [window, tool] : {std::pair{"window.txt", "tool.txt"}, std::pair{"window-biquads.txt", "tool-biquads.txt"},
                                       std::pair{"window-fir.wav", "tool-fir.wav"},
                                       std::pair{"window-shaped.wav", "tool-shaped.wav"}}) {
        const std::vector<unsigned char> ours = readBytes(folder.file(window));
        QVERIFY2(!ours.empty(), window);
        QVERIFY2(ours == readBytes(folder.file(tool)), window);
    }
    // The plots differ in their titles, which name what was measured.
    const QImage ours(name("window.png")), tools(name("tool.png"));
    QVERIFY(!ours.isNull());
    QCOMPARE(ours.size(), tools.size());
    // What was exported is the peak's inverse.
    const std::vector<ParametricFilter>& filters = view->correction().correction->filters;
    QCOMPARE(filters.size(), std::size_t(1));
    QVERIFY(std::abs(filters.front().gainDb + 6.0) < 0.2);
    QVERIFY(std::abs(filters.front().frequencyHz / 1000.0 - 1.0) < 0.02);
}

// A band that leaves out the peak: nothing to correct there. A band with
// too few points: the reason, and nothing to export.
void RoomCorrectionTest::theFieldsRefitTheShownResponse()
{
    MeasureDialog dialog;
    QVERIFY(studied(dialog, frameOf(decayingNoise())));
    RoomCorrectionView* view = studyOf(dialog);
    auto* low = dialog.findChild<QSpinBox*>(QStringLiteral("LowBox"));
    auto* high = dialog.findChild<QSpinBox*>(QStringLiteral("HighBox"));
    auto* apo = dialog.findChild<QPushButton*>(QStringLiteral("ExportApoButton"));
    QVERIFY(low && high && apo);
    QVERIFY(apo->isEnabled());
    QSignalSpy done(view, &RoomCorrectionView::studied);
    const auto refitted = [&](QSpinBox* box, int hz) {
        done.clear();
        box->setValue(hz);
        while (done.isEmpty() || view->studying())
            if (!done.wait(eventGuardTime))
                return false;
        return true;
    };
    QVERIFY(refitted(low, 5000));
    QVERIFY(view->correction().correction);
    // The band fitted begins at the first of the response's points in it.
    const double lowest = view->correction().correction->lowHz;
    QVERIFY2(lowest >= 5000.0 && lowest < 5000.0 * std::pow(2.0, 1.0 / 48.0), qPrintable(QString::number(lowest)));
    for (const ParametricFilter& filter : view->correction().correction->filters)
        QVERIFY(std::abs(filter.gainDb) < 0.5);
    QVERIFY(refitted(high, 5100));
    QVERIFY(!view->correction().correction);
    QVERIFY(view->correction().problem.find("8") != std::string::npos);
    QVERIFY(!apo->isEnabled());
}

// While the spectrum is shown, responses wait: the live analyser alone
// costs what it did. The page shown studies the latest.
void RoomCorrectionTest::aHiddenPageStudiesOnceShown()
{
    MeasureDialog dialog;
    dialog.show();
    auto* views = dialog.findChild<QTabWidget*>(QStringLiteral("Views"));
    views->setCurrentIndex(0);
    RoomCorrectionView* view = studyOf(dialog);
    QSignalSpy done(view, &RoomCorrectionView::studied);
    dialog.showFrame(frameOf(decayingNoise()));
    QVERIFY(!view->studying());
    QCOMPARE(done.count(), 0);
    views->setCurrentIndex(1);
    QVERIFY(done.wait(eventGuardTime));
    QVERIFY(view->room().acoustics);
}

VELORIN_UI_TEST_MAIN(RoomCorrectionTest)
#include "RoomCorrectionTest.moc"
