#include "DarkPalette.h"
#include "UiTestMain.h"
#include "noise/Presets.h"
#include "noise/RandomSource.h"
#include "render/NoiseFileWriter.h"
#include "render/PinkNoiseFile.h"
#include "ui/OptionsDialog.h"
#include "ui/PlaybackController.h"
#include "ui/SoundStore.h"
#include "ui/SpectrumWindow.h"
#include "tests/TestSupport.h"
#include "ui/HelpFormCode.h"
#include "ui/Main.h"
#include "ui/MessageBox.h"
#include "ui/SaveDialog.h"
#include "ui/SaveProgress.h"
#include "ui/SleepTimerDialog.h"
#include "ui/UpDown.h"

#include <QAction>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QFileDialog>
#include <QMessageBox>
#include <QProgressBar>
#include <QDesktopServices>
#include <QTextBrowser>
#include <QUrl>
#include <QTimer>
#include <QSet>
#include <QSpinBox>
#include <QSlider>
#include <QActionGroup>
#include <QToolButton>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <thread>

using namespace velorin;

namespace {

// One call of the message presenter, kept so that a test can check how many messages came, in
// which order and with what words.
struct Message {
    MessageKind kind;
    QString caption;
    QString text;
};

// Presses Cancel in the progress dialog as soon as it is up.
void cancelProgressWhenShown()
{
    // Must be called before the blocking call that brings the dialog up, since the timer fires in
    // that dialog's event loop. It looks every 10 ms, because the dialog appears only after a
    // while, and goes on until it has found one. Its parent is the application, so it does not
    // depend on the form.
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [poll] {
        if (auto* dialog = qobject_cast<SaveProgressDialog*>(QApplication::activeModalWidget())) {
            dialog->findChild<QPushButton*>()->click();
            poll->deleteLater();
        }
    });
    poll->start(10);
}

// Lets `change` work the Options dialog as soon as it is up, and presses
// OK once the changed sound is measured.
void changeOptionsWhenShown(const std::function<void(OptionsDialog&)>& change)
{
    // The timer holds its own copy of change, because the callers pass a lambda that is gone once
    // this function returns, while the timer fires later, inside the dialog opened by the caller's
    // next line.
    QTimer::singleShot(0, [change] {
        auto* dialog = qobject_cast<OptionsDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        change(*dialog);
        QPushButton* ok = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        // A failed check must not leave the dialog waiting for a person.
        const bool measured = QTest::qWaitFor([ok] { return ok->isEnabled(); }, measuringTime);
        // The dialog is closed before the check, because a failing QVERIFY returns at once from
        // this lambda, and the trigger() that opened the dialog would then never come back.
        measured ? ok->click() : dialog->reject();
        QVERIFY(measured);
    });
}

void pickInOptions(OptionsDialog& dialog, const char* box, const QString& choice)
{
    // Setting the index from code does not emit activated, which a combo box sends only for a
    // user's choice, so the signal is emitted by hand. The choice must match the visible text
    // exactly; findText gives -1 for a text that is not in the list.
    auto* choices = dialog.findChild<QComboBox*>(box);
    choices->setCurrentIndex(choices->findText(choice));
    emit choices->activated(choices->currentIndex());
}

// Counts the progress dialogs shown while it lives.
class ProgressShowings : public QObject {
public:
    // A filter on the application sees the events of the main thread's objects, so a dialog is
    // counted without the test having a pointer to it. The filter ends with this object.
    ProgressShowings() { qApp->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The condition adds 1 for the Show event of a progress dialog and 0 for anything else.
        // Returning false lets the event go on to its receiver, so counting does not change what
        // is shown.
        count += event->type() == QEvent::Show && qobject_cast<SaveProgressDialog*>(watched);
        return false;
    }
};

// The contrast ratio of two colours as the web's accessibility rules define it.
double contrastRatio(QColor a, QColor b)
{
    // Each channel, from 0 to 1, is made linear and weighted by how bright the eye sees it. White
    // gives 1 and black 0, so their ratio is 1.05 / 0.05 = 21, while two equal colours give 1. The
    // larger luminance goes on top, so the order of a and b does not matter.
    const auto luminance = [](QColor c) {
        const auto linear = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The picture's most common colour, its background, and the colour
// farthest from it in contrast, its text.
std::pair<QColor, QColor> backgroundAndText(const QImage& picture)
{
    std::map<QRgb, int> counts;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x)
            ++counts[picture.pixel(x, y)];
    }
    // The picture must have at least one pixel, as the found entry is read without a check. If two
    // colours are equally common, the one with the smaller QRgb value wins, since the map is
    // walked in that order.
    const auto most = std::max_element(counts.begin(), counts.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    const QColor background(most->first);
    // Starting from the background, with a contrast of 1, makes a picture of a single colour
    // return that colour twice, which then fails a check for readable text. The blended edges of
    // antialiased letters lose to the full text colour, which is farther away.
    QColor text = background;
    for (const auto& [colour, count] : counts) {
        if (contrastRatio(QColor(colour), background) > contrastRatio(text, background))
            text = QColor(colour);
    }
    return {background, text};
}


} // namespace

// Qt Test runs init() before and cleanup() after each test function, and again for each row of a
// _data function, so a test gets its own form, folder and message list. A test that builds a
// second form must give it a new answer for the save dialog.
class MainFormTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void captionTextsAndFocus();
    void menusHaveTheirTextsAndHints();
    void statusLineFollowsTheHints();
    void everySaveCommandAsksForAName_data();
    void everySaveCommandAsksForAName();
    void cancelledDialogWritesNothingAndShowsNothing();
    void savingWritesTheMinutesSetAndSaysDone();
    void menuKeepsTheTextButSaveButtonCutsIt();
    void cutAtTheDot_data();
    void cutAtTheDot();
    void failedWriteNamesTheFileAsTheDialogReturnedIt();
    void secondSaveOffersTheFirstConfirmedName();
    void cancelInTheProgressDialogRemovesTheFile();
    void cancelReachesWhatIsMadeBeforeTheFirstByte();
    void handlerExceptionIsShownAndTheWindowGoesOn();
    void writerRunsOnAWorkerAndItsExceptionReachesTheCaller();
    void shortSaveShowsNoProgressDialog();
    void enterOnTheFocusedSaveButtonSaves_data();
    void enterOnTheFocusedSaveButtonSaves();
    void labelsAreReadableInEveryPalette();
    void glyphsAreSharpAtTwiceTheDensity();
    void glyphsAreSharpAtEveryScale();
    void theThirdToolButtonPlaysAndStops();
    void theFormKeepsItsSizeWhateverPlays();
    void enterInTheMinutesEditSaves();
    void theOfferedNameFollowsTheSoundAndIsKept();
    void theVolumeAndTheFadeInAreThePlayersAndKept();
    void cannotPlaySaysWhyOnce();
    void theUserGuideAndAboutSayWhatThereIs();
    void anExistingFileIsReplacedOnlyAfterAsking();
    void theProgressSaysWhatIsMadeBeforeTheWritingStarts();
    void theSleepTimerTakesHoursAndShowsWhatIsLeft();
    void doneOffersToOpenTheFilesFolder();
    void labelsFitTheirDesignedWidth();
    void chosenSoundIsKeptBetweenRuns();
    void savedSoundHasTheBytesOfTheWriter();
    void failedSoundSaveGivesTheReason();
    void saveRefusesTheSettingsTheToolRefuses();
    void minutesTheEditCannotHoldShowTheNumberUsed_data();
    void minutesTheEditCannotHoldShowTheNumberUsed();
    void failedClassicSaveStillTakesItsBlock();
    void keyboardSavesAndExits();
    void spaceTypesInTheEditAndPlaysElsewhere();
    void spectrumShowsTheSoundAndFollowsIt();
    void helpItemsShowTheOneHelpWindow();
    void exitClosesTheWindow();
    void outputMenuKeepsTheSpeaker();

