#pragma once

#include "noise/NoiseGenerator.h"
#include "noise/NoiseSettings.h"

#include <QDialog>
#include <QFutureWatcher>

#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QSpinBox;

namespace Ui {
class OptionsDialog;
}

// A period made and measured away from the window, with the settings it
// was made from.
struct SoundMeasurement {
    velorin::NoiseSettings sound;
    velorin::PeriodStatus status = velorin::PeriodStatus::made;
    velorin::PeriodFigures figures;
    // LUFS, where the build measures loudness.
    std::optional<double> loudness;
    // Why it cannot be written, when it was not made.
    QString problem;
    // The frames of the shorter period measured instead, when the
    // settings' own would take too much memory to preview.
    std::optional<std::int64_t> standInFrames;
};

// The sound Save writes: a preset, or every setting on its own, and what
// the file will be. Settings that cannot be generated are refused here
// with the reason, so that Save never meets them: OK is only enabled once
// the sound has been made and measured without a problem.
class OptionsDialog : public QDialog {
    Q_OBJECT
public:
    // The length of `sound` stays as given; it counts for the file's size
    // and for the fades.
    explicit OptionsDialog(const velorin::NoiseSettings& sound, QWidget* owner = nullptr);
    ~OptionsDialog() override;

    // What the fields say.
    const velorin::NoiseSettings& sound() const { return sound_; }

public slots:
    void accept() override;

private:
    void arrangeToScroll();
    void fillChoices();
    void bindFields();
    void bindNumber(QDoubleSpinBox* box, double velorin::NoiseSettings::*field);
    void bindNumber(QSpinBox* box, int velorin::NoiseSettings::*field);
    void bindChoiceData(QComboBox* box, int velorin::NoiseSettings::*field);
    template <typename E> void bindChoice(QComboBox* box, E velorin::NoiseSettings::*field);
    void bindCrestAndSeed();
    template <typename Change> void edit(Change change);

    void fill(const velorin::NoiseSettings& sound);
    void pickPreset(int index);
    void switchLevel(velorin::LevelTarget target, velorin::LevelReference reference);
    void showChosen();
    void showPresetAndColour();
    void enableWhatApplies();
    void showFileFigures();
    void showProblems(const QStringList& problems);
    // Marks the fields the problems are about and tells why in their tips.
    void markRefused(const std::vector<velorin::SettingProblem>& problems);
    void measure();
    void showMeasurement();
    void clearMeasurement(const QString& note = {});
    bool acceptable() const;

    std::unique_ptr<Ui::OptionsDialog> form_;
    velorin::NoiseSettings sound_;
    bool filling_ = false;
    // "custom" was picked: it stays, even where the fields match a preset.
    bool customPicked_ = false;
    QFutureWatcher<SoundMeasurement> measuring_;
    std::optional<SoundMeasurement> measured_;
};

// One line for the main window: the preset (or "custom"), the format and
// the level, e.g. "Sound: calibration, 24-bit PCM 48 kHz mono, -20.0 dBFS RMS".
QString soundSummary(const velorin::NoiseSettings& sound);

// A problem of the settings as a sentence: the tool's words, capitalised.
QString problemSentence(const std::string& message);

// "9,506,552 samples would clip: lower the level by at least 3.15 dB, or
// allow clipping."
QString clipProblem(const velorin::PeriodFigures& figures);

// Why a period's samples cannot be written as they are, in the tool's words.
QString periodProblemText(const velorin::NoiseSettings& sound, const velorin::PeriodResult& result);
