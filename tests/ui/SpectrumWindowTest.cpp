/*
 * Drives the spectrum window from outside: gives it noise settings or a sound file, waits for the
 * background measurement to end, then looks at the analysis, the footer text and the drawn
 * picture. A new window is made for each test, so no result carries over. Since measuring goes on
 * after the request returns, the analysis may be read only once the wait has succeeded. The axis
 * labels are tested apart from this, through the function that lays them out.
 */
#include "UiTestMain.h"
#include "ui/PreviewPeriod.h"
#include "plot/SpectrumPlot.h"
#include "ui/SpectrumWindow.h"

#include <QSignalSpy>

#include <QImage>
#include <QLabel>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

using namespace velorin;

class SpectrumWindowTest : public QObject {
    Q_OBJECT
private slots:
    void init() { window_ = std::make_unique<SpectrumWindow>(); }
    void cleanup() { window_.reset(); }

    void showsTheSettingsPeriodAndRedrawsWhenTheyChange();
    void refusesAFileItCannotMeasure();
    void measuresAwayFromTheWindowsThread();
    void aHugePeriodIsPreviewedOnAStandInSaidSo();
    void frequencyLabelsNeverTouch();
    void aToneIsCalledATone();

private:
    // However long the machine takes: a sanitizer build on a busy one takes minutes.
    bool waitUntilShown() const
    {
        return QTest::qWaitFor([this] { return !window_->measuring(); }, 10 * measuringTime);
    }
    // Takes the first label found in the window to be the footer.
    QString footer() const { return window_->findChild<QLabel*>()->text(); }

    std::unique_ptr<SpectrumWindow> window_;
};

void SpectrumWindowTest::showsTheSettingsPeriodAndRedrawsWhenTheyChange()
{
    NoiseSettings settings;
    // An order of 16 means a period of 2^16 = 65,536 samples, the number expected below, and keeps
    // the measurement short.
    settings.periodOrder = 16;
    window_->show();
    window_->showSettings(settings);
    QVERIFY(waitUntilShown());
    QVERIFY(window_->analysis().has_value());
    QCOMPARE(window_->analysis()->perChannel.front().colour, std::string("pink"));
    QCOMPARE(window_->analysis()->perChannel.front().periodSamples, std::optional<std::int64_t>(65536));
    const QImage pink = window_->grab().toImage();

    // Only the exponent changes, so a different colour name and picture must come from measuring
    // and drawing again.
    settings.exponent = 2.0;
    window_->showSettings(settings);
    QVERIFY(waitUntilShown());
    QCOMPARE(window_->analysis()->perChannel.front().colour, std::string("brown"));
    QVERIFY(window_->grab().toImage() != pink);
}

void SpectrumWindowTest::refusesAFileItCannotMeasure()
{
    NoiseSettings settings;
    settings.periodOrder = 16;
    window_->showSettings(settings);
    QVERIFY(waitUntilShown());
    const QImage plot = window_->grab().toImage();
    // The folder is new and empty, so the file named next cannot exist.
    const QTemporaryDir dir;
    window_->showFile(dir.filePath("missing.wav"));
    QVERIFY(waitUntilShown());
    QVERIFY(!window_->analysis().has_value());
    QVERIFY(footer().contains("missing.wav"));
    // The plot and title of what was shown before go with it.
    QVERIFY(window_->grab().toImage() != plot);
}

// A request must return while its measurement is still running, and a second request made
// meanwhile must replace the first.
void SpectrumWindowTest::measuresAwayFromTheWindowsThread()
{
    QSignalSpy shown(window_.get(), &SpectrumWindow::shown);
    NoiseSettings settings;
    // 2^20 = 1,048,576 samples, long enough for the measurement to be still under way when the
    // next lines look.
    settings.periodOrder = 20;
    window_->showSettings(settings);
    // Returns before the period is made, saying what it does.
    QVERIFY(window_->measuring());
    QCOMPARE(shown.count(), 0);
    QVERIFY(footer().contains("Measuring"));
    settings.exponent = 0.0;
    window_->showSettings(settings);
    QVERIFY(waitUntilShown());
    QCOMPARE(window_->analysis()->perChannel.front().colour, std::string("white"));
    // Two requests but one signal: the replaced pink measurement is never announced, only the
    // white one.
    QCOMPARE(shown.count(), 1);
}