private:
    // Confirms `answer` (or cancels when empty) and remembers what was offered.
    void answerDialogWith(const QString& answer);
    void typeMinutes(const QString& text);

    std::unique_ptr<TempDir> folder_;
    std::unique_ptr<TMainForm> form_;
    std::unique_ptr<THelpForm> help_;
    // Saving moves the process into the folder of the saved file, so the folder the test began in
    // is kept here for cleanup() to return to.
    QString workingFolder_;
    QList<Message> messages_;
    QStringList offeredNames_;
    QStringList startFolders_;
};

void MainFormTest::init()
{
    workingFolder_ = QDir::currentPath();
    folder_ = std::make_unique<TempDir>();
    messages_.clear();
    offeredNames_.clear();
    startFolders_.clear();
    // The recorder is in place before the forms are built, so that no message of theirs opens a
    // box that waits for a click.
    setMessagePresenter([this](MessageKind kind, const QString& caption, const QString& text) {
        messages_.append({kind, caption, text});
    });
    form_ = std::make_unique<TMainForm>();
    help_ = std::make_unique<THelpForm>();
    // The application reaches its windows through these global pointers, which do not own them.
    // They are set before the window is shown and can be used.
    MainForm = form_.get();
    HelpForm = help_.get();
    form_->show();
    // The focus and key tests need an active window, as the application has no focus widget
    // without one.
    QVERIFY(QTest::qWaitForWindowActive(form_.get(), eventGuardTime));
}

void MainFormTest::cleanup()
{
    // Several tests store a sound, a volume or a speaker. Left in place, a volume of 45 would
    // break the next test that expects the slider at 100.
    QSettings().clear();
    help_.reset();
    form_.reset();
    // The recorder refers to this object and its list, so it is taken out once the forms are gone.
    setMessagePresenter({});
    // The current folder may be the temporary one. It is left before that folder is removed,
    // because Windows does not remove a folder that a process is working in.
    QDir::setCurrent(workingFolder_);
    folder_.reset();
}

void MainFormTest::answerDialogWith(const QString& answer)
{
    // The prompt runs later, when a save command is triggered, so it holds its own copy of answer.
    // It belongs to the save dialog of the present form: after form_ is replaced,
    // answerDialogWith() must be called again. Offers are recorded before answering, so a
    // cancelled save can be checked too.
    form_->SaveDialog->setPrompt([this, answer](const QString& offered, const QString& startFolder) {
        offeredNames_.append(offered);
        startFolders_.append(startFolder);
        return answer.isEmpty() ? std::nullopt : std::optional<QString>(answer);
    });
}

void MainFormTest::typeMinutes(const QString& text)
{
    // With the old text selected, the first key typed replaces it: "1" over "10" gives "1", not
    // "101". The keys arrive one by one, so the edit passes through each beginning of the text.
    form_->MinutesEdit->selectAll();
    QTest::keyClicks(form_->MinutesEdit, text);
}

void MainFormTest::captionTextsAndFocus()
{
    QCOMPARE(form_->windowTitle(), QString("Velorin 1.0"));
    QCOMPARE(form_->Label1->text(), QString("1. First, enter the number of minutes of noise"));
    QCOMPARE(form_->Label2->text(), QString("2. Then save to a file name by clicking here -->"));
    QCOMPARE(form_->SaveButton->text(), QString("Save"));
    QCOMPARE(form_->MinutesEdit->text(), QString("10"));
    QCOMPARE(form_->MinutesUpDown->Position(), 10);
    // The form was designed at 120 dots per inch, where the letters are 20 pixels high. At 96 dots
    // the same rule gives 20 * 96 / 120 = 16.
    const int twentyPixels = qRound(20 * form_->logicalDpiY() / 120.0);
    QCOMPARE(QFontInfo(form_->Label1->font()).pixelSize(), twentyPixels);
    QCOMPARE(QFontInfo(form_->SaveButton->font()).pixelSize(), twentyPixels);

    QCOMPARE(QApplication::focusWidget(), form_->MinutesEdit);
    // Two tabs lead back to the edit, so the tool buttons and the volume slider must stay out of
    // the tab order.
    QTest::keyClick(form_->MinutesEdit, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form_->SaveButton);
    QTest::keyClick(form_->SaveButton, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form_->MinutesEdit);
}

void MainFormTest::menusHaveTheirTextsAndHints()
{
    const QList<QAction*> headers = form_->MainMenu->actions();
    QCOMPARE(headers.size(), 3);
    QCOMPARE(headers[0]->text(), QString("&File"));
    QCOMPARE(headers[1]->text(), QString("&Sound"));
    QCOMPARE(headers[2]->text(), QString("&Help"));

    struct Item {
        QAction* action;
        const char* text;
        const char* hint;
        QKeySequence shortcut;
    };
    const Item items[] = {
        {form_->FileNewItem, "&New", "Create a new file", {}},
        {form_->FileSaveAsItem, "Save &As...", "Save current file under a new name", QKeySequence("Ctrl+S")},
        {form_->FileExitItem, "E&xit", "Exit this application", QKeySequence("Ctrl+Q")},
        {form_->SoundOptionsItem, "&Options...", "Choose the sound that Save writes", {}},
        {form_->SoundPlayItem, "&Play", "Play the noise", QKeySequence(Qt::Key_Space)},
        {form_->SoundStopItem, "S&top", "Stop playing", QKeySequence(Qt::Key_Space)},
        {form_->SoundSleepTimerItem, "&Sleep timer...", "Stop playing after a while, fading out", {}},
        {form_->SoundSpectrumItem, "Sp&ectrum...", "Show the spectrum of the sound or of a file", {}},
        {form_->SoundMeasureItem, "&Measure...", "Listen to an input: its spectrum and its level", {}},
        {form_->SoundLouderItem, "&Louder", "Raise the listening volume", QKeySequence("Ctrl+Up")},
        {form_->SoundQuieterItem, "&Quieter", "Lower the listening volume", QKeySequence("Ctrl+Down")},
        {form_->HelpContentsItem, "&Contents", "Display the help contents screen", {}},
        {form_->HelpGuideItem, "&User guide...", "Show how to use everything the window does", {}},
        {form_->HelpAboutItem, "&About...", "Show program information", {}},
    };
    // Play and Stop have the same shortcut. That works only because a disabled action's shortcut
    // does not count and just one of the two is enabled at a time; with both enabled Qt would find
    // the Space key ambiguous and trigger neither.
    for (const Item& item : items) {
        QCOMPARE(item.action->text(), QString(item.text));
        QCOMPARE(item.action->statusTip(), QString(item.hint));
        QCOMPARE(item.action->shortcut(), item.shortcut);
    }
    const QList<QAction*> file = headers[0]->menu()->actions();
    QCOMPARE(file.size(), 4);
    QCOMPARE(file[0], form_->FileNewItem);
    QCOMPARE(file[1], form_->FileSaveAsItem);
    QVERIFY(file[2]->isSeparator());
    QCOMPARE(file[3], form_->FileExitItem);
    const QList<QAction*> sound = headers[1]->menu()->actions();
    QCOMPARE(sound.size(), 12);
    QCOMPARE(sound[0], form_->SoundOptionsItem);
    QVERIFY(sound[1]->isSeparator());
    QCOMPARE(sound[2], form_->SoundPlayItem);
    QCOMPARE(sound[3], form_->SoundStopItem);
    QCOMPARE(sound[4], form_->SoundSleepTimerItem);
    QCOMPARE(sound[5]->text(), QString("&Fade in"));
    QCOMPARE(sound[6], form_->SoundLouderItem);
    QCOMPARE(sound[7], form_->SoundQuieterItem);
    // The Output entry is a submenu, so what stands in the list is the action that opens it.
    QCOMPARE(sound[8], form_->OutputMenu->menuAction());
    QCOMPARE(sound[8]->text(), QString("O&utput"));
    QVERIFY(sound[9]->isSeparator());
    QCOMPARE(sound[10], form_->SoundSpectrumItem);
    QCOMPARE(sound[11], form_->SoundMeasureItem);
    QVERIFY(form_->SoundPlayItem->isEnabled());
    QVERIFY(!form_->SoundStopItem->isEnabled());
    const QList<QAction*> help = headers[2]->menu()->actions();
    QCOMPARE(help.size(), 4);
    QCOMPARE(help[0], form_->HelpContentsItem);
    QCOMPARE(help[1], form_->HelpGuideItem);
    QVERIFY(help[2]->isSeparator());
    QCOMPARE(help[3], form_->HelpAboutItem);

    QCOMPARE(form_->SpeedButton1->toolTip(), QString("Exit"));
    QCOMPARE(form_->SpeedButton2->toolTip(), QString("Save As"));
    QCOMPARE(form_->SpeedButton3->toolTip(), QString("Play the noise"));
    QCOMPARE(form_->SpeedButton3->statusTip(), QString("Play the noise"));
    QVERIFY(!form_->SpeedButton3->icon().pixmap(20, QIcon::Normal).isNull());
    // These controls carry no hint of their own. The status line test relies on it: moving onto
    // Label1 has to empty the line.
    for (QWidget* control : {static_cast<QWidget*>(form_->Label1), static_cast<QWidget*>(form_->MinutesEdit),
                             static_cast<QWidget*>(form_->SaveButton), static_cast<QWidget*>(form_->Label2)}) {
        QVERIFY(control->toolTip().isEmpty());
        QVERIFY(control->statusTip().isEmpty());
    }
    QVERIFY(!form_->SpeedButton1->icon().pixmap(20, QIcon::Normal).isNull());
    QVERIFY(!form_->SpeedButton2->icon().pixmap(20, QIcon::Disabled).isNull());
}

