/*
 * Runs the main window: it builds the controls, restores what was kept, and carries one sound
 * between the options, playback, the spectrum, the measurement and the saved file. The sound lives
 * in sound_, but its minutes come from the window's own field, and soundToSave joins the two
 * whenever a current sound is needed. The constructor makes Playback before the menus that use it,
 * loads and restores before anything is shown, and binds the events last, so restoring sets off no
 * handlers. Listening choices go to QSettings as they are made, the file name with each save, and
 * the minutes also on closing.
 */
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
#include "playback/AudioDevices.h"
#include "ui/MeasureDialog.h"
#include "ui/SpectrumWindow.h"
#include "ui/UpDown.h"
#include "ui/UserGuide.h"
#include "ui_HelpFormCode.h"
#include "ui_Main.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QSlider>
#include <QStatusBar>
#include <QSettings>

#include <cmath>
#include <cstring>

using namespace velorin;

TMainForm* MainForm = nullptr;

namespace {

// Sleep apps start with a short fade; off is offered too.
constexpr double usualFadeInSeconds = 2.0;
// In seconds. restoreKept compares the stored value with these exactly, so a value that is not in
// this list checks no item and the usual fade is used.
constexpr double fadeInChoices[] = {0.0, 1.0, 2.0, 5.0, 10.0};
// In slider units, not decibels, so one step changes the level more at the quiet end than at the
// loud end.
constexpr int volumeStep = 5;

// The ampersand makes the first character the item's access key. The test against 0.0 is exact
// because the choices are literals.
QString secondsText(double seconds)
{
    return seconds == 0.0 ? TMainForm::tr("&Off") : TMainForm::tr("&%1 s").arg(QLocale().toString(seconds));
}

// "10 min 6 s", "1 h 0 min 2 s", "11.9 s".
QString durationText(double seconds)
{
    // Whole seconds decide the form of the text. Below a minute the tenths are shown; from there
    // on the fraction is dropped.
    const auto whole = static_cast<long long>(std::floor(seconds));
    if (whole < 60)
        return TMainForm::tr("%1 s").arg(QLocale().toString(seconds, 'f', 1));
    // 3602.4 s gives whole 3602: hours 1, minutes 60 % 60 = 0, rest 2.
    const long long hours = whole / 3600, minutes = whole / 60 % 60, rest = whole % 60;
    const QString tail = TMainForm::tr("%1 min %2 s").arg(minutes).arg(rest);
    // The minutes stay even when they are 0, so hours are never followed directly by seconds.
    return hours > 0 ? TMainForm::tr("%1 h ").arg(hours) + tail : tail;
}

// The six lines that open the classic help text: what the program is, who
// made it and the classic version.
QString classicAboutLines()
{
    // The help form is built on a widget that is never shown, just to read its text. The holder
    // owns the form's widgets and deletes them on return, by which time the text has been copied.
    QWidget holder;
    Ui::THelpForm form;
    form.setupUi(&holder);
    return form.HelpFormText->toPlainText().split(u'\n').mid(0, 6).join(u'\n');
}

// Both versions go in with one arg call, so nothing in the first can be taken for the second's
// place marker.
QString aboutText()
{
    return classicAboutLines() + TMainForm::tr("\n\nThis program: Velorin %1, built with Qt %2.")
                                     .arg(QCoreApplication::applicationVersion(), QString::fromLatin1(qVersion()));
}

} // namespace

// Shown while a save prepares. The cast picks the integer overload of toString, so the count gets
// the locale's digit grouping and no decimals.
QString preparingText(const NoiseSettings& sound)
{
    const QString samples = QLocale().toString(qlonglong(periodFrames(sound)));
    return sound.channels == 1
               ? TMainForm::tr("Making the noise: a period of %1 samples...").arg(samples)
               : TMainForm::tr("Making the noise: a period of %1 samples in %2 channels...").arg(samples).arg(sound.channels);
}

// The first preset has a fixed name of its own, other presets give theirs to the file, and a sound
// that matches no preset, for which presetNameOf is empty, becomes noise.wav.
QString suggestedFileName(const NoiseSettings& sound)
{
    const std::string preset = presetNameOf(sound);
    if (preset == presets().front().name)
        return QStringLiteral("pinknoise.wav");
    return preset.empty() ? QStringLiteral("noise.wav") : QString::fromStdString(preset) + QStringLiteral(".wav");
}

