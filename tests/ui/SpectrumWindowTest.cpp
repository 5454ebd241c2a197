#include "UiTestMain.h"
#include "ui/SpectrumWindow.h"

#include <QImage>
#include <QLabel>
#include <QTemporaryDir>

#include <memory>

using namespace velorin;

class SpectrumWindowTest : public QObject {
    Q_OBJECT
private slots:
    void init() { window_ = std::make_unique<SpectrumWindow>(); }
    void cleanup() { window_.reset(); }

    void showsTheSettingsPeriodAndRedrawsWhenTheyChange();
    void refusesAFileItCannotMeasure();

private:
    std::unique_ptr<SpectrumWindow> window_;
};

void SpectrumWindowTest::showsTheSettingsPeriodAndRedrawsWhenTheyChange()
{
    NoiseSettings settings;
    settings.periodOrder = 16;
    window_->show();
    window_->showSettings(settings);
    QVERIFY(window_->analysis().has_value());
    QCOMPARE(window_->analysis()->perChannel.front().colour, std::string("pink"));
    QCOMPARE(window_->analysis()->perChannel.front().periodSamples, std::optional<std::int64_t>(65536));
    const QImage pink = window_->grab().toImage();

    settings.exponent = 2.0;
    window_->showSettings(settings);
    QCOMPARE(window_->analysis()->perChannel.front().colour, std::string("brown"));
    QVERIFY(window_->grab().toImage() != pink);
}

void SpectrumWindowTest::refusesAFileItCannotMeasure()
{
    const QTemporaryDir dir;
    QVERIFY(!window_->showFile(dir.filePath("missing.wav")));
    QVERIFY(!window_->analysis().has_value());
    QVERIFY(window_->findChild<QLabel*>()->text().contains("missing.wav"));
}

VELORIN_UI_TEST_MAIN(SpectrumWindowTest)
#include "SpectrumWindowTest.moc"
