/*
 * Tests the sound options dialog from the outside: each widget is looked up by its object name,
 * changed as a user would change it, and the result is read back from dialog.sound(), the shown
 * texts or the state of the OK button. Field edits take effect at once and are compared directly,
 * while measured figures arrive later through the event loop, so checks that depend on them poll
 * with a timeout. OK stands for the whole path from fields through validation to measurement, and
 * becomes enabled only at its end. No dialog is shared between tests, so they do not depend on
 * each other's order.
 */
#include "UiTestMain.h"
#include "noise/Presets.h"
#include "ui/OptionsDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSet>
#include <QSpinBox>

#include <cmath>

using namespace velorin;

namespace {

// The search covers all descendants and must match both the type and the object name, so renaming
// a widget or changing its class breaks the lookup. qFatal ends the whole run on a miss, which is
// why callers use the result without a null check.
template <typename Field> Field* field(const OptionsDialog& dialog, const char* name)
{
    auto* found = dialog.findChild<Field*>(QLatin1String(name));
    if (!found)
        qFatal("no field %s", name);
    return found;
}

QPushButton* okButton(const OptionsDialog& dialog)
{
    return field<QDialogButtonBox>(dialog, "ButtonBox")->button(QDialogButtonBox::Ok);
}

QString problemsShown(const OptionsDialog& dialog) { return field<QLabel>(dialog, "ProblemsLabel")->text(); }

// A QVERIFY that fails here returns from this helper only; the calling test is marked as failed
// but carries on.
void pickPreset(OptionsDialog& dialog, const std::string& name)
{
    auto* box = field<QComboBox>(dialog, "PresetBox");
    const int index = box->findText(QString::fromStdString(name));
    QVERIFY(index >= 0);
    box->setCurrentIndex(index);
    // Qt emits activated only for a user's choice, not for setCurrentIndex, so the signal is sent
    // by hand to make the pick count as one.
    emit box->activated(index);
}

} // namespace

// QtTest runs the private slots as tests, and a slot ending in _data supplies the rows for the one
// that shares its name.
class OptionsDialogTest : public QObject {
    Q_OBJECT
private slots:
    void presetsFillTheFields();
    void changingAFieldShowsCustom();
    void okOnlyOnceTheSoundIsMeasured();
    void invalidFieldsAreRefusedWithTheirReason_data();
    void invalidFieldsAreRefusedWithTheirReason();
    void clippingIsRefusedWithHowMuchToLowerTheLevel();
    void aLoudnessTheSoundCannotReachIsRefused();
    void switchingWhatTheLevelSetsKeepsTheSound_data();
    void switchingWhatTheLevelSetsKeepsTheSound();
    void restoreClassicResets();
    void summaryNamesPresetFormatAndLevel();
    void everyFieldHasItsOwnAccessLetter();
    void customSaysItIsTheUsersOwn();
    void theLayoutStaysWhileTextsChange();
    void numbersAreWrittenForPeople();
    void aHugePeriodIsMeasuredOnAStandInSaidSo();
};

void OptionsDialogTest::presetsFillTheFields()
{
    NoiseSettings given;
    given.minutes = 3;
    OptionsDialog dialog(given);
    for (const Preset& preset : presets()) {
        pickPreset(dialog, preset.name);
        const NoiseSettings& s = preset.settings;
        // The expected sound is the preset laid over the settings the dialog was opened with, not
        // the bare preset.
        QCOMPARE(dialog.sound(), withPresetSound(preset, given));
        QCOMPARE(field<QComboBox>(dialog, "PresetBox")->currentText(), QString::fromStdString(preset.name));
        QCOMPARE(field<QLabel>(dialog, "PresetDescription")->text(), QString::fromStdString(preset.description));
        QCOMPARE(field<QDoubleSpinBox>(dialog, "ExponentBox")->value(), s.exponent);
        QCOMPARE(field<QDoubleSpinBox>(dialog, "LowCutBox")->value(), s.lowCutHz);
        QCOMPARE(field<QDoubleSpinBox>(dialog, "HighCutBox")->value(), s.highCutHz);
        // Order and period are compared through the item data, whereas the enum boxes below are
        // compared by index. Their items must therefore stay in the order of the enum values.
        QCOMPARE(field<QComboBox>(dialog, "OrderBox")->currentData().toInt(), s.filterOrder);
        QCOMPARE(field<QComboBox>(dialog, "LevelTargetBox")->currentIndex(), static_cast<int>(s.levelTarget));
        QCOMPARE(field<QDoubleSpinBox>(dialog, "LevelBox")->value(), s.levelDb);
        QCOMPARE(field<QCheckBox>(dialog, "CrestCheck")->isChecked(), s.crestDb.has_value());
        QCOMPARE(field<QSpinBox>(dialog, "RateBox")->value(), s.sampleRate);
        QCOMPARE(field<QComboBox>(dialog, "PeriodBox")->currentData().toInt(), s.periodOrder);
        QCOMPARE(field<QSpinBox>(dialog, "ChannelsBox")->value(), s.channels);
        QCOMPARE(field<QComboBox>(dialog, "FormatBox")->currentIndex(), static_cast<int>(s.format));
        QCOMPARE(field<QComboBox>(dialog, "DitherBox")->currentIndex(), static_cast<int>(s.dither));
        QCOMPARE(field<QDoubleSpinBox>(dialog, "FadeInBox")->value(), s.fadeInSeconds);
        QCOMPARE(field<QDoubleSpinBox>(dialog, "FadeOutBox")->value(), s.fadeOutSeconds);
    }
}

