#include "UiTestMain.h"
#include "noise/Presets.h"
#include "ui/FormScaling.h"
#include "ui/PlatformFonts.h"
#include "ui/SoundStore.h"
#include "ui/UpDown.h"

#include <QFontInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QSettings>
#include <QToolButton>
#include <QToolTip>

#include <utility>

class UiRulesTest : public QObject {
    Q_OBJECT
private slots:
    void positionRule_data();
    void positionRule();
    void arrowsWriteGroupedNumbersAndStopAtTheEnds();
    void arrowKeysInTheEditStep();
    void titleRule_data();
    void titleRule();
    void keptSoundComesBackExactly();
    void unusableKeptSoundGivesClassic_data();
    void unusableKeptSoundGivesClassic();
    void platformFontsOfMissingFamiliesTakeTheFormsFamily();
    void platformFontsOfPresentFamiliesAreKept();
};

namespace {

struct JoinedUpDown {
    JoinedUpDown()
    {
        upDown.setMin(1);
        upDown.setMax(1000);
        upDown.setPosition(10);
        upDown.setAssociate(&edit);
    }
    QWidget parent;
    QLineEdit edit{&parent};
    UpDown upDown{&parent};
};

} // namespace

void UiRulesTest::positionRule_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("position");
    QTest::newRow("whole number") << "10" << 10;
    QTest::newRow("lowest") << "1" << 1;
    QTest::newRow("group separator") << "1,000" << 1000;
    QTest::newRow("leading zero") << "0042" << 42;
    QTest::newRow("fraction") << "12.5" << 7;
    QTest::newRow("empty") << "" << 7;
    QTest::newRow("zero") << "0" << 7;
    QTest::newRow("above range") << "1001" << 7;
    QTest::newRow("sign") << "-5" << 7;
    QTest::newRow("letters") << "abc" << 7;
    QTest::newRow("too long for int") << "99999999999" << 7;
}

void UiRulesTest::positionRule()
{
    QFETCH(QString, text);
    QFETCH(int, position);
    JoinedUpDown joined;
    QCOMPARE(joined.edit.text(), QString("10"));
    joined.edit.setText("7");
    QCOMPARE(joined.upDown.Position(), 7);
    joined.edit.setText(text);
    QCOMPARE(joined.upDown.Position(), position);
    QCOMPARE(joined.edit.text(), text);
}

void UiRulesTest::arrowsWriteGroupedNumbersAndStopAtTheEnds()
{
    JoinedUpDown joined;
    auto* up = joined.upDown.findChildren<QToolButton*>().at(0);
    auto* down = joined.upDown.findChildren<QToolButton*>().at(1);
    joined.edit.setText("999");
    up->click();
    QCOMPARE(joined.edit.text(), QString("1,000"));
    up->click();
    QCOMPARE(joined.edit.text(), QString("1,000"));
    QCOMPARE(joined.upDown.Position(), 1000);
    joined.edit.setText("2");
    down->click();
    down->click();
    QCOMPARE(joined.edit.text(), QString("1"));
    QCOMPARE(joined.upDown.Position(), 1);
    joined.edit.setText("abc");
    up->click();
    QCOMPARE(joined.edit.text(), QString("2"));
}

void UiRulesTest::arrowKeysInTheEditStep()
{
    JoinedUpDown joined;
    QTest::keyClick(&joined.edit, Qt::Key_Up);
    QTest::keyClick(&joined.edit, Qt::Key_Up);
    QTest::keyClick(&joined.edit, Qt::Key_Down);
    QCOMPARE(joined.edit.text(), QString("11"));
}

void UiRulesTest::titleRule_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("title");
    QTest::newRow("linux") << "/usr/bin/velorin" << "Velorin";
    QTest::newRow("windows") << "Velorin.exe" << "Velorin";
    QTest::newRow("upper case") << "VELORIN.EXE" << "Velorin";
    QTest::newRow("first dot") << "/opt/my.app.exe" << "My";
}

void UiRulesTest::titleRule()
{
    QFETCH(QString, executable);
    QFETCH(QString, title);
    QCOMPARE(applicationTitle(executable), title);
}

