#pragma once

#include "noise/NoiseSettings.h"
#include "playback/ChannelChoice.h"

#include <QAudioDevice>
#include <QMainWindow>

#include <string>

class QAction;
class QActionGroup;
class QFrame;
class QSlider;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;
class QStatusBar;
class QToolButton;
class PlaybackController;
class SaveDialog;
class UpDown;
namespace velorin {
class MeasureDialog;
class SpectrumWindow;
}

// The main window: the number of minutes, the Save button, the menu bar, the
// tool panel and the status line that shows hints.
class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* owner = nullptr);
    ~TMainForm() override;

    QMenuBar* MainMenu;
    QAction* FileNewItem;
    QAction* FileSaveAsItem;
    QAction* FileExitItem;
    QAction* SoundOptionsItem;
    // Play and Stop share Space: only the one enabled takes it, and the
    // minutes edit keeps it for typing.
    QAction* SoundPlayItem;
    QAction* SoundStopItem;
    QAction* SoundSleepTimerItem;
    QAction* SoundSpectrumItem;
    QAction* SoundMeasureItem;
    // Ctrl+Up and Ctrl+Down: the volume slider without the mouse.
    QAction* SoundLouderItem;
    QAction* SoundQuieterItem;
    // Off, or one of a few lengths; each playback starts with it.
    QActionGroup* FadeInChoices;
    // The device and the speaker the sound plays on.
    QMenu* OutputMenu;
    QAction* HelpContentsItem;
    QAction* HelpGuideItem;
    QAction* HelpAboutItem;
    QStatusBar* StatusLine;
    ::SaveDialog* SaveDialog;
    QFrame* SpeedBar;
    QToolButton* SpeedButton1;
    QToolButton* SpeedButton2;
    // Plays, and while playing stops: its glyph and hint say which.
    QToolButton* SpeedButton3;
    // The listening volume: playback only, never the file.
    QSlider* VolumeSlider;
    QLabel* Label1;
    UpDown* MinutesUpDown;
    QLineEdit* MinutesEdit;
    QLabel* Label2;
    QPushButton* SaveButton;
    // What Save will write, in one line.
    QLabel* SoundSummary;
    // What plays, in a line of its own under the sound, cut short with
    // "…" where it is longer than the window is wide.
    QLabel* PlaybackStatus;
    PlaybackController* Playback;
    // Follows the sound while it is open.
    velorin::SpectrumWindow* Spectrum;
    // Made when first asked for.
    velorin::MeasureDialog* Measure = nullptr;

    void FormCreate(QObject* Sender);
    void ShowHint(QObject* Sender);
    void FileSaveAs(QObject* Sender);
    void SaveButtonClick(QObject* Sender);
    void FileExit(QObject* Sender);
    void MinutesEditExit(QObject* Sender);
    void HelpContents(QObject* Sender);
    void HelpAbout(QObject* Sender);
    void SoundOptions(QObject* Sender);
    void SoundPlay(QObject* Sender);
    void SoundStop(QObject* Sender);
    void SoundPlayOrStop(QObject* Sender);
    void MinutesEditReturn(QObject* Sender);
    void HelpGuide(QObject* Sender);
    void SoundSleepTimer(QObject* Sender);
    void SoundSpectrum(QObject* Sender);
    void SoundMeasure(QObject* Sender);

    // The sound Save writes, with the minutes of the edit.
    velorin::NoiseSettings soundToSave() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct SaveOutcome {
        int result;
        // The system's error number when the result is writeFailed.
        int error;
        // Why nothing was written when it was not a file call.
        QString problem;
    };
    SaveOutcome saveClassic(const std::string& path, int minutes);
    SaveOutcome saveSound(const std::string& path, const velorin::NoiseSettings& settings);
    void showSound();
    void showMinutesUsed(int minutes);
    void showWritten(const velorin::NoiseSettings& settings, const QString& path);
    void showPlaying(bool playing);
    void showPlaybackStatus(const QString& text);
    void showVolume(int value);
    void addListeningItems();
    void addOutputItems();
    void fillOutputMenu();
    QAudioDevice chosenOutput() const;
    void offerNameForSound();
    void keepSavedFile();
    void restoreKept();
    void reportSaved(const velorin::NoiseSettings& settings);
    void bindEvents();
    void onFocusChanged(QWidget* old, QWidget* now);

    // Sound > Output's choices, kept between runs: the device's name (empty
    // for the system's default) and the speaker.
    QString outputName_;
    velorin::ChannelChoice channel_ = velorin::ChannelChoice::both;
    // Kept between runs; the classic sound until the user chooses another.
    velorin::NoiseSettings sound_;
    // The preset the offered file name was chosen for ("" for custom).
    QString nameOfferedFor_;
    QString playbackText_;
};

extern TMainForm* MainForm;

// What the progress dialog says while the period is made.
QString preparingText(const velorin::NoiseSettings& sound);

// The name Save offers for a sound: its preset's, "pinknoise.wav" for the
// classic one, "noise.wav" for settings of the user's own.
QString suggestedFileName(const velorin::NoiseSettings& sound);

// The listening gain of the volume slider's 0 to 100: a cube, as sound
// servers map their sliders, so that the middle sounds about half as loud.
double volumeGain(int sliderValue);

// "Done!", and on the next lines where the file went and how long it lasts.
QString savedText(const QString& path, const velorin::NoiseSettings& settings);

// The failed save's message: the file's name and, on a second line, the
// system's reason for the error number (none for 0).
QString writeErrorText(const QString& fileName, int error);