void OptionsDialogTest::changingAFieldShowsCustom()
{
    OptionsDialog dialog(findPreset("calibration")->settings);
    auto* preset = field<QComboBox>(dialog, "PresetBox");
    QCOMPARE(preset->currentText(), QString("calibration"));
    field<QSpinBox>(dialog, "RateBox")->setValue(96000);
    QCOMPARE(dialog.sound().sampleRate, 96000);
    QCOMPARE(preset->currentText(), QString("custom"));
    // The name follows from the values, not from whether something was edited: 96000 turns
    // calibration into custom, and going back to 48000 makes it calibration again.
    field<QSpinBox>(dialog, "RateBox")->setValue(48000);
    QCOMPARE(preset->currentText(), QString("calibration"));
    field<QComboBox>(dialog, "ColourBox")->setCurrentIndex(2);
    emit field<QComboBox>(dialog, "ColourBox")->activated(2);
    QCOMPARE(dialog.sound().exponent, 2.0);
    QCOMPARE(preset->currentText(), QString("custom"));
}

void OptionsDialogTest::okOnlyOnceTheSoundIsMeasured()
{
    OptionsDialog dialog(findPreset("speaker-check")->settings);
    // The measurement finishes while this macro runs the event loop, so OK cannot be checked right
    // after construction.
    QTRY_VERIFY_WITH_TIMEOUT(okButton(dialog)->isEnabled(), measuringTime);
    QVERIFY(problemsShown(dialog).isEmpty());
    QVERIFY(field<QLabel>(dialog, "RmsFigure")->text().startsWith("-20.00 dBFS"));
}

void OptionsDialogTest::invalidFieldsAreRefusedWithTheirReason_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<double>("value");
    // Each row changes one field of the default sound. The spin boxes must accept these values,
    // since setValue would otherwise clamp them to the range and no problem would arise. The band
    // edge of 30000 Hz, for instance, lies above 22050 Hz, half the default rate of 44.1 kHz.
    QTest::newRow("sample rate") << "RateBox" << 4000.0;
    QTest::newRow("band edge") << "HighCutBox" << 30000.0;
    QTest::newRow("exponent") << "ExponentBox" << 3.0;
    QTest::newRow("channels") << "ChannelsBox" << 0.0;
    QTest::newRow("level") << "LevelBox" << 6.0;
    QTest::newRow("fades") << "FadeOutBox" << 4000.0;
}