void MainFormTest::statusLineFollowsTheHints()
{
    QStatusBar* status = form_->StatusLine;
    QTest::mouseMove(form_->SpeedButton1, form_->SpeedButton1->rect().center());
    // The hint comes with events that are handled later, so the text is polled up to the guard
    // time instead of being compared once.
    QTRY_COMPARE_WITH_TIMEOUT(status->currentMessage(), QString("Exit"), eventGuardTime);
    QTest::mouseMove(form_->SpeedButton2, form_->SpeedButton2->rect().center());
    QTRY_COMPARE_WITH_TIMEOUT(status->currentMessage(), QString("Save As"), eventGuardTime);
    QTest::mouseMove(form_->Label1, form_->Label1->rect().center());
    QTRY_COMPARE_WITH_TIMEOUT(status->currentMessage(), QString(), eventGuardTime);

    QMenu* fileMenu = form_->MainMenu->actions()[0]->menu();
    form_->MainMenu->setActiveAction(form_->MainMenu->actions()[0]);
    // The file menu has to be open before an entry in it is made active, since it is the open menu
    // that sends the entry's hint to the status line.
    QTRY_VERIFY_WITH_TIMEOUT(fileMenu->isVisible(), eventGuardTime);
    fileMenu->setActiveAction(form_->FileExitItem);
    QTRY_COMPARE_WITH_TIMEOUT(status->currentMessage(), QString("Exit this application"), eventGuardTime);
    fileMenu->setActiveAction(form_->FileNewItem);
    QTRY_COMPARE_WITH_TIMEOUT(status->currentMessage(), QString("Create a new file"), eventGuardTime);
    fileMenu->close();
    QTRY_COMPARE_WITH_TIMEOUT(status->currentMessage(), QString(), eventGuardTime);
}

void MainFormTest::everySaveCommandAsksForAName_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("File > New") << "FileNewItem";
    QTest::newRow("File > Save As...") << "FileSaveAsItem";
    QTest::newRow("Save As tool button") << "SpeedButton2";
    QTest::newRow("Save button") << "SaveButton";
}

void MainFormTest::everySaveCommandAsksForAName()
{
    QFETCH(QString, command);
    answerDialogWith({});
    // The row holds an object name, looked up first among the actions and then among the buttons.
    // Renaming one of these objects in the form would leave the second lookup with a null pointer.
    if (auto* action = form_->findChild<QAction*>(command))
        action->trigger();
    else
        form_->findChild<QAbstractButton*>(command)->click();
    // Comparing with a list of one name also checks that the command asks exactly once. An empty
    // answer cancels, so no row writes a file.
    QCOMPARE(offeredNames_, QStringList{"pinknoise.wav"});
    QCOMPARE(startFolders_, QStringList{QDir::currentPath()});
}

void MainFormTest::cancelledDialogWritesNothingAndShowsNothing()
{
    // The offered name has no folder. With the test's own folder as the current one, a file
    // written in spite of the cancel would land where the last check looks.
    QDir::setCurrent(QString::fromStdString(folder_->path().string()));
    answerDialogWith({});
    form_->FileSaveAsItem->trigger();
    QCOMPARE(offeredNames_.size(), 1);
    QVERIFY(messages_.isEmpty());
    QVERIFY(std::filesystem::is_empty(folder_->path()));
}

void MainFormTest::savingWritesTheMinutesSetAndSaysDone()
{
    const QString typed = QString::fromStdString(folder_->file("noise"));
    answerDialogWith(typed);
    typeMinutes("1");
    form_->FileSaveAsItem->trigger();
    QCOMPARE(messages_.size(), 1);
    QCOMPARE(messages_[0].kind, MessageKind::saved);
    // The name is typed without an ending, and ".wav" is added to the file and to the message.
    QCOMPARE(messages_[0].caption, Application::instance()->Title());
    // Where the file went and how long it lasts: 6 periods of 11.89 s.
    QCOMPARE(messages_[0].text, "Done!\nSaved " + QDir::toNativeSeparators(typed) + ".wav\n1 min 11 s of sound.");
    const std::string written = folder_->file("noise.wav");
    // One period is 524288 samples of 2 bytes, or 1048576 bytes. Six of them and a header of 44
    // bytes make 6291500. The length function is given 5 for one minute and counts one period
    // more, so 2 minutes go in as 10 and 10 minutes as 50.
    QCOMPARE(std::filesystem::file_size(written), std::uintmax_t{6291500});
    QCOMPARE(pinkNoiseFileLength(5), std::uint64_t{6291500});
    // The first 12 bytes of a wave file are "RIFF", a size of 4 bytes and "WAVE"; the size in the
    // middle is not compared here.
    const auto header = readBytes(written, 0, 12);
    QCOMPARE(std::string(header.begin(), header.begin() + 4), std::string("RIFF"));
    QCOMPARE(std::string(header.begin() + 8, header.end()), std::string("WAVE"));
    // The process now works in the folder of the saved file. Both paths are made canonical,
    // because a temporary folder may be reached through a symbolic link and the plain paths would
    // then differ.
    QCOMPARE(std::filesystem::canonical(QDir::currentPath().toStdString()), std::filesystem::canonical(folder_->path()));
    // The dialog keeps the name as it was typed, without the ending that the file got.
    QCOMPARE(form_->SaveDialog->FileName(), typed);
}

// The menu and the tool button leave the focus in the edit, so a fraction
// stays and the last valid number is used; the Save button takes the focus,
// which cuts the text first.
void MainFormTest::menuKeepsTheTextButSaveButtonCutsIt()
{
    const std::string written = folder_->file("noise.wav");
    answerDialogWith(QString::fromStdString(written));
    typeMinutes("1");
    // Here 1 becomes the last valid number. Typing "2.5" next passes through "2", yet the save
    // below still uses 1: the edit's text counts as a whole, not at each key.
    QCOMPARE(form_->MinutesUpDown->Position(), 1);
    typeMinutes("2.5");
    form_->FileSaveAsItem->trigger();
    // The edit shows the number used.
    QCOMPARE(form_->MinutesEdit->text(), QString("1"));
    QCOMPARE(std::filesystem::file_size(written), pinkNoiseFileLength(5));
    typeMinutes("2.5");

    // A window manager gives the window back its activation after a dialog;
    // the offscreen platform has none.
    form_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form_.get(), eventGuardTime));
    // The edit must have the focus before the click, because it is the loss of focus that cuts the
    // text. Without it "2.5" would not become "2" on the way to the save.
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), form_->MinutesEdit, eventGuardTime);
    QTest::mouseClick(form_->SaveButton, Qt::LeftButton);
    QCOMPARE(form_->MinutesEdit->text(), QString("2"));
    // The cut left 2 minutes, so the count is 10 and the file holds 11 periods: 11 * 1048576 + 44
    // = 11534380 bytes.
    QCOMPARE(std::filesystem::file_size(written), pinkNoiseFileLength(10));
    QCOMPARE(messages_.size(), 2);
}