// A cube law, so the slider's travel feels more even to the ear than a straight gain would. 100
// gives 1.0, 50 gives 0.125 (about -18.1 dB) and 0 gives silence; the clamp keeps the gain from 0
// to 1 for any input.
double volumeGain(int sliderValue) { return std::pow(std::clamp(sliderValue, 0, 100) / 100.0, 3.0); }

QString savedText(const QString& path, const NoiseSettings& settings)
{
    // The cast comes before the division, so a part of a second is not lost to integer division.
    const double seconds = static_cast<double>(fileFrames(settings)) / settings.sampleRate;
    return TMainForm::tr("Done!\nSaved %1\n%2 of sound.").arg(QDir::toNativeSeparators(path), durationText(seconds));
}

// The error is a number that strerror understands; 0 means no reason is known, and the text then
// ends with the file's name.
QString writeErrorText(const QString& fileName, int error)
{
    const QString text = TMainForm::tr("Error writing data to file ") + fileName;
    return error == 0 ? text : text + u'\n' + QString::fromLocal8Bit(std::strerror(error));
}

TMainForm::TMainForm(QWidget* owner) : QMainWindow(owner)
{
    // The form holds only pointers; setupUi gives the widgets to this window. The pointers are
    // copied to members because the form itself is gone when the constructor ends.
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
    SoundMeasureItem = form.SoundMeasureItem;
    HelpContentsItem = form.HelpContentsItem;
    HelpGuideItem = form.HelpGuideItem;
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
    PlaybackStatus = form.PlaybackStatus;
    VolumeSlider = form.VolumeSlider;

    // Qt's form files describe widgets only, so the dialog's settings are here.
    SaveDialog = new ::SaveDialog(this);
    SaveDialog->setObjectName(QStringLiteral("SaveDialog"));
    // The name for a first run; restoreKept replaces it when an earlier save left one.
    SaveDialog->setFileName(QStringLiteral("pinknoise.wav"));
    SaveDialog->setFilter(tr("Wav file (*.wav)"));
    SaveDialog->setInitialDir(QStringLiteral("."));

    SpeedButton1->setIcon(loadGlyph(QStringLiteral(":/images/exit.png")));
    SpeedButton2->setIcon(loadGlyph(QStringLiteral(":/images/saveas.png")));
    SpeedButton3->setIcon(playGlyph());
    // Scaling comes before the status line's width is fixed, since that width is worked out from
    // the window's scaled size.
    scaleFormToScreen(this);
    // As wide as the sound's line: a long text is cut short, never widening the window.
    PlaybackStatus->setFixedWidth(width() - 2 * PlaybackStatus->x());
    // Playback must exist before addOutputItems, which hands it the kept output, and
    // addListeningItems must come before addOutputItems, which places its menu after
    // SoundQuieterItem.
    Playback = new PlaybackController(this);
    addListeningItems();
    addOutputItems();
    Spectrum = new SpectrumWindow(this);
    // The range is the engine's, shared with the tool.
    MinutesUpDown->setMin(fewestMinutes);
    MinutesUpDown->setMax(mostMinutes);
    MinutesUpDown->setAssociate(MinutesEdit);
    MinutesEdit->setFocus();
    sound_ = loadSound(QSettings());
    restoreKept();
    showSound();
    // Bound only now, so that setting the slider and the minutes above does not run handlers meant
    // for the user's changes.
    bindEvents();
    FormCreate(this);
}

// Destroying the widgets moves the focus and the hint; neither may reach
// this window once its own part is gone.
TMainForm::~TMainForm() { disconnect(qApp, nullptr, this, nullptr); }

