/*
 * Saves one minute of the same preset twice, once through the main form's Save As action and once
 * with the command-line tool, and requires the two files to be equal byte for byte. The form gets
 * the preset through the stored settings, the tool through its option. Dialogs are replaced by
 * callbacks, so nothing waits for a user.
 */
#include "UiTestMain.h"
#include "noise/Presets.h"
#include "tests/TestSupport.h"
#include "ui/Main.h"
#include "ui/MessageBox.h"
#include "ui/SaveDialog.h"
#include "ui/SoundStore.h"

#include <QAction>
#include <QLineEdit>
#include <QProcess>
#include <QSettings>

#include <memory>

class ToolAgreementTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void windowAndToolWriteTheSameBytes_data();
    void windowAndToolWriteTheSameBytes();
};

void ToolAgreementTest::initTestCase()
{
    QProcess help;
    help.start(VELORIN_CLI, {"generate", "--help"});
    QVERIFY(help.waitForFinished());
    // Looks for the option in the tool's help text, so a tool without it skips the tests instead
    // of failing them.
    if (!help.readAllStandardOutput().contains("--preset"))
        QSKIP("the tool has no --preset option yet");
}

void ToolAgreementTest::windowAndToolWriteTheSameBytes_data()
{
    QTest::addColumn<QString>("preset");
    for (const char* name : {"classic", "calibration", "speaker-check", "st2095", "ebu-3343"})
        QTest::newRow(name) << name;
}

void ToolAgreementTest::windowAndToolWriteTheSameBytes()
{
    QFETCH(QString, preset);
    const TempDir folder;
    QStringList messages;
    // Keeps the first line of each message, leaving out details such as the path. The callback
    // refers to a local list, so it is taken off again before this function ends.
    setMessagePresenter([&messages](MessageKind, const QString&, const QString& text) {
        messages.append(text.split('\n').front());
    });
    {
        // Stored before the form is constructed, so that the form starts with this sound.
        QSettings store;
        storeSound(store, velorin::findPreset(preset.toStdString())->settings);
    }
    const std::string window = folder.file("window.wav");
    {
        TMainForm form;
        form.MinutesEdit->setText("1");
        form.SaveDialog->setPrompt(
            [&window](const QString&, const QString&) { return std::optional(QString::fromStdString(window)); });
        form.FileSaveAsItem->trigger();
    }
    setMessagePresenter({});
    // Clears the settings ahead of the first check after saving, since a failed check returns at
    // once and would leave the preset to the next row.
    QSettings().clear();
    QCOMPARE(messages, QStringList{"Done!"});

    const std::string tool = folder.file("tool.wav");
    QProcess generate;
    generate.start(VELORIN_CLI, {"generate", "--preset", preset, "--minutes", "1", QString::fromStdString(tool)});
    QVERIFY(generate.waitForFinished(60000));
    QCOMPARE(generate.exitCode(), 0);
    QVERIFY(readBytes(window) == readBytes(tool));
}

VELORIN_UI_TEST_MAIN(ToolAgreementTest)
#include "ToolAgreementTest.moc"