void MainFormTest::cutAtTheDot_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("left");
    // Everything from the first dot on goes, so "1.2.3" leaves "1" and not "1.2", and ".5" leaves
    // an empty edit. A text without a dot stays as it is.
    QTest::newRow("fraction") << "12.5" << "12";
    QTest::newRow("leading dot") << ".5" << "";
    QTest::newRow("no dot") << "10" << "10";
    QTest::newRow("first dot") << "1.2.3" << "1";
}

void MainFormTest::cutAtTheDot()
{
    QFETCH(QString, typed);
    QFETCH(QString, left);
    typeMinutes(typed);
    // An open menu is not a loss of focus that cuts the text. It is opened and closed first to
    // show that the typed text survives it; the Tab that follows moves the focus to another
    // control, and then the cut is made.
    form_->MainMenu->setActiveAction(form_->MainMenu->actions()[0]);
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::activePopupWidget(), eventGuardTime);
    QApplication::activePopupWidget()->close();
    QCOMPARE(form_->MinutesEdit->text(), typed);
    QTest::keyClick(form_->MinutesEdit, Qt::Key_Tab);
    QCOMPARE(form_->MinutesEdit->text(), left);
}

void MainFormTest::failedWriteNamesTheFileAsTheDialogReturnedIt()
{
    // The folder "missing" is not made, so opening the file fails with ENOENT. The message names
    // the file as typed, without the ".wav" that a successful save reports.
    const QString typed = QString::fromStdString(folder_->file("missing/noise"));
    answerDialogWith(typed);
    form_->FileSaveAsItem->trigger();
    QCOMPARE(messages_.size(), 1);
    QCOMPARE(messages_[0].text, "Error writing data to file " + typed + "\n" + QString(std::strerror(ENOENT)));
}

void MainFormTest::secondSaveOffersTheFirstConfirmedName()
{
    const QString first = QString::fromStdString(folder_->file("missing/first"));
    answerDialogWith(first);
    form_->FileSaveAsItem->trigger();
    form_->FileSaveAsItem->trigger();
    // Confirming the name is enough for it to be offered again; the write itself failed both
    // times. The start folder follows the name too, even though that folder does not exist.
    QCOMPARE(offeredNames_, (QStringList{"pinknoise.wav", first}));
    QCOMPARE(startFolders_.at(1), QString::fromStdString(folder_->file("missing")));
}

// The longest file, reserved whole before its first sample, so that its
// writing lasts until the dialog is up and its Cancel pressed.
void MainFormTest::cancelInTheProgressDialogRemovesTheFile()
{
    if (const std::string lack = lackOfRoomFor(pinkNoiseFileLength(5000), folder_->path()); !lack.empty())
        QSKIP(lack.c_str());
    answerDialogWith(QString::fromStdString(folder_->file("long")));
    typeMinutes("1000");
    // The poll is started first because trigger() returns only after the save is over. By the
    // reckoning of one period per count and one more, 1000 minutes make a file of some 5.2 GB,
    // which is why room is checked above.
    cancelProgressWhenShown();
    form_->FileSaveAsItem->trigger();
    // A cancel is the user's own wish, so it brings neither "Done!" nor an error, and the part
    // already written is removed.
    QVERIFY(messages_.isEmpty());
    QVERIFY(std::filesystem::is_empty(folder_->path()));
}