// Handlers that take the sender go through bindHandler; signals whose value is needed, such as the
// slider's number or the playing state, are connected directly.
void TMainForm::bindEvents()
{
    bindHandler(SpeedButton1, &QToolButton::clicked, this, &TMainForm::FileExit);
    bindHandler(SpeedButton2, &QToolButton::clicked, this, &TMainForm::FileSaveAs);
    // New and Save As share one handler: a new file is made by saving one.
    bindHandler(FileNewItem, &QAction::triggered, this, &TMainForm::FileSaveAs);
    bindHandler(FileSaveAsItem, &QAction::triggered, this, &TMainForm::FileSaveAs);
    bindHandler(FileExitItem, &QAction::triggered, this, &TMainForm::FileExit);
    bindHandler(SpeedButton3, &QToolButton::clicked, this, &TMainForm::SoundPlayOrStop);
    bindHandler(MinutesEdit, &QLineEdit::returnPressed, this, &TMainForm::MinutesEditReturn);
    connect(VolumeSlider, &QSlider::valueChanged, this, &TMainForm::showVolume);
    // Louder and quieter only move the slider. Its valueChanged then sets the gain, the tooltip
    // and the stored value in showVolume, and the slider itself stops at the ends of its range.
    connect(SoundLouderItem, &QAction::triggered, this,
            [this] { VolumeSlider->setValue(VolumeSlider->value() + volumeStep); });
    connect(SoundQuieterItem, &QAction::triggered, this,
            [this] { VolumeSlider->setValue(VolumeSlider->value() - volumeStep); });
    // This signal comes from a user's choice and not from setChecked, so restoring the check mark
    // stores nothing.
    connect(FadeInChoices, &QActionGroup::triggered, this, [this](QAction* choice) {
        Playback->setFadeInSeconds(choice->data().toDouble());
        QSettings().setValue(QStringLiteral("listening/fadeInSeconds"), choice->data());
    });
    bindHandler(SoundOptionsItem, &QAction::triggered, this, &TMainForm::SoundOptions);
    bindHandler(SoundPlayItem, &QAction::triggered, this, &TMainForm::SoundPlay);
    bindHandler(SoundStopItem, &QAction::triggered, this, &TMainForm::SoundStop);
    bindHandler(SoundSleepTimerItem, &QAction::triggered, this, &TMainForm::SoundSleepTimer);
    bindHandler(SoundSpectrumItem, &QAction::triggered, this, &TMainForm::SoundSpectrum);
    bindHandler(SoundMeasureItem, &QAction::triggered, this, &TMainForm::SoundMeasure);
    // The play controls follow the controller's signal and not the clicks, so they agree with the
    // playback whichever command changed it.
    connect(Playback, &PlaybackController::playingChanged, this, &TMainForm::showPlaying);
    connect(Playback, &PlaybackController::statusTextChanged, this, &TMainForm::showPlaybackStatus);
    bindHandler(HelpContentsItem, &QAction::triggered, this, &TMainForm::HelpContents);
    bindHandler(HelpGuideItem, &QAction::triggered, this, &TMainForm::HelpGuide);
    bindHandler(HelpAboutItem, &QAction::triggered, this, &TMainForm::HelpAbout);
    bindHandler(SaveButton, &QPushButton::clicked, this, &TMainForm::SaveButtonClick);
    // The signal covers the whole application, so onFocusChanged has to sort out the moves that
    // concern the edit.
    connect(qApp, &QApplication::focusChanged, this, &TMainForm::onFocusChanged);
}

// The edit is left when the focus moves to another control of this window;
// a menu, a dialog or another window taking the focus does not count.
void TMainForm::onFocusChanged(QWidget* old, QWidget* now)
{
    // now is null when the focus leaves the application altogether, so it is tested before its
    // window is asked for.
    if (old == MinutesEdit && now && now->window() == this)
        Application::instance()->runHandler([this] { MinutesEditExit(MinutesEdit); });
}

void TMainForm::FormCreate(QObject*) { bindHandler(Application::instance(), &Application::OnHint, this, &TMainForm::ShowHint); }

void TMainForm::ShowHint(QObject*) { StatusLine->showMessage(Application::instance()->Hint()); }