// Every setting changed from the default, fractions that do not end in
// decimal included, so that the store must keep them to the last bit.
void UiRulesTest::keptSoundComesBackExactly()
{
    using namespace velorin;
    NoiseSettings sound;
    sound.exponent = -0.7;
    sound.magnitudes = Magnitudes::exact;
    sound.lowCutHz = 100.0 / 3.0;
    sound.highCutHz = 15000.0;
    sound.filterOrder = 8;
    sound.notchHz = 1000.0;
    sound.notchOctaves = 1.0 / 3.0;
    sound.levelTarget = LevelTarget::peak;
    sound.levelDb = -3.25;
    sound.levelReference = LevelReference::square;
    sound.allowClipping = true;
    sound.crestDb = 11.5;
    sound.sampleRate = 96000;
    sound.periodOrder = 21;
    sound.periodSeconds = 12.5;
    sound.channels = 6;
    sound.correlation = 0.3;
    sound.format = SampleFormat::float32;
    sound.seed = 18446744073709551615u;
    sound.fadeInSeconds = 0.1;
    sound.fadeOutSeconds = 2.0;
    for (const NoiseSettings& kept : {sound, findPreset("sleep")->settings, NoiseSettings{}}) {
        {
            QSettings store;
            storeSound(store, findPreset("st2095")->settings);
            storeSound(store, kept);
        }
        QCOMPARE(loadSound(QSettings()), kept);
    }
    QSettings().clear();
}

void UiRulesTest::unusableKeptSoundGivesClassic_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("out of range") << "sampleRate" << "4000";
    QTest::newRow("not a number") << "levelDb" << "loud";
    QTest::newRow("unknown name") << "format" << "pcm12";
    QTest::newRow("not a switch") << "allowClipping" << "maybe";
    QTest::newRow("negative seed") << "seed" << "-1";
}

void UiRulesTest::unusableKeptSoundGivesClassic()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QSettings store;
    storeSound(store, velorin::findPreset("calibration")->settings);
    store.setValue("sound/" + key, value);
    const velorin::NoiseSettings loaded = loadSound(store);
    store.clear();
    QCOMPARE(loaded, velorin::NoiseSettings{});
}

namespace {

// A font as Wine's theme gives it where Windows' fonts are missing: a family
// this machine lacks, which falls back to a serif face.
QFont missingFamilyFont(qreal pointSize)
{
    QFont font(QStringLiteral("Velorin Missing Family"));
    font.setStyleHint(QFont::Serif);
    font.setPointSizeF(pointSize);
    font.setWeight(QFont::DemiBold);
    font.setItalic(true);
    return font;
}

// The application's fonts as the test found them, given back when it ends;
// setting the application's font forgets those of the classes.
struct KeptApplicationFont {
    ~KeptApplicationFont() { QApplication::setFont(font); }
    const QFont font = QApplication::font();
};

} // namespace

// Wine names a Windows family for tooltips, message boxes and the
// application; where the machine draws it in a serif face instead, the
// forms' sans family is used, at the platform's size, weight and slant, down
// to the widgets that show them.
void UiRulesTest::platformFontsOfMissingFamiliesTakeTheFormsFamily()
{
    const QString fallback = QFontInfo(missingFamilyFont(9)).family();
    if (formFamilies().contains(fallback, Qt::CaseInsensitive))
        QSKIP("this machine has no serif face to fall back to");
    const KeptApplicationFont kept;
    QApplication::setFont(missingFamilyFont(8));
    QApplication::setFont(missingFamilyFont(9), "QTipLabel");
    QApplication::setFont(missingFamilyFont(10), "QMessageBox");
    replaceMissingPlatformFonts();
    // A widget takes its class's font when it is polished, before it shows.
    QMessageBox box;
    box.ensurePolished();
    for (const auto& [font, pointSize] : {std::pair{QApplication::font(), 8.0}, {QToolTip::font(), 9.0},
                                          {box.font(), 10.0}, {QApplication::font("QMenu"), 8.0}}) {
        QCOMPARE(font.family(), availableFamily());
        QCOMPARE(QFontInfo(font).family(), availableFamily());
        QCOMPARE(font.pointSizeF(), pointSize);
        QCOMPARE(font.weight(), QFont::DemiBold);
        QVERIFY(font.italic());
    }
}

// Fonts the machine draws in the family they name, as on Windows, or in one
// of the forms' families, as Wine with its own Tahoma, are left as they are,
// even when the application's font is replaced.
void UiRulesTest::platformFontsOfPresentFamiliesAreKept()
{
    const KeptApplicationFont kept;
    QFont present(availableFamily());
    present.setPointSizeF(11);
    QFont standingForASansFamily(QStringLiteral("Velorin Missing Family"));
    standingForASansFamily.setFamilies({QStringLiteral("Velorin Missing Family"), availableFamily()});
    QApplication::setFont(missingFamilyFont(8));
    QApplication::setFont(present, "QMessageBox");
    QApplication::setFont(standingForASansFamily, "QTipLabel");
    replaceMissingPlatformFonts();
    QCOMPARE(QApplication::font("QMessageBox"), present);
    QCOMPARE(QApplication::font("QTipLabel"), standingForASansFamily);
}

VELORIN_UI_TEST_MAIN(UiRulesTest)
#include "UiRulesTest.moc"