void OptionsDialogTest::invalidFieldsAreRefusedWithTheirReason()
{
    QFETCH(QString, box);
    QFETCH(double, value);
    OptionsDialog dialog{NoiseSettings{}};
    // The rows carry a double for both kinds of box, so the type of the widget found decides
    // whether the value is cast to int.
    if (auto* whole = dialog.findChild<QSpinBox*>(box))
        whole->setValue(static_cast<int>(value));
    else
        field<QDoubleSpinBox>(dialog, qPrintable(box))->setValue(value);
    // The expected messages come from the validation itself, and all of them must be on show.
    // Dropping the first character with mid(1) lets the dialog write it differently, such as with
    // another case.
    const std::vector<SettingProblem> problems = settingProblems(dialog.sound());
    QVERIFY(!problems.empty());
    for (const SettingProblem& problem : problems)
        QVERIFY2(problemsShown(dialog).contains(QString::fromStdString(problem.message).mid(1)),
                 qPrintable(problemsShown(dialog)));
    QVERIFY(!okButton(dialog)->isEnabled());
    // The field at fault is marked, with the reason in its tip; the others are not.
    auto* refused = dialog.findChild<QWidget*>(box);
    QCOMPARE(refused->property("refused").toBool(), true);
    QVERIFY(!refused->toolTip().isEmpty());
    QVERIFY(refused->palette().color(QPalette::Base) != dialog.palette().color(QPalette::Base));
    // No row touches OrderBox, so it serves as the field that must stay unmarked.
    QCOMPARE(field<QComboBox>(dialog, "OrderBox")->property("refused").toBool(), false);
    // Gives the event loop time to deliver anything pending, which must not enable OK after all.
    QTest::qWait(50);
    QVERIFY(!okButton(dialog)->isEnabled());
    // Calling accept() directly bypasses the disabled button, so the dialog itself has to refuse
    // to close as accepted.
    dialog.accept();
    QCOMPARE(dialog.result(), int{QDialog::Rejected});
}

void OptionsDialogTest::clippingIsRefusedWithHowMuchToLowerTheLevel()
{
    OptionsDialog dialog{NoiseSettings{}};
    field<QDoubleSpinBox>(dialog, "LevelBox")->setValue(-1.0);
    // Unlike an invalid field, clipping is known only once the sound has been measured, so the
    // message has to be waited for.
    QTRY_VERIFY_WITH_TIMEOUT(problemsShown(dialog).contains("would clip"), measuringTime);
    QVERIFY(!okButton(dialog)->isEnabled());
    field<QCheckBox>(dialog, "AllowClippingBox")->setChecked(true);
    QTRY_VERIFY_WITH_TIMEOUT(okButton(dialog)->isEnabled(), measuringTime);
}

void OptionsDialogTest::aLoudnessTheSoundCannotReachIsRefused()
{
    NoiseSettings sound;
    sound.levelTarget = LevelTarget::loudness;
    sound.levelDb = -70.0;
    OptionsDialog dialog(sound);
    QTRY_VERIFY_WITH_TIMEOUT(problemsShown(dialog).contains("-70.00 LUFS cannot be set"), measuringTime);
    QVERIFY(!okButton(dialog)->isEnabled());
    // One decibel higher the same sound is accepted, which shows that the refusal hangs on the
    // level and not on the loudness target.
    field<QDoubleSpinBox>(dialog, "LevelBox")->setValue(-69.0);
    QTRY_VERIFY_WITH_TIMEOUT(okButton(dialog)->isEnabled(), measuringTime);
}

void OptionsDialogTest::switchingWhatTheLevelSetsKeepsTheSound_data()
{
    QTest::addColumn<QString>("preset");
    QTest::newRow("classic") << "classic";
    QTest::newRow("sleep, dithered stereo") << "sleep";
    QTest::newRow("ebu-3343, loudness") << "ebu-3343";
}

// The level box is told in the new terms what the sound measures, so the
// figures stay where they were.
void OptionsDialogTest::switchingWhatTheLevelSetsKeepsTheSound()
{
    QFETCH(QString, preset);
    NoiseSettings sound = findPreset(preset.toStdString())->settings;
    // A period of the shortest order keeps the samples to measure few, as every switch below waits
    // for a new measurement.
    sound.periodOrder = shortestPeriodOrder;
    OptionsDialog dialog(sound);
    QTRY_VERIFY_WITH_TIMEOUT(okButton(dialog)->isEnabled(), measuringTime);
    // Reads the number before the first space, so "-20.00 dBFS" gives -20.0. The text is parsed
    // with the default locale.
    const auto figure = [&](const char* name) {
        return QLocale().toDouble(field<QLabel>(dialog, name)->text().section(u' ', 0, 0));
    };
    const double rms = figure("RmsFigure"), peak = figure("PeakFigure");
    auto* target = field<QComboBox>(dialog, "LevelTargetBox");
    auto* level = field<QDoubleSpinBox>(dialog, "LevelBox");
    // The sequence makes the switches 1 to 2, 2 to 0, 0 to 2, 2 to 1 and 1 to 0; a sound that
    // starts at 0 adds 0 to 1, which completes all six. Going round this way would also show
    // rounding errors that add up.
    for (const int index : {1, 2, 0, 2, 1, 0}) {
        target->setCurrentIndex(index);
        QTRY_VERIFY_WITH_TIMEOUT(okButton(dialog)->isEnabled(), measuringTime);
        // The tolerance lets the second decimal move by one step, with 0.001 to spare for
        // floating-point error.
        QVERIFY2(std::abs(figure("RmsFigure") - rms) <= 0.011, qPrintable(target->currentText()));
        QVERIFY2(std::abs(figure("PeakFigure") - peak) <= 0.011, qPrintable(target->currentText()));
        if (index == 1)
            QVERIFY(std::abs(level->value() - peak) <= 0.011);
    }
    auto* reference = field<QComboBox>(dialog, "ReferenceBox");
    const double sine = level->value();
    reference->setCurrentIndex(1);
    // The new reference changes the number in the box at once but not the sound: 3.0103 dB is 10
    // times log10 of 2, so -15.00 would become -18.0103, rounded to -18.01. The RMS figure below
    // must stay put.
    QCOMPARE(level->value(), std::round((sine - 3.0103) * 100) / 100);
    QTRY_VERIFY_WITH_TIMEOUT(okButton(dialog)->isEnabled(), measuringTime);
    QVERIFY(std::abs(figure("RmsFigure") - rms) <= 0.011);
}