// Offers a name, asks for the file, checks the sound, writes it and reports. The sound is checked
// after the dialog, and nothing is written if it has a problem.
void TMainForm::FileSaveAs(QObject*)
{
    offerNameForSound();
    if (!SaveDialog->Execute())
        return;
    // Kept before the writing, so the name and minutes are remembered even when the save is then
    // cancelled or fails.
    keepSavedFile();
    // From here on path names the file to write, in the file system's encoding. The success
    // messages decode this path and not the dialog's text, so they show the name with its final
    // extension.
    const std::string path = changeFileExt(QFile::encodeName(SaveDialog->FileName()).toStdString(), ".wav");
    const NoiseSettings settings = soundToSave();
    showMinutesUsed(settings.minutes);
    // The minutes may make the sound's fades longer than the file.
    if (const auto problems = settingProblems(settings); !problems.empty()) {
        // Just the first problem is shown; after it is put right, the next save shows another if
        // there is one.
        showErrorBox(problemSentence(problems.front().message));
        return;
    }
    // The classic sound keeps the classic writer, whose random source goes
    // on from one save to the next.
    const SaveOutcome outcome =
        presetNameOf(settings) == presets().front().name ? saveClassic(path, settings.minutes) : saveSound(path, settings);
    // A cancelled save ends without a message, as the user asked for it.
    if (outcome.result == writeCancelled)
        return;
    // Success is told twice, in the window's summary and in a box. For a failure, a problem told
    // in words goes before the error number, which is used when there are none.
    if (outcome.result == writeSucceeded) {
        showWritten(settings, QFile::decodeName(path.c_str()));
        showSavedBox(savedText(QFile::decodeName(path.c_str()), settings), QFileInfo(QFile::decodeName(path.c_str())).absolutePath());
    } else if (!outcome.problem.isEmpty())
        showErrorBox(outcome.problem);
    else
        ShowMessage(writeErrorText(SaveDialog->FileName(), outcome.error));
}

// The number in the minutes field replaces the one in sound_, which can be out of date since the
// field changes without touching sound_.
NoiseSettings TMainForm::soundToSave() const
{
    NoiseSettings settings = sound_;
    settings.minutes = MinutesUpDown->Position();
    return settings;
}

// The classic writer takes a count of repeats, so the minutes are multiplied by repeatsPerMinute.
// It is given the progress callback alone; the cancel check goes unused here.
TMainForm::SaveOutcome TMainForm::saveClassic(const std::string& path, int minutes)
{
    const int result = writeWithProgress(
        this, QFile::decodeName(path.c_str()),
        [&](const WriteProgress& progress, const CancelCheck&) {
            return writePinkNoiseFile(path.c_str(), minutes * repeatsPerMinute, progress);
        },
        preparingText(NoiseSettings{}));
    // The error number is read right after the write it belongs to. The empty problem makes
    // FileSaveAs build its message from that number.
    return {result, lastWriteError(), {}};
}

TMainForm::SaveOutcome TMainForm::saveSound(const std::string& path, const NoiseSettings& settings)
{
    const SoundWritten written = writeSoundWithProgress(this, path, settings, preparingText(settings));
    return {written.result, written.error, written.problem};
}

