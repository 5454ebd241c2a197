#include "ui/Main.h"

#include "noise/Presets.h"
#include "render/NoiseFileWriter.h"
#include "render/PinkNoiseFile.h"
#include "wave/FileNames.h"
#include "ui/Application.h"
#include "ui/EventBinding.h"
#include "ui/FormScaling.h"
#include "ui/Glyphs.h"
#include "ui/HelpFormCode.h"
#include "ui/MessageBox.h"
#include "ui/OptionsDialog.h"
#include "ui/PlayGlyph.h"
#include "ui/PlaybackController.h"
#include "ui/SaveDialog.h"
#include "ui/SaveProgress.h"
#include "ui/SleepTimerDialog.h"
#include "ui/SoundStore.h"
#include "ui/SpectrumWindow.h"
#include "ui/UpDown.h"
#include "ui_Main.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QLabel>
#include <QStatusBar>
#include <QSettings>

#include <cstring>

using namespace velorin;

TMainForm* MainForm = nullptr;

QString writeErrorText(const QString& fileName, int error)
{
    const QString text = TMainForm::tr("Error writing data to file ") + fileName;
    return error == 0 ? text : text + u'\n' + QString::fromLocal8Bit(std::strerror(error));
}

TMainForm::TMainForm(QWidget* owner) : QMainWindow(owner)
{
    Ui::TMainForm form;
    form.setupUi(this);
    MainMenu = form.MainMenu;
    FileNewItem = form.FileNewItem;
    FileSaveAsItem = form.FileSaveAsItem;
    FileExitItem = form.FileExitItem;
    SoundOptionsItem = form.SoundOptionsItem;
    SoundPlayItem = form.SoundPlayItem;
    SoundStopItem = form.SoundStopItem;
    SoundSleepTimerItem = form.SoundSleepTimerItem;
    SoundSpectrumItem = form.SoundSpectrumItem;
    HelpContentsItem = form.HelpContentsItem;
    HelpAboutItem = form.HelpAboutItem;
    StatusLine = form.StatusLine;
    SpeedBar = form.SpeedBar;
    SpeedButton1 = form.SpeedButton1;
    SpeedButton2 = form.SpeedButton2;
    SpeedButton3 = form.SpeedButton3;
    Label1 = form.Label1;
    MinutesUpDown = form.MinutesUpDown;
    MinutesEdit = form.MinutesEdit;
    Label2 = form.Label2;
    SaveButton = form.SaveButton;
    SoundSummary = form.SoundSummary;

    // Qt's form files describe widgets only, so the dialog's settings are here.
    SaveDialog = new ::SaveDialog(this);
    SaveDialog->setObjectName(QStringLiteral("SaveDialog"));
    SaveDialog->setFileName(QStringLiteral("pinknoise.wav"));
    SaveDialog->setFilter(tr("Wav file (*.wav)"));
    SaveDialog->setInitialDir(QStringLiteral("."));

    SpeedButton1->setIcon(loadGlyph(QStringLiteral(":/images/exit.png")));
    SpeedButton2->setIcon(loadGlyph(QStringLiteral(":/images/saveas.png")));
    SpeedButton3->setIcon(playGlyph());
    scaleFormToScreen(this);
    // Made after the scaling, which is for the designed controls only.
    PlaybackStatus = new QLabel(StatusLine);
    StatusLine->addPermanentWidget(PlaybackStatus);
    Playback = new PlaybackController(this);
    Spectrum = new SpectrumWindow(this);
    // The range is the engine's, shared with the tool.
    MinutesUpDown->setMin(fewestMinutes);
    MinutesUpDown->setMax(mostMinutes);
    MinutesUpDown->setAssociate(MinutesEdit);
    MinutesEdit->setFocus();
    sound_ = loadSound(QSettings());
    showSound();
    bindEvents();
    FormCreate(this);
}