void OptionsDialogTest::restoreClassicResets()
{
    NoiseSettings sleep = findPreset("sleep")->settings;
    sleep.minutes = 7;
    OptionsDialog dialog(sleep);
    field<QDialogButtonBox>(dialog, "ButtonBox")->button(QDialogButtonBox::RestoreDefaults)->click();
    // The minutes are expected to survive the reset, so the result is the default sound with the
    // user's own length.
    NoiseSettings classic;
    classic.minutes = 7;
    QCOMPARE(dialog.sound(), classic);
    QCOMPARE(field<QComboBox>(dialog, "PresetBox")->currentText(), QString("classic"));
}

void OptionsDialogTest::summaryNamesPresetFormatAndLevel()
{
    QCOMPARE(soundSummary(NoiseSettings{}), QString("Sound: classic, 16-bit PCM 44.1 kHz mono, -15.0 dBFS RMS"));
    QCOMPARE(soundSummary(findPreset("ebu-3343")->settings), QString("Sound: ebu-3343, 16-bit PCM 44.1 kHz mono, -23.0 LUFS"));
    // Starting from sleep and changing only what the level sets and its value is enough to lose
    // the preset's name, while rate and channels still show.
    NoiseSettings custom = findPreset("sleep")->settings;
    custom.levelTarget = LevelTarget::peak;
    custom.levelDb = -3.0;
    QCOMPARE(soundSummary(custom), QString("Sound: custom, 16-bit PCM 48 kHz stereo, -3.0 dBFS peak"));
}

void OptionsDialogTest::everyFieldHasItsOwnAccessLetter()
{
    OptionsDialog dialog{NoiseSettings{}};
    QStringList texts;
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
        // A letter in a label works only by moving the focus to its buddy, so labels that merely
        // show text are left out.
        if (label->buddy())
            texts.append(label->text());
    }
    for (const QAbstractButton* button : dialog.findChildren<QAbstractButton*>()) {
        // Check boxes and other buttons must have a letter, but push buttons count only if they
        // already carry one.
        if (!qobject_cast<const QPushButton*>(button) || button->text().contains(u'&'))
            texts.append(button->text());
    }
    QSet<QChar> letters;
    for (const QString& text : texts) {
        const qsizetype amp = text.indexOf(u'&');
        // The second condition keeps text[amp + 1] within the string when the ampersand comes
        // last.
        QVERIFY2(amp >= 0 && amp + 1 < text.size(), qPrintable(text));
        const QChar letter = text[amp + 1].toLower();
        // Letters are compared in lower case, so "&Rate" and "c&rest" would clash on r.
        QVERIFY2(!letters.contains(letter), qPrintable(text));
        letters.insert(letter);
    }
    // Without a minimum the test would also pass if the searches above found next to nothing.
    QVERIFY(letters.size() >= 20);
}