void TMainForm::SoundOptions(QObject*)
{
    // The dialog starts from the current minutes too, so what it works out from the length agrees
    // with the window.
    OptionsDialog dialog(soundToSave(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    sound_ = dialog.sound();
    QSettings store;
    storeSound(store, sound_);
    showSound();
    // Playback is told at once. A hidden spectrum window is not, because SoundSpectrum hands it
    // the current sound before showing it.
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

void TMainForm::SoundMeasure(QObject*)
{
    // Made on first use and then kept. The callbacks are asked anew each time, so the dialog
    // follows the sound as it changes; the first two give nothing while nothing plays, while the
    // third gives the sound either way.
    if (Measure == nullptr)
        Measure = new MeasureDialog(
            this, [this] { return Playback->isPlaying() ? std::optional(soundToSave()) : std::nullopt; },
            [this] { return Playback->isPlaying() ? Playback->player().periodFrameLeaving() : std::nullopt; },
            [this] { return soundToSave(); });
    Measure->show();
    Measure->raise();
    Measure->activateWindow();
}

void TMainForm::SoundPlay(QObject*) { Playback->play(soundToSave()); }

void TMainForm::SoundStop(QObject*) { Playback->stop(); }

void TMainForm::SoundPlayOrStop(QObject* Sender)
{
    if (Playback->isPlaying())
        SoundStop(Sender);
    else
        SoundPlay(Sender);
}

// Enter in the edit saves, as Enter on Save does after the focus has left
// the edit.
void TMainForm::MinutesEditReturn(QObject* Sender)
{
    // Enter does not move the focus, so the edit's leaving handler is called here to tidy the text
    // before the save.
    MinutesEditExit(Sender);
    FileSaveAs(Sender);
}

// The timer is for falling asleep to the noise, so it starts the noise too.
void TMainForm::SoundSleepTimer(QObject* Sender)
{
    // Left empty when no timer runs; otherwise it reads the time left afresh at each call, so the
    // dialog can follow the countdown.
    SleepTimerDialog::Remaining remaining;
    if (Playback->sleepTimerRunning())
        remaining = [this] { return Playback->sleepTimerRemaining(); };
    SleepTimerDialog dialog(this, remaining);
    const int answer = dialog.exec();
    // Cancelling the timer leaves the noise playing. The answer is not Accepted, so the next test
    // returns before a new timer is started.
    if (answer == SleepTimerDialog::CancelTimer)
        Playback->cancelSleepTimer();
    if (answer != QDialog::Accepted)
        return;
    if (!Playback->isPlaying())
        SoundPlay(Sender);
    Playback->startSleepTimer(dialog.delay(), dialog.fadeSeconds());
}

void TMainForm::showPlaying(bool playing)
{
    SoundPlayItem->setEnabled(!playing);
    SoundStopItem->setEnabled(playing);
    SpeedButton3->setIcon(playing ? stopGlyph() : playGlyph());
    const QString hint = playing ? tr("Stop playing") : tr("Play the noise");
    SpeedButton3->setToolTip(hint);
    SpeedButton3->setStatusTip(hint);
}

// The whole text is kept in playbackText_, since the label may hold just a shortened copy cut to
// its fixed width.
void TMainForm::showPlaybackStatus(const QString& text)
{
    playbackText_ = text;
    PlaybackStatus->setText(PlaybackStatus->fontMetrics().elidedText(text, Qt::ElideRight, PlaybackStatus->width()));
}

void TMainForm::showVolume(int value)
{
    Playback->setVolume(volumeGain(value));
    // Zero is handled apart because the logarithm of 0 is minus infinity. At 50 the gain 0.125
    // reads -18.1 dB.
    const QString decibels = value == 0 ? tr("silent")
                                        : tr("%1 dB").arg(QLocale().toString(20.0 * std::log10(volumeGain(value)), 'f', 1));
    VolumeSlider->setToolTip(tr("Volume %1 % (%2)").arg(value).arg(decibels));
    QSettings().setValue(QStringLiteral("listening/volume"), value);
}

void TMainForm::addListeningItems()
{
    // The menu is looked up by its object name in the form, so renaming it there breaks this and
    // addOutputItems.
    auto* sound = findChild<QMenu*>(QStringLiteral("SoundMenu"));
    SoundLouderItem = new QAction(tr("&Louder"), this);
    SoundLouderItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Up));
    SoundLouderItem->setStatusTip(tr("Raise the listening volume"));
    SoundQuieterItem = new QAction(tr("&Quieter"), this);
    SoundQuieterItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Down));
    SoundQuieterItem->setStatusTip(tr("Lower the listening volume"));
    auto* fadeIn = new QMenu(tr("&Fade in"), this);
    fadeIn->menuAction()->setStatusTip(tr("How long playback takes to rise from silence"));
    FadeInChoices = new QActionGroup(this);
    for (const double seconds : fadeInChoices) {
        QAction* choice = fadeIn->addAction(secondsText(seconds));
        choice->setCheckable(true);
        choice->setData(seconds);
        // An action group is exclusive unless told otherwise, so checking one fade clears the
        // others.
        FadeInChoices->addAction(choice);
    }
    // After the sleep timer, with the other things that shape the listening.
    const QList<QAction*> items = sound->actions();
    // value returns null past the end of the list, and insertActions with null appends, so this
    // also works if the sleep timer is the last item.
    QAction* next = items.value(items.indexOf(SoundSleepTimerItem) + 1);
    sound->insertActions(next, {fadeIn->menuAction(), SoundLouderItem, SoundQuieterItem});
}