// Destroying the widgets moves the focus and the hint; neither may reach
// this window once its own part is gone.
TMainForm::~TMainForm() { disconnect(qApp, nullptr, this, nullptr); }

void TMainForm::bindEvents()
{
    bindHandler(SpeedButton1, &QToolButton::clicked, this, &TMainForm::FileExit);
    bindHandler(SpeedButton2, &QToolButton::clicked, this, &TMainForm::FileSaveAs);
    bindHandler(FileNewItem, &QAction::triggered, this, &TMainForm::FileSaveAs);
    bindHandler(FileSaveAsItem, &QAction::triggered, this, &TMainForm::FileSaveAs);
    bindHandler(FileExitItem, &QAction::triggered, this, &TMainForm::FileExit);
    bindHandler(SpeedButton3, &QToolButton::clicked, this, &TMainForm::SoundPlay);
    bindHandler(SoundOptionsItem, &QAction::triggered, this, &TMainForm::SoundOptions);
    bindHandler(SoundPlayItem, &QAction::triggered, this, &TMainForm::SoundPlay);
    bindHandler(SoundStopItem, &QAction::triggered, this, &TMainForm::SoundStop);
    bindHandler(SoundSleepTimerItem, &QAction::triggered, this, &TMainForm::SoundSleepTimer);
    bindHandler(SoundSpectrumItem, &QAction::triggered, this, &TMainForm::SoundSpectrum);
    connect(Playback, &PlaybackController::playingChanged, this, &TMainForm::showPlaying);
    connect(Playback, &PlaybackController::statusTextChanged, PlaybackStatus, &QLabel::setText);
    bindHandler(HelpContentsItem, &QAction::triggered, this, &TMainForm::HelpContents);
    bindHandler(HelpAboutItem, &QAction::triggered, this, &TMainForm::HelpAbout);
    bindHandler(SaveButton, &QPushButton::clicked, this, &TMainForm::SaveButtonClick);
    connect(qApp, &QApplication::focusChanged, this, &TMainForm::onFocusChanged);
}

// The edit is left when the focus moves to another control of this window;
// a menu, a dialog or another window taking the focus does not count.
void TMainForm::onFocusChanged(QWidget* old, QWidget* now)
{
    if (old == MinutesEdit && now && now->window() == this)
        Application::instance()->runHandler([this] { MinutesEditExit(MinutesEdit); });
}

void TMainForm::FormCreate(QObject*) { bindHandler(Application::instance(), &Application::OnHint, this, &TMainForm::ShowHint); }

void TMainForm::ShowHint(QObject*) { StatusLine->showMessage(Application::instance()->Hint()); }

void TMainForm::FileSaveAs(QObject*)
{
    if (!SaveDialog->Execute())
        return;
    const std::string path = changeFileExt(QFile::encodeName(SaveDialog->FileName()).toStdString(), ".wav");
    const NoiseSettings settings = soundToSave();
    showMinutesUsed(settings.minutes);
    // The minutes may make the sound's fades longer than the file.
    if (const auto problems = settingProblems(settings); !problems.empty()) {
        showErrorBox(problemSentence(problems.front().message));
        return;
    }
    // The classic sound keeps the classic writer, whose random source goes
    // on from one save to the next.
    const SaveOutcome outcome =
        presetNameOf(settings) == presets().front().name ? saveClassic(path, settings.minutes) : saveSound(path, settings);
    if (outcome.result == writeCancelled)
        return;
    if (outcome.result == writeSucceeded) {
        showWritten(settings, QFile::decodeName(path.c_str()));
        ShowMessage(tr("Done!"));
    } else if (!outcome.problem.isEmpty())
        showErrorBox(outcome.problem);
    else
        ShowMessage(writeErrorText(SaveDialog->FileName(), outcome.error));
}

NoiseSettings TMainForm::soundToSave() const
{
    NoiseSettings settings = sound_;
    settings.minutes = MinutesUpDown->Position();
    return settings;
}