void SpectrumWindowTest::aHugePeriodIsPreviewedOnAStandInSaidSo()
{
    NoiseSettings settings;
    settings.channels = 8;
    settings.periodOrder = 25;
    QCOMPARE(previewPeriodOf(settings).standIn, true);
    QCOMPARE(periodFrames(previewPeriodOf(settings).settings) * 8, mostPreviewSamples);
    // The window's own limit at a size quick to make: 2^16 frames of 8 channels.
    window_->setMostPreviewSamples(std::int64_t(1) << 19);
    settings.periodOrder = 16;
    window_->showSettings(settings);
    QVERIFY(waitUntilShown());
    QVERIFY(!footer().contains("stand-in"));
    // 2^25 = 33,554,432 frames are now too many; 2^19 / 8 = 65,536 are measured instead, and the
    // footer must give both numbers.
    settings.periodOrder = 25;
    window_->showSettings(settings);
    QVERIFY(waitUntilShown());
    QVERIFY2(footer().contains("stand-in period of 65,536 samples, as the 33,554,432-sample period"),
             qPrintable(footer()));
    QCOMPARE(window_->analysis()->perChannel.front().periodSamples, std::optional<std::int64_t>(65536));
}

// A small window once gave "50 Hz100 Hz200 Hz".
void SpectrumWindowTest::frequencyLabelsNeverTouch()
{
    const QFontMetricsF metrics(window_->font());
    for (const double width : {150.0, 300.0, 600.0, 1200.0}) {
        const QRectF plot(40, 20, width, 200);
        const std::vector<AxisLabel> labels = frequencyAxisLabels(plot, 10.0, 22000.0, metrics);
        QVERIFY(!labels.empty());
        // Neighbours must be at least one average character apart, so labels that merely avoid
        // overlapping would fail too. Starting at 1 gives each label a left neighbour.
        for (std::size_t i = 1; i < labels.size(); ++i)
            QVERIFY2(labels[i - 1].box.right() + metrics.averageCharWidth() <= labels[i].box.left(),
                     qPrintable(labels[i - 1].text + " touches " + labels[i].text));
        if (width >= 600.0)
            QCOMPARE(labels.size(), std::size_t(11)); // 10, 20, 50 Hz … 10, 20 kHz
        // Labels may be dropped for lack of room, but these three must survive even at a width of
        // 150.
        const auto decade = std::count_if(labels.begin(), labels.end(), [](const AxisLabel& label) {
            return label.text == "100 Hz" || label.text == "1 kHz" || label.text == "10 kHz";
        });
        QCOMPARE(decade, 3);
    }
}

// A sine once read "white, 0.06 dB/octave, flat within 106.69 dB".
void SpectrumWindowTest::aToneIsCalledATone()
{
    // The shell returns nonzero when it finds no sox, and the test is then skipped rather than
    // failed.
    if (std::system("command -v sox >/dev/null 2>&1") != 0)
        QSKIP("sox (Debian sox) is not installed");
    const QTemporaryDir dir;
    const QString path = dir.filePath("sine.wav");
    // Makes three seconds of a 1 kHz sine at half of full scale, as 16-bit mono, with no input
    // file.
    const QString command = "sox -n -r 44100 -b 16 -c 1 '" + path + "' synth 3 sine 1000 vol 0.5";
    QCOMPARE(std::system(command.toLocal8Bit().constData()), 0);
    window_->showFile(path);
    QVERIFY(waitUntilShown());
    QVERIFY(window_->analysis().has_value());
    const QString verdict = QString::fromStdString(window_->analysis()->verdict);
    QVERIFY2(verdict.startsWith("a tone: 1 kHz"), qPrintable(verdict));
    // Words that describe noise must not appear anywhere in the verdict, not just be missing from
    // its start.
    for (const char* colour : {"white", "pink", "violet", "flat within"})
        QVERIFY2(!verdict.contains(colour), qPrintable(verdict));
}

VELORIN_UI_TEST_MAIN(SpectrumWindowTest)
#include "SpectrumWindowTest.moc"