// Sound > Output: the device (listed afresh each time the menu opens, as
// devices come and go) and, for a mono sound, the speaker; both kept.
void TMainForm::addOutputItems()
{
    auto* sound = findChild<QMenu*>(QStringLiteral("SoundMenu"));
    OutputMenu = new QMenu(tr("O&utput"), this);
    OutputMenu->setObjectName(QStringLiteral("OutputMenu"));
    OutputMenu->menuAction()->setStatusTip(tr("Where the sound plays: the device, and one speaker or both"));
    const QList<QAction*> items = sound->actions();
    sound->insertAction(items.value(items.indexOf(SoundQuieterItem) + 1), OutputMenu->menuAction());
    connect(OutputMenu, &QMenu::aboutToShow, this, &TMainForm::fillOutputMenu);
    const QSettings store;
    outputName_ = store.value(QStringLiteral("listening/outputDevice")).toString();
    // A missing or unknown stored name falls back to both speakers.
    channel_ = channelChoiceNamed(store.value(QStringLiteral("listening/channel")).toString().toStdString())
                   .value_or(ChannelChoice::both);
    Playback->setOutput(chosenOutput(), channel_);
}

QAudioDevice TMainForm::chosenOutput() const
{
    // The default needs no look-up, so a window that never plays opens no device.
    if (outputName_.isEmpty())
        return {};
    // A kept device that is not found gives a null QAudioDevice, the same value the System default
    // entry carries. outputName_ is left alone, so the choice holds for when the device is back.
    return chooseDevice(DeviceDirection::output, outputName_).device.value_or(QAudioDevice());
}

void TMainForm::fillOutputMenu()
{
    OutputMenu->clear();
    auto* devices = new QActionGroup(OutputMenu);
    QList<DeviceEntry> entries = audioDevices(DeviceDirection::output);
    // Its empty name matches an empty outputName_, so it is the entry checked when no device was
    // chosen.
    entries.prepend({QAudioDevice(), QString(), tr("System default"), false});
    for (const DeviceEntry& entry : entries) {
        QAction* choice = OutputMenu->addAction(entry.description);
        choice->setCheckable(true);
        // When the kept device is not in the list, no entry is checked.
        choice->setChecked(entry.name == outputName_);
        choice->setStatusTip(entry.name.isEmpty() ? tr("The output the system chooses") : entry.name);
        devices->addAction(choice);
        // The entry is captured by value, because the list it comes from is gone by the time the
        // user clicks.
        connect(choice, &QAction::triggered, this, [this, entry] {
            outputName_ = entry.name;
            QSettings().setValue(QStringLiteral("listening/outputDevice"), outputName_);
            Playback->setOutput(entry.device, channel_);
        });
    }
    OutputMenu->addSeparator();
    // A group of its own, so that choosing a speaker does not clear the checked device.
    auto* sides = new QActionGroup(OutputMenu);
    const struct {
        ChannelChoice channel;
        QString text;
    } choices[] = {{ChannelChoice::both, tr("&Both speakers")},
                   {ChannelChoice::left, tr("&Left speaker only")},
                   {ChannelChoice::right, tr("&Right speaker only")}};
    for (const auto& side : choices) {
        QAction* choice = OutputMenu->addAction(side.text);
        choice->setCheckable(true);
        choice->setChecked(side.channel == channel_);
        choice->setStatusTip(tr("Where a mono sound plays"));
        sides->addAction(choice);
        connect(choice, &QAction::triggered, this, [this, channel = side.channel] {
            channel_ = channel;
            QSettings().setValue(QStringLiteral("listening/channel"), QString::fromLatin1(channelChoiceName(channel)));
            Playback->setOutput(chosenOutput(), channel_);
        });
    }
}

// A save of the sound the offered name was chosen for offers it again, as
// the classic window does; another sound offers its own name in that folder.
void TMainForm::offerNameForSound()
{
    // All sounds that match no preset share the empty name, so going from one of them to another
    // keeps the file name last used.
    const QString preset = QString::fromStdString(presetNameOf(sound_));
    if (preset == nameOfferedFor_)
        return;
    const QFileInfo offered(SaveDialog->FileName());
    const QString name = suggestedFileName(sound_);
    // A bare name is simply replaced; a name with a folder keeps the folder. For a sound of no
    // preset, music/pinknoise.wav becomes music/noise.wav.
    SaveDialog->setFileName(offered.fileName() == SaveDialog->FileName() ? name : offered.dir().filePath(name));
    nameOfferedFor_ = preset;
}