TMainForm::SaveOutcome TMainForm::saveClassic(const std::string& path, int minutes)
{
    const int result = writeWithProgress(this, QFile::decodeName(path.c_str()), [&](const WriteProgress& progress) {
        return writePinkNoiseFile(path.c_str(), minutes * repeatsPerMinute, progress);
    });
    return {result, lastWriteError(), {}};
}

TMainForm::SaveOutcome TMainForm::saveSound(const std::string& path, const NoiseSettings& settings)
{
    SaveOutcome outcome{writeFailed, 0, {}};
    outcome.result = writeWithProgress(this, QFile::decodeName(path.c_str()), [&](const WriteProgress& progress) {
        const PeriodResult made = NoiseGenerator(settings).nextPeriod();
        if (made.status != PeriodStatus::made) {
            outcome.problem = periodProblemText(settings, made);
            return int{writeFailed};
        }
        const WriteOutcome written = writeNoiseFile(path, made.period, fileLayoutOf(settings), progress);
        outcome.error = written.error;
        return int{written.result};
    });
    return outcome;
}

void TMainForm::SoundOptions(QObject*)
{
    OptionsDialog dialog(soundToSave(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    sound_ = dialog.sound();
    QSettings store;
    storeSound(store, sound_);
    showSound();
    Playback->settingsChanged(soundToSave());
    if (Spectrum->isVisible())
        Spectrum->showSettings(soundToSave());
}

void TMainForm::SoundSpectrum(QObject*)
{
    Spectrum->showSettings(soundToSave());
    Spectrum->show();
    Spectrum->raise();
    Spectrum->activateWindow();
}

void TMainForm::SoundPlay(QObject*) { Playback->play(soundToSave()); }

void TMainForm::SoundStop(QObject*) { Playback->stop(); }

// The timer is for falling asleep to the noise, so it starts the noise too.
void TMainForm::SoundSleepTimer(QObject* Sender)
{
    SleepTimerDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (!Playback->isPlaying())
        SoundPlay(Sender);
    Playback->startSleepTimer(dialog.delay(), dialog.fadeSeconds());
}

void TMainForm::showPlaying(bool playing)
{
    SoundPlayItem->setEnabled(!playing);
    SpeedButton3->setEnabled(!playing);
    SoundStopItem->setEnabled(playing);
}

// The edit keeps the last valid number when its text is none; it shows
// again the number used, so that what was written is what it says.
void TMainForm::showMinutesUsed(int minutes)
{
    QString text = MinutesEdit->text();
    text.remove(QLocale().groupSeparator());
    bool isNumber = false;
    if (text.toInt(&isNumber) != minutes || !isNumber)
        MinutesEdit->setText(QLocale().toString(minutes));
}

void TMainForm::showWritten(const NoiseSettings& settings, const QString& path)
{
    const double seconds = static_cast<double>(fileFrames(settings)) / settings.sampleRate;
    SoundSummary->setText(tr("Wrote %1 minutes (%2 s) to %3.\n%4")
                              .arg(settings.minutes)
                              .arg(QLocale().toString(seconds, 'f', 1), QFileInfo(path).fileName(), soundSummary(settings)));
    SoundSummary->adjustSize();
}

void TMainForm::showSound()
{
    SoundSummary->setText(soundSummary(sound_));
    SoundSummary->adjustSize();
}

void TMainForm::SaveButtonClick(QObject* Sender) { FileSaveAs(Sender); }

void TMainForm::FileExit(QObject*) { close(); }

void TMainForm::MinutesEditExit(QObject*)
{
    const qsizetype dot = MinutesEdit->text().indexOf(u'.');
    if (dot >= 0)
        MinutesEdit->setText(MinutesEdit->text().left(dot));
}

void TMainForm::HelpContents(QObject*) { HelpForm->Show(); }

void TMainForm::HelpAbout(QObject*) { HelpForm->Show(); }