// A long period is made before any byte is written; Cancel stops its making.
void MainFormTest::cancelReachesWhatIsMadeBeforeTheFirstByte()
{
    cancelProgressWhenShown();
    // This writer reports no progress at all, so the cancel check is its only way out of the loop.
    // The exception from that check must come back from writeWithProgress as the result
    // writeCancelled and not as an exception. The return type is spelled out because the body has
    // no return statement to deduce it from.
    const int result = writeWithProgress(form_.get(), "x", [](const WriteProgress&, const CancelCheck& cancel) -> int {
        while (true) {
            throwIfCancelled(cancel);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    QCOMPARE(result, int{writeCancelled});
    QVERIFY(!QApplication::activeModalWidget());
}

void MainFormTest::handlerExceptionIsShownAndTheWindowGoesOn()
{
    // The exception starts inside a handler called through a Qt signal. It has to be caught and
    // shown before it reaches Qt's event loop, which is not made to pass exceptions on.
    form_->SaveDialog->setPrompt([](const QString&, const QString&) -> std::optional<QString> {
        throw std::bad_alloc();
    });
    form_->FileSaveAsItem->trigger();
    QCOMPARE(messages_.size(), 1);
    QCOMPARE(messages_[0].kind, MessageKind::error);
    QCOMPARE(messages_[0].caption, Application::instance()->Title());
    QCOMPARE(messages_[0].text, QString::fromLocal8Bit(std::bad_alloc().what()));

    // A new prompt replaces the throwing one, and a click on Save then asks once more, which shows
    // that the window still works after the error.
    answerDialogWith({});
    QTest::mouseClick(form_->SaveButton, Qt::LeftButton);
    QCOMPARE(offeredNames_.size(), 1);
}

void MainFormTest::writerRunsOnAWorkerAndItsExceptionReachesTheCaller()
{
    std::thread::id writerThread;
    // The thread's id is stored before the throw. It can be read here without a lock, since
    // writeWithProgress comes back only when the writer has ended.
    QVERIFY_THROWS_EXCEPTION(std::bad_alloc, writeWithProgress(form_.get(), "x", [&](const WriteProgress&, const CancelCheck&) -> int {
        writerThread = std::this_thread::get_id();
        throw std::bad_alloc();
    }));
    // An id that still has its default value would mean that the writer never ran, and the next
    // comparison would then pass for nothing.
    QVERIFY(writerThread != std::thread::id{});
    QVERIFY(writerThread != std::this_thread::get_id());

    cancelProgressWhenShown();
    const int result = writeWithProgress(form_.get(), "x", [](const WriteProgress& progress, const CancelCheck&) {
        // The progress call answers false once Cancel is pressed. This is the second way a cancel
        // reaches a writer, beside the check that throws, and here the writer itself returns
        // writeCancelled.
        while (progress(1, 2))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return int{writeCancelled};
    });
    QCOMPARE(result, int{writeCancelled});
    QVERIFY(!QApplication::activeModalWidget());
}

// A writer that ends at once shows nothing; one that goes on is shown its
// dialog, and the dialog's Cancel reaches it.
void MainFormTest::shortSaveShowsNoProgressDialog()
{
    const ProgressShowings showings;
    const int result = writeWithProgress(form_.get(), "x", [](const WriteProgress& progress, const CancelCheck&) {
        // One report of finished work and an immediate return leave the dialog no time to come up,
        // so the count stays 0.
        progress(1, 1);
        return int{writeSucceeded};
    });
    QCOMPARE(result, int{writeSucceeded});
    QCOMPARE(showings.count, 0);

    cancelProgressWhenShown();
    writeWithProgress(form_.get(), "x", [](const WriteProgress& progress, const CancelCheck&) {
        while (progress(1, 2))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return int{writeCancelled};
    });
    // The second writer ends only through the dialog's Cancel, so the dialog must have been shown.
    // The count of 1 also proves that the 0 above was not a counter that sees nothing.
    QCOMPARE(showings.count, 1);
}

void MainFormTest::enterOnTheFocusedSaveButtonSaves_data()
{
    QTest::addColumn<int>("key");
    // Return is the key of the main block and Enter that of the number pad; Qt tells them apart,
    // so both are tried.
    QTest::newRow("Return") << int{Qt::Key_Return};
    QTest::newRow("Enter") << int{Qt::Key_Enter};
}

void MainFormTest::enterOnTheFocusedSaveButtonSaves()
{
    QFETCH(int, key);
    answerDialogWith({});
    form_->SaveButton->setFocus();
    QTest::keyClick(form_->SaveButton, Qt::Key(key));
    QCOMPARE(offeredNames_.size(), 1);
}

void MainFormTest::labelsAreReadableInEveryPalette()
{
    const QPalette original = QApplication::palette();
    for (const QPalette& palette : {original, darkPalette()}) {
        // The palette is set before the form is built, so the form takes its colours from it from
        // the start, as in a program started under that palette.
        QApplication::setPalette(palette);
        TMainForm form;
        for (QLabel* label : {form.Label1, form.Label2}) {
            const auto [background, text] = backgroundAndText(label->grab().toImage());
            // 4.5 is the smallest contrast the web's accessibility rules accept for text of
            // ordinary size. The label is judged by its drawn pixels, so a colour set anywhere
            // along the way counts.
            QVERIFY2(contrastRatio(text, background) >= 4.5, qPrintable(label->objectName()));
        }
    }
    QApplication::setPalette(original);
}

// At 1.25 a picture of single pixels smoothed to the screen's size blurs;
// whole copies of each pixel keep every colour the glyph's own.
void MainFormTest::glyphsAreSharpAtEveryScale()
{
    for (QToolButton* button : {form_->SpeedButton1, form_->SpeedButton2, form_->SpeedButton3}) {
        // At a scale of 1 the icon gives the glyph as it was drawn, 20 by 20 pixels, and its
        // colours are the only ones the scaled pictures may show.
        const QImage single = button->icon().pixmap(QSize(20, 20), 1.0).toImage();
        QSet<QRgb> colours;
        for (int y = 0; y < single.height(); ++y)
            for (int x = 0; x < single.width(); ++x)
                colours.insert(single.pixel(x, y));
        for (const double scale : {1.25, 1.5, 1.75, 2.5}) {
            const QImage scaled = button->icon().pixmap(QSize(20, 20), scale).toImage();
            // The picture must fill the asked size: 20 at 1.25 is 25 pixels and at 2.5 it is 50.
            // Whole copies of a pixel need not fill that, since one copy each covers 20 of 25, so
            // fully transparent pixels are let through below.
            QCOMPARE(scaled.size(), QSize(qRound(20 * scale), qRound(20 * scale)));
            for (int y = 0; y < scaled.height(); ++y)
                for (int x = 0; x < scaled.width(); ++x)
                    QVERIFY2(colours.contains(scaled.pixel(x, y)) || qAlpha(scaled.pixel(x, y)) == 0,
                             qPrintable(QString("a blended pixel at %1, %2 at scale %3").arg(x).arg(y).arg(scale)));
        }
    }
}

void MainFormTest::glyphsAreSharpAtTwiceTheDensity()
{
    for (QToolButton* button : {form_->SpeedButton1, form_->SpeedButton2}) {
        const QImage single = button->icon().pixmap(QSize(20, 20), 1.0).toImage();
        const QImage twice = button->icon().pixmap(QSize(20, 20), 2.0).toImage();
        QCOMPARE(twice.size(), QSize(40, 40));
        // The fast transformation takes the nearest pixel without blending, so each pixel becomes
        // a block of 2 by 2, the exact picture expected at twice the density.
        QImage doubled = single.scaled(40, 40, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        doubled.setDevicePixelRatio(2.0);
        // QCOMPARE on images also compares their format and pixel ratio. That is why the ratio is
        // set on the expected picture and the format is converted on the other.
        QCOMPARE(twice.convertToFormat(single.format()), doubled);
    }
}

// The replacement font is narrowed as far as the designed texts need, so
// "-->" keeps its distance from the Save button.
void MainFormTest::labelsFitTheirDesignedWidth()
{
    // The widths are those of the design at 120 dots per inch. At 96 dots the factor is 0.8, which
    // allows 306 pixels for the first label and 323 for the second.
    const double factor = form_->logicalDpiY() / 120.0;
    QVERIFY(form_->Label1->width() <= qRound(382 * factor));
    QVERIFY(form_->Label2->width() <= qRound(404 * factor));
    QVERIFY(form_->Label2->geometry().right() < form_->SaveButton->x());
}

void MainFormTest::chosenSoundIsKeptBetweenRuns()
{
    QCOMPARE(form_->SoundSummary->text(), soundSummary(NoiseSettings{}));
    // The change is queued before the dialog is opened, as trigger() returns only when the dialog
    // has closed.
    changeOptionsWhenShown([](OptionsDialog& dialog) { pickInOptions(dialog, "PresetBox", "calibration"); });
    form_->SoundOptionsItem->trigger();
    NoiseSettings calibration = findPreset("calibration")->settings;
    QCOMPARE(form_->soundToSave(), calibration);
    QVERIFY(form_->SoundSummary->text().startsWith("Sound: calibration, 24-bit PCM 48 kHz mono"));

    // The new form is built before the old one is destroyed, since the right side is evaluated
    // first. What it reads while being built must therefore have been stored when the choice was
    // made, not when the old window went away.
    form_ = std::make_unique<TMainForm>();
    typeMinutes("3");
    calibration.minutes = 3;
    QCOMPARE(form_->soundToSave(), calibration);
    QCOMPARE(form_->SoundSummary->text(), soundSummary(calibration));
}

// A sound other than the classic one is written by the settings' writer,
// byte for byte, however many times it is saved.
void MainFormTest::savedSoundHasTheBytesOfTheWriter()
{
    NoiseSettings sound = findPreset("calibration")->settings;
    QSettings store;
    // Settings objects of one application share their values within the process, so the form built
    // next sees the stored sound at once.
    storeSound(store, sound);
    form_ = std::make_unique<TMainForm>();
    sound.minutes = 1;
    typeMinutes("1");
    const std::string written = folder_->file("window.wav");
    answerDialogWith(QString::fromStdString(written));
    // Saved twice to the same name. The comparison below is with the first period of a fresh
    // generator, so a generator carried over from the first save to the second would show as
    // different bytes.
    form_->FileSaveAsItem->trigger();
    form_->FileSaveAsItem->trigger();
    QCOMPARE(messages_.size(), 2);
    QCOMPARE(messages_[1].text.split('\n').front(), QString("Done!"));

    const std::string expected = folder_->file("writer.wav");
    // The expected file is made without the window, from the same settings and with the minutes
    // set to the 1 typed in the edit.
    const PeriodResult made = NoiseGenerator(sound).nextPeriod();
    QCOMPARE(writeNoiseFile(expected, made.period, fileLayoutOf(sound)).result, writeSucceeded);
    QCOMPARE(std::filesystem::file_size(written), noiseFileLength(sound));
    QVERIFY(readBytes(written) == readBytes(expected));
}

void MainFormTest::failedSoundSaveGivesTheReason()
{
    QSettings store;
    // A sound other than the classic one goes through another writer, so its failure is checked
    // separately; the message must read the same as the classic one's.
    storeSound(store, findPreset("speaker-check")->settings);
    form_ = std::make_unique<TMainForm>();
    const QString typed = QString::fromStdString(folder_->file("missing/noise"));
    answerDialogWith(typed);
    form_->FileSaveAsItem->trigger();
    QCOMPARE(messages_.size(), 1);
    QCOMPARE(messages_[0].text, "Error writing data to file " + typed + "\n" + QString(std::strerror(ENOENT)));
}

// The minutes count for the fades as they do for the tool, and the refusal
// is in the tool's words.
void MainFormTest::saveRefusesTheSettingsTheToolRefuses()
{
    NoiseSettings sound = findPreset("speaker-check")->settings;
    // The fades ask for 600 s together, while one minute gives a file of 71.33 s. The stored
    // settings alone do not decide it: the minutes typed in the edit are counted in.
    sound.fadeInSeconds = 300;
    sound.fadeOutSeconds = 300;
    QSettings store;
    storeSound(store, sound);
    form_ = std::make_unique<TMainForm>();
    typeMinutes("1");
    const std::string written = folder_->file("faded.wav");
    answerDialogWith(QString::fromStdString(written));
    form_->FileSaveAsItem->trigger();
    QCOMPARE(messages_.size(), 1);
    QCOMPARE(messages_[0].kind, MessageKind::error);
    QCOMPARE(messages_[0].text, QString("The fades together must not last longer than the file (71.33 s)."));
    // The refusal comes before anything is written, so no file is left under the confirmed name.
    QVERIFY(!std::filesystem::exists(written));

    // Eleven minutes are 660 s, more than the 600 s of the fades, so the same sound is now
    // accepted.
    typeMinutes("11");
    form_->FileSaveAsItem->trigger();
    QCOMPARE(messages_.size(), 2);
    QVERIFY(messages_[1].text.startsWith("Done!"));
    QVERIFY(std::filesystem::exists(written));
}

void MainFormTest::minutesTheEditCannotHoldShowTheNumberUsed_data()
{
    QTest::addColumn<QString>("typed");
    // On the way to "1001" the edit passes through 1, 10 and 100, which are all in range, yet the
    // 10 from before is what gets used.
    QTest::newRow("above the range") << "1001";
    QTest::newRow("none") << "";
    QTest::newRow("zero") << "0";
    QTest::newRow("letters") << "ten";
}

void MainFormTest::minutesTheEditCannotHoldShowTheNumberUsed()
{
    QFETCH(QString, typed);
    const std::string written = folder_->file("noise.wav");
    answerDialogWith(QString::fromStdString(written));
    typeMinutes(typed);
    form_->FileSaveAsItem->trigger();
    QCOMPARE(messages_.size(), 1);
    QVERIFY(messages_[0].text.startsWith("Done!"));
    // The save goes on with 10 minutes: 51 periods of 11.89 s are the 606.3 s named in the
    // summary, and the file has 51 * 1048576 + 44 = 53477420 bytes.
    QCOMPARE(std::filesystem::file_size(written), pinkNoiseFileLength(50));
    QCOMPARE(form_->MinutesEdit->text(), QString("10"));
    QCOMPARE(form_->SoundSummary->text(),
             QString("Wrote 10 minutes (606.3 s) to noise.wav.\n") + soundSummary(NoiseSettings{}));
}

// The next good save is the file the classic program would have written
// after a failed one: a new block, not the first file again.
void MainFormTest::failedClassicSaveStillTakesItsBlock()
{
    // The classic noise draws from one random source shared by the whole process. Its state is
    // kept so that the two saves can be replayed below from the same start.
    const RandomState before = currentRandomState();
    typeMinutes("1");
    answerDialogWith(QString::fromStdString(folder_->file("missing/noise")));
    form_->FileSaveAsItem->trigger();
    const std::string saved = folder_->file("noise.wav");
    answerDialogWith(QString::fromStdString(saved));
    form_->FileSaveAsItem->trigger();
    QCOMPARE(messages_.size(), 2);
    QCOMPARE(messages_[1].text.split('\n').front(), QString("Done!"));

    // From the same start, the first file stands for the failed save and the second for the good
    // one. If the failed save had drawn nothing, the saved file would equal the first.
    setRandomState(before);
    const std::string first = folder_->file("first.wav"), second = folder_->file("second.wav");
    QCOMPARE(writePinkNoiseFile(first.c_str(), 5), int{writeSucceeded});
    QCOMPARE(writePinkNoiseFile(second.c_str(), 5), int{writeSucceeded});
    QVERIFY(readBytes(saved) == readBytes(second));
}

void MainFormTest::keyboardSavesAndExits()
{
    answerDialogWith({});
    QTest::keyClick(form_.get(), Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(offeredNames_.size(), 1);
    QTest::keyClick(form_.get(), Qt::Key_Q, Qt::ControlModifier);
    QVERIFY(!form_->isVisible());
}

void MainFormTest::spaceTypesInTheEditAndPlaysElsewhere()
{
    const QSignalSpy played(form_->SoundPlayItem, &QAction::triggered);
    // End drops any selection and puts the cursor behind the text, so the space is added to "10"
    // instead of replacing it.
    QTest::keyClick(form_->MinutesEdit, Qt::Key_End);
    QTest::keyClick(form_->MinutesEdit, Qt::Key_Space);
    QCOMPARE(form_->MinutesEdit->text(), QString("10 "));
    QCOMPARE(played.count(), 0);
    // On the button, Space would normally press it. Here the Play shortcut has to win, so the
    // expected single trigger also means that the key went to playing.
    form_->SaveButton->setFocus();
    QTest::keyClick(form_->SaveButton, Qt::Key_Space);
    QCOMPARE(played.count(), 1);
    form_->Playback->stop();
}

void MainFormTest::spectrumShowsTheSoundAndFollowsIt()
{
    form_->SoundSpectrumItem->trigger();
    QVERIFY(form_->Spectrum->isVisible());
    QVERIFY(QTest::qWaitFor([this] { return !form_->Spectrum->measuring(); }, measuringTime));
    QVERIFY(form_->Spectrum->analysis().has_value());
    const double classicSlope = form_->Spectrum->analysis()->perChannel.at(0).slopeDbPerOctave;
    // Pink noise loses half its power with each octave, 10 * log10(1/2) = -3.01 dB. Adding 3.01
    // turns the slope into its distance from that, and 0.3 dB is allowed for measuring.
    QVERIFY(std::abs(classicSlope + 3.01) < 0.3);

    changeOptionsWhenShown([](OptionsDialog& dialog) { pickInOptions(dialog, "ColourBox", "brown"); });
    form_->SoundOptionsItem->trigger();
    QVERIFY(QTest::qWaitFor([this] { return !form_->Spectrum->measuring(); }, measuringTime));
    // Brown noise falls twice as fast, by 6.02 dB an octave. The wait before it is needed because
    // the window measures the new sound after the Options dialog has closed.
    QVERIFY(std::abs(form_->Spectrum->analysis()->perChannel.at(0).slopeDbPerOctave + 6.02) < 0.3);
}

void MainFormTest::helpItemsShowTheOneHelpWindow()
{
    QVERIFY(!help_->isVisible());
    form_->HelpContentsItem->trigger();
    QVERIFY(help_->isVisible());
    // The second trigger must find the window already there. The count below goes over the
    // application's top-level widgets, so a second help window would be noticed even without a
    // pointer to it.
    form_->HelpContentsItem->trigger();
    QVERIFY(help_->isVisible());
    int helpWindows = 0;
    for (QWidget* window : QApplication::topLevelWidgets())
        helpWindows += qobject_cast<THelpForm*>(window) != nullptr;
    QCOMPARE(helpWindows, 1);
    QVERIFY(form_->isEnabled());
}

void MainFormTest::exitClosesTheWindow()
{
    form_->FileExitItem->trigger();
    QVERIFY(!form_->isVisible());
    // Closing only hides the form, so it can be shown again to try the tool button as the second
    // way out.
    form_->show();
    QTest::mouseClick(form_->SpeedButton1, Qt::LeftButton);
    QVERIFY(!form_->isVisible());
}

void MainFormTest::theThirdToolButtonPlaysAndStops()
{
    QVERIFY(form_->SpeedButton3->isEnabled());
    // The picture is kept to compare with later: it must change while playing and return
    // afterwards, in step with the hint and with which of Play and Stop is enabled.
    const QImage playImage = form_->SpeedButton3->icon().pixmap(20).toImage();
    QTest::mouseClick(form_->SpeedButton3, Qt::LeftButton);
    QVERIFY(form_->Playback->isPlaying());
    QVERIFY(form_->SpeedButton3->isEnabled());
    QCOMPARE(form_->SpeedButton3->toolTip(), QString("Stop playing"));
    QCOMPARE(form_->SpeedButton3->statusTip(), QString("Stop playing"));
    QVERIFY(form_->SpeedButton3->icon().pixmap(20).toImage() != playImage);
    QVERIFY(!form_->SoundPlayItem->isEnabled());
    QVERIFY(form_->SoundStopItem->isEnabled());
    QTest::mouseClick(form_->SpeedButton3, Qt::LeftButton);
    QVERIFY(!form_->Playback->isPlaying());
    QCOMPARE(form_->SpeedButton3->toolTip(), QString("Play the noise"));
    QVERIFY(form_->SpeedButton3->icon().pixmap(20).toImage() == playImage);
}

// A long text of what plays neither widens the window nor runs into the hints.
void MainFormTest::theFormKeepsItsSizeWhateverPlays()
{
    const QSize designed = form_->size();
    const QString playing = "Playing 48000 Hz, 2 channels, 16-bit integer (converted from 44100 Hz, 1 channel), "
                            "1:02:03; stops in 7:59:00; the sound output ran dry for a moment";
    // The signal is emitted directly, so the text reaches the window without a sound output being
    // needed.
    emit form_->Playback->statusTextChanged(playing);
    form_->StatusLine->showMessage("Save current file under a new name");
    QTest::qWait(50);
    QCOMPARE(form_->size(), designed);
    // A text that does not fit is cut and ends in one ellipsis character. With that character
    // taken off, the rest must be an unchanged beginning of the whole text.
    QVERIFY(form_->PlaybackStatus->text().endsWith(QChar(0x2026)));
    QVERIFY(playing.startsWith(form_->PlaybackStatus->text().chopped(1)));
    QVERIFY(form_->PlaybackStatus->geometry().right() < form_->width());
    QVERIFY(!form_->StatusLine->isAncestorOf(form_->PlaybackStatus));
    emit form_->Playback->statusTextChanged(QString());
    QTest::qWait(50);
    QCOMPARE(form_->size(), designed);
}

void MainFormTest::enterInTheMinutesEditSaves()
{
    answerDialogWith(QString::fromStdString(folder_->file("typed")));
    typeMinutes("2.5");
    QTest::keyClick(form_->MinutesEdit, Qt::Key_Return);
    QCOMPARE(offeredNames_.size(), 1);
    // Return cuts the fraction just as leaving the edit does, so 2 minutes are saved, and the key
    // leads to one question only.
    QCOMPARE(form_->MinutesEdit->text(), QString("2"));
    QCOMPARE(messages_.size(), 1);
    QCOMPARE(std::filesystem::file_size(folder_->file("typed.wav")), pinkNoiseFileLength(10));
}

void MainFormTest::theOfferedNameFollowsTheSoundAndIsKept()
{
    answerDialogWith({});
    form_->FileSaveAsItem->trigger();
    QCOMPARE(offeredNames_.last(), QString("pinknoise.wav"));
    QSettings store;
    storeSound(store, findPreset("st2095")->settings);
    form_ = std::make_unique<TMainForm>();
    // The prompt set earlier went with the old form, so the new one needs its own. Since nothing
    // has been saved so far, the offer is the bare name that follows from the sound.
    answerDialogWith({});
    form_->FileSaveAsItem->trigger();
    QCOMPARE(offeredNames_.last(), QString("st2095.wav"));

    const QString chosen = QString::fromStdString(folder_->file("mine.wav"));
    answerDialogWith(chosen);
    typeMinutes("3");
    form_->FileSaveAsItem->trigger();
    // The next run offers the same file, minutes and folder.
    form_ = std::make_unique<TMainForm>();
    answerDialogWith({});
    QCOMPARE(form_->MinutesEdit->text(), QString("3"));
    form_->FileSaveAsItem->trigger();
    // The whole path comes back in the next run, not just the name, because this save was
    // confirmed and the sound is still the same.
    QCOMPARE(offeredNames_.last(), chosen);
    // Another sound offers its own name in that folder.
    storeSound(store, NoiseSettings{});
    form_ = std::make_unique<TMainForm>();
    answerDialogWith({});
    form_->FileSaveAsItem->trigger();
    QCOMPARE(offeredNames_.last(), QString::fromStdString(folder_->file("pinknoise.wav")));
}

void MainFormTest::theVolumeAndTheFadeInAreThePlayersAndKept()
{
    QCOMPARE(form_->VolumeSlider->value(), 100);
    QCOMPARE(form_->Playback->player().volume(), 1.0);
    QVERIFY((form_->VolumeSlider->focusPolicy() & Qt::TabFocus) == 0);
    form_->VolumeSlider->setValue(50);
    // The slider works on a cube: half way gives 0.5 * 0.5 * 0.5 = 0.125, which is 20 *
    // log10(0.125) = -18.1 dB, the figure in the tool tip.
    QCOMPARE(form_->Playback->player().volume(), 0.125);
    QCOMPARE(form_->VolumeSlider->toolTip(), QString("Volume 50 % (-18.1 dB)"));
    form_->SoundQuieterItem->trigger();
    // One step of Quieter takes 5 off the slider.
    QCOMPARE(form_->VolumeSlider->value(), 45);
    QCOMPARE(form_->FadeInChoices->checkedAction()->data().toDouble(), 2.0);
    // The first entry of the fade choices is the one without a fade, with a value of 0 seconds.
    form_->FadeInChoices->actions().front()->trigger();
    form_ = std::make_unique<TMainForm>();
    QCOMPARE(form_->VolumeSlider->value(), 45);
    QCOMPARE(form_->Playback->player().volume(), std::pow(0.45, 3.0));
    QCOMPARE(form_->FadeInChoices->checkedAction()->data().toDouble(), 0.0);
    // The file keeps its level: the classic RMS of 4120 steps.
    const std::string written = folder_->file("quiet.wav");
    answerDialogWith(QString::fromStdString(written));
    typeMinutes("1");
    form_->FileSaveAsItem->trigger();
    // Skips the header of 44 bytes and reads one whole period of 524288 samples at 2 bytes each.
    const std::vector<unsigned char> bytes = readBytes(written, 44, 2 * 524288);
    double power = 0.0;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        // The low byte comes first. The cast to 16 bits brings back the sign: the bytes F0 EF join
        // to 0xEFF0, or 61424, which becomes -4112.
        const auto sample = static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8));
        power += double(sample) * sample;
    }
    // The listening volume must not reach the file. At 45 the factor is about 0.091, which would
    // bring the 4120 down to about 375.
    QVERIFY(std::abs(std::sqrt(power / 524288.0) - 4120.0) < 5.0);
}

void MainFormTest::cannotPlaySaysWhyOnce()
{
    form_->SoundPlayItem->trigger();
    // Playback counts as playing as soon as it is asked to, before the player itself runs. The
    // wait therefore ends either when Playback has given up or when the player has really started.
    QVERIFY(QTest::qWaitFor([this] { return !form_->Playback->isPlaying() || form_->Playback->player().isPlaying(); },
                            measuringTime));
    // Read before stop(), which would make it false in both cases. Where a sound output exists the
    // failure cannot be brought about, and the test is skipped.
    const bool plays = form_->Playback->isPlaying();
    form_->Playback->stop();
    if (plays)
        QSKIP("a sound server plays here, so playing cannot fail");
    QCOMPARE(form_->Playback->statusText(), QString("Cannot play: no sound server or output device is available"));
}

void MainFormTest::theUserGuideAndAboutSayWhatThereIs()
{
    form_->HelpGuideItem->trigger();
    auto* guide = form_->findChild<QDialog*>("UserGuide");
    QVERIFY(guide && guide->isVisible());
    const QString text = guide->findChild<QTextBrowser*>()->toPlainText();
    for (const char* part : {"Sleep timer", "volume", "Fade in", "Spectrum", "Options", "Open folder", "Measure"})
        QVERIFY2(text.contains(part), part);
    form_->HelpGuideItem->trigger();
    // The guide is found by its object name, and a second trigger must show the same dialog again
    // instead of adding another.
    QCOMPARE(form_->findChildren<QDialog*>("UserGuide").size(), 1);
    form_->HelpAboutItem->trigger();
    QCOMPARE(messages_.size(), 1);
    QVERIFY(messages_[0].text.startsWith("The Velorin program generates a .wav file of pink noise"));
    QVERIFY(messages_[0].text.contains("Version Beta 1.0 Dec. 4, 2008"));
    QVERIFY(messages_[0].text.contains("This program: Velorin " + QCoreApplication::applicationVersion()));
}

void MainFormTest::anExistingFileIsReplacedOnlyAfterAsking()
{
    const std::string existing = folder_->file("pinknoise.wav");
    std::FILE* file = std::fopen(existing.c_str(), "wb");
    QVERIFY(file);
    std::fputs("not a sound", file);
    std::fclose(file);
    const std::unique_ptr<QFileDialog> dialog =
        form_->SaveDialog->makeFileDialog("pinknoise.wav", QString::fromStdString(folder_->path().string()));
    // Qt's own dialog is asked for, because its question about replacing the file is then a
    // QMessageBox that the test can find and answer; a system dialog would be out of reach.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->open();
    QString asked;
    // Queued before accept is called, because accept blocks in the question box until that box is
    // answered. If no box comes up, asked stays empty and the check below fails.
    QTimer::singleShot(0, [&asked] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        asked = box->text();
        box->button(QMessageBox::No)->click();
    });
    // accept is protected in QFileDialog, so it is called by name through the meta-object.
    QMetaObject::invokeMethod(dialog.get(), "accept");
    QVERIFY2(asked.contains("already exists"), qPrintable(asked));
    QCOMPARE(dialog->result(), int(QDialog::Rejected));
    // Saying no leaves the dialog open for another name.
    QVERIFY(dialog->isVisible());
}

// The writer goes on to its first bytes only once the dialog has been seen
// saying what is made, and ends only once it has been seen saying what is
// written, however slowly the dialog comes up.
void MainFormTest::theProgressSaysWhatIsMadeBeforeTheWritingStarts()
{
    QString preparing, writing;
    // The start value of -1 cannot be mistaken for the 0 expected below, which is the maximum a
    // progress bar has while it shows only that it is busy.
    int busyMaximum = -1;
    // Atomic because the poll sets them in the main thread while the writer waits for them on its
    // worker thread.
    std::atomic<bool> preparingSeen = false, writingSeen = false;
    auto* poll = new QTimer(form_.get());
    connect(poll, &QTimer::timeout, poll, [&] {
        auto* dialog = qobject_cast<SaveProgressDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        const QString text = dialog->findChild<QLabel*>()->text();
        if (preparing.isEmpty()) {
            preparing = text;
            busyMaximum = dialog->findChild<QProgressBar*>()->maximum();
            preparingSeen = true;
        } else if (text != preparing) {
            writing = text;
            writingSeen = true;
        }
    });
    poll->start(20);
    const QString made = preparingText(findPreset("sleep")->settings);
    writeWithProgress(
        form_.get(), "x.wav",
        [&](const WriteProgress& progress, const CancelCheck&) {
            const auto waitFor = [](const std::atomic<bool>& seen) {
                // The wait has an end, so a dialog that never comes up makes the comparisons below
                // fail instead of leaving the worker waiting for ever.
                const QDeadlineTimer guard(measuringTime);
                while (!seen && !guard.hasExpired())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            };
            waitFor(preparingSeen);
            // The first report of progress is what turns the dialog from the text about making the
            // noise to the one about writing it.
            progress(1, 2);
            waitFor(writingSeen);
            return int{writeSucceeded};
        },
        made);
    // The poll refers to the local variables of this function and belongs to the form, which lives
    // longer, so it is deleted before they go.
    delete poll;
    QCOMPARE(made, QString("Making the noise: a period of 16,777,216 samples in 2 channels..."));
    QCOMPARE(preparing, made);
    QCOMPARE(busyMaximum, 0);
    QCOMPARE(writing, QString("Writing x.wav"));
}

void MainFormTest::theSleepTimerTakesHoursAndShowsWhatIsLeft()
{
    using namespace std::chrono_literals;
    SleepTimerDialog fresh;
    QCOMPARE(fresh.delay(), 30min);
    // The dialog is not shown here, so isVisible() would be false for everything in it.
    // isVisibleTo() asks whether the widget would show if the dialog did.
    QVERIFY(!fresh.RemainingLabel->isVisibleTo(&fresh));
    QVERIFY(!fresh.CancelTimerButton->isVisibleTo(&fresh));
    for (QPushButton* button : fresh.findChildren<QPushButton*>()) {
        if (button->text() == "&8 h")
            button->click();
    }
    QCOMPARE(fresh.delay(), 8h);
    QCOMPARE(fresh.HoursBox->value(), 8);
    fresh.HoursBox->setValue(12);
    fresh.MinutesBox->setValue(30);
    // The delay stays between 15 minutes and 12 hours: 12 h 30 min comes back as 12 h, and the 5
    // min tried next as 15 min.
    QCOMPARE(fresh.delay(), 12h);
    fresh.HoursBox->setValue(0);
    fresh.MinutesBox->setValue(5);
    QCOMPARE(fresh.delay(), 15min);
    QStringList letters;
    for (const QLabel* label : fresh.findChildren<QLabel*>()) {
        if (label->buddy())
            letters.append(label->text());
    }
    // Only labels with a buddy move the focus by their marked letter. The two letters here, A and
    // O, have to differ for both to work.
    QCOMPARE(letters, QStringList({"Stop playing &after:", "Fade &out over:"}));

    // 3723 s are 3600 + 120 + 3, shown as 1:02:03. The dialog is given a function to ask and not a
    // number, so changing left must reach the label without any further call.
    std::chrono::milliseconds left = 3723s;
    SleepTimerDialog running(nullptr, [&left] { return left; });
    QVERIFY(running.RemainingLabel->isVisibleTo(&running));
    QCOMPARE(running.RemainingLabel->text(), QString("The running timer stops the sound in 1:02:03."));
    left = 3722s;
    QTRY_COMPARE_WITH_TIMEOUT(running.RemainingLabel->text(), QString("The running timer stops the sound in 1:02:02."),
                              eventGuardTime);
    // Queued first, since exec() blocks until the button's click ends the dialog with a result of
    // its own.
    QTimer::singleShot(0, running.CancelTimerButton, &QPushButton::click);
    QCOMPARE(running.exec(), SleepTimerDialog::CancelTimer);
}

// Sound > Output lists the system's default first and the three speaker
// choices after the devices; the choice made is kept for the next run.
void MainFormTest::outputMenuKeepsTheSpeaker()
{
    // The signal is sent by hand in place of opening the menu, so that the entries can be read
    // without a popup on the screen.
    emit form_->OutputMenu->aboutToShow();
    const QList<QAction*> items = form_->OutputMenu->actions();
    QVERIFY(items.size() >= 5);
    QCOMPARE(items.front()->text(), QString("System default"));
    QVERIFY(items.front()->isChecked());
    // The speaker entries are counted from the end, because the number of devices listed before
    // them differs from machine to machine.
    QCOMPARE(items[items.size() - 3]->text(), QString("&Both speakers"));
    QVERIFY(items[items.size() - 3]->isChecked());
    QCOMPARE(items.back()->text(), QString("&Right speaker only"));
    items[items.size() - 2]->trigger();
    QCOMPARE(QSettings().value("listening/channel").toString(), QString("left"));
    form_ = std::make_unique<TMainForm>();
    // The old form is gone after the assignment, so the global pointer is moved to the new one.
    MainForm = form_.get();
    emit form_->OutputMenu->aboutToShow();
    const QList<QAction*> again = form_->OutputMenu->actions();
    QVERIFY(again[again.size() - 2]->isChecked());
    QVERIFY(!again[again.size() - 3]->isChecked());
}

// Opens what the box asks the desktop to open, instead of a file manager.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // The desktop service calls this slot by its name, so renaming it means changing the string
    // given to setUrlHandler as well.
    void open(const QUrl& url) { opened.append(url); }
};

void MainFormTest::doneOffersToOpenTheFilesFolder()
{
    // Without a presenter the real box is shown, the only one that has the button for the folder.
    setMessagePresenter({});
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    QString shown;
    QTimer::singleShot(0, [&shown] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        shown = box->text();
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == "Open &folder")
                button->click();
        }
    });
    const QString folder = QString::fromStdString(folder_->path().string());
    showSavedBox("Done!\nSaved here.", folder);
    // The handler is taken out before catcher leaves the scope, so that no later request for a
    // file goes to an object that is gone.
    QDesktopServices::unsetUrlHandler("file");
    QCOMPARE(shown, QString("Done!\nSaved here."));
    // One entry in the list means that the click opened the folder once, as a local file address.
    QCOMPARE(catcher.opened, QList<QUrl>{QUrl::fromLocalFile(folder)});
}

VELORIN_UI_TEST_MAIN(MainFormTest)
#include "MainFormTest.moc"