void TMainForm::keepSavedFile()
{
    QSettings store;
    store.setValue(QStringLiteral("save/fileName"), SaveDialog->FileName());
    // Stored beside the name, so the next run knows which sound it was chosen for and does not
    // replace it needlessly.
    store.setValue(QStringLiteral("save/fileSound"), nameOfferedFor_);
    store.setValue(QStringLiteral("save/minutes"), MinutesUpDown->Position());
}

void TMainForm::restoreKept()
{
    const QSettings store;
    // Goes with the constructor's pinknoise.wav, so the first preset keeps that name on a first
    // run.
    nameOfferedFor_ = QString::fromStdString(presets().front().name);
    if (store.contains(QStringLiteral("save/fileName"))) {
        SaveDialog->setFileName(store.value(QStringLiteral("save/fileName")).toString());
        nameOfferedFor_ = store.value(QStringLiteral("save/fileSound")).toString();
    }
    const int minutes = store.value(QStringLiteral("save/minutes"), 0).toInt();
    // A stored number outside the allowed range is passed over and the form's own value stays.
    if (minutes >= fewestMinutes && minutes <= mostMinutes) {
        MinutesUpDown->setPosition(minutes);
        MinutesEdit->setText(QString::number(minutes));
    }
    VolumeSlider->setValue(store.value(QStringLiteral("listening/volume"), VolumeSlider->maximum()).toInt());
    // Called directly because the slider is not connected yet, and setValue would emit nothing
    // anyway if the value were unchanged.
    showVolume(VolumeSlider->value());
    const double fadeIn = store.value(QStringLiteral("listening/fadeInSeconds"), usualFadeInSeconds).toDouble();
    for (QAction* choice : FadeInChoices->actions())
        choice->setChecked(choice->data().toDouble() == fadeIn);
    Playback->setFadeInSeconds(FadeInChoices->checkedAction() ? fadeIn : usualFadeInSeconds);
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    // Keeps the minutes even if nothing was saved in this session; keepSavedFile stores them only
    // after the save dialog is accepted.
    QSettings().setValue(QStringLiteral("save/minutes"), MinutesUpDown->Position());
    QMainWindow::closeEvent(event);
}

// The edit keeps the last valid number when its text is none; it shows
// again the number used, so that what was written is what it says.
void TMainForm::showMinutesUsed(int minutes)
{
    // The text may hold group separators, which this method writes itself through QLocale. Without
    // removing them, 1,200 would not read as a number.
    QString text = MinutesEdit->text();
    text.remove(QLocale().groupSeparator());
    bool isNumber = false;
    // toInt gives 0 for text that is no number, so isNumber is tested as well; otherwise such text
    // would pass when minutes is 0.
    if (text.toInt(&isNumber) != minutes || !isNumber)
        MinutesEdit->setText(QLocale().toString(minutes));
}

void TMainForm::showWritten(const NoiseSettings& settings, const QString& path)
{
    const double seconds = static_cast<double>(fileFrames(settings)) / settings.sampleRate;
    // The last three values go in with a single arg call, so a percent sign and digit in the
    // file's name are not taken for a place marker. This text stays until showSound puts the plain
    // summary back.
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

// Goes through close, so closeEvent still stores the minutes.
void TMainForm::FileExit(QObject*) { close(); }

// Cuts the text at the first dot and so rounds down: 12.7 becomes 12. Text that starts with a dot
// becomes empty, and showMinutesUsed fills in the number used at the next save.
void TMainForm::MinutesEditExit(QObject*)
{
    const qsizetype dot = MinutesEdit->text().indexOf(u'.');
    if (dot >= 0)
        MinutesEdit->setText(MinutesEdit->text().left(dot));
}

void TMainForm::HelpContents(QObject*) { HelpForm->Show(); }

void TMainForm::HelpGuide(QObject*) { showUserGuide(this); }

void TMainForm::HelpAbout(QObject*) { ShowMessage(aboutText()); }