void OptionsDialogTest::customSaysItIsTheUsersOwn()
{
    OptionsDialog dialog(findPreset("calibration")->settings);
    pickPreset(dialog, "custom");
    QCOMPARE(field<QComboBox>(dialog, "PresetBox")->currentText(), QString("custom"));
    QCOMPARE(field<QLabel>(dialog, "PresetDescription")->text(), QString("your own settings"));
    // Choosing custom changes the name and description only; the values still equal calibration,
    // yet the name is not turned back.
    QCOMPARE(dialog.sound(), findPreset("calibration")->settings);
    pickPreset(dialog, "sleep");
    QCOMPARE(field<QLabel>(dialog, "PresetDescription")->text(),
             QString::fromStdString(findPreset("sleep")->description));
}

// Descriptions of two lines and refusals come and go; the dialog and its
// buttons stay where they are.
void OptionsDialogTest::theLayoutStaysWhileTextsChange()
{
    OptionsDialog dialog{NoiseSettings{}};
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog, eventGuardTime));
    // Sizes and positions are taken after the window is exposed, when the first layout has been
    // done.
    const QSize size = dialog.size();
    const QPoint ok = okButton(dialog)->mapTo(&dialog, QPoint(0, 0));
    const QPoint levelBox = field<QDoubleSpinBox>(dialog, "LevelBox")->mapTo(&dialog, QPoint(0, 0));
    for (const Preset& preset : presets()) {
        pickPreset(dialog, preset.name);
        // Changed texts post their layout requests to the event loop, so a comparison without this
        // wait could see the old geometry.
        QTest::qWait(10);
        QCOMPARE(dialog.size(), size);
        QCOMPARE(okButton(dialog)->mapTo(&dialog, QPoint(0, 0)), ok);
    }
    pickPreset(dialog, "classic");
    // Two fields are made invalid together, so the problems label has more than one reason to
    // show.
    field<QSpinBox>(dialog, "RateBox")->setValue(4000);
    field<QDoubleSpinBox>(dialog, "ExponentBox")->setValue(3.0);
    QTest::qWait(10);
    QVERIFY(!problemsShown(dialog).isEmpty());
    QCOMPARE(dialog.size(), size);
    QCOMPARE(okButton(dialog)->mapTo(&dialog, QPoint(0, 0)), ok);
    QCOMPARE(field<QDoubleSpinBox>(dialog, "LevelBox")->mapTo(&dialog, QPoint(0, 0)), levelBox);
    // Picking a preset overwrites both bad values, which clears the problems and must not move
    // anything either.
    pickPreset(dialog, "classic");
    QTest::qWait(10);
    QVERIFY(problemsShown(dialog).isEmpty());
    QCOMPARE(dialog.size(), size);
    QCOMPARE(field<QDoubleSpinBox>(dialog, "LevelBox")->mapTo(&dialog, QPoint(0, 0)), levelBox);
}

void OptionsDialogTest::numbersAreWrittenForPeople()
{
    // Figures filled in by hand are enough here, as clipProblem takes them without a dialog or a
    // measurement.
    PeriodFigures figures;
    figures.clippedSamples = 9506552;
    figures.levelCutDb = 3.15;
    QCOMPARE(clipProblem(figures),
             QString("9,506,552 samples would clip: lower the level by at least 3.15 dB, or allow clipping."));
    OptionsDialog dialog{NoiseSettings{}};
    // Rounding to the nearest hundredth would give 606.32 s, which is over the limit and would be
    // refused again if typed in.
    field<QDoubleSpinBox>(dialog, "FadeOutBox")->setValue(4000.0);
    // The longest the fades may last, 606.3194 s, rounded down.
    QVERIFY2(problemsShown(dialog).contains("(606.31 s)"), qPrintable(problemsShown(dialog)));
}

void OptionsDialogTest::aHugePeriodIsMeasuredOnAStandInSaidSo()
{
    NoiseSettings huge;
    huge.channels = 8;
    huge.periodOrder = 25;
    OptionsDialog dialog(huge);
    // A whole preview's worth of samples: minutes on a busy sanitizer build.
    QTRY_VERIFY_WITH_TIMEOUT(okButton(dialog)->isEnabled(), 10 * measuringTime);
    QVERIFY2(field<QLabel>(dialog, "RmsFigure")->text().contains("measured on 2,097,152 of the period's 33,554,432 samples"),
             qPrintable(field<QLabel>(dialog, "RmsFigure")->text()));
}

// The .moc file is included below because the Q_OBJECT class is declared in this source file; it
// has to come after the class, whose full definition the generated code needs.
VELORIN_UI_TEST_MAIN(OptionsDialogTest)
#include "OptionsDialogTest.moc"
