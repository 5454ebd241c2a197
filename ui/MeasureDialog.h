#pragma once

#include "measure/Calibration.h"
#include "noise/NoiseSettings.h"
#include "ui/LiveMeasurement.h"

#include <QDialog>
#include <QFile>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <optional>

namespace Ui {
class MeasureDialog;
}

namespace velorin {

// Sound > Measure: the live analyser on an input of the user's choice,
// its levels in dBFS or, once calibrated, in dB SPL, the calibration, a
// log of the levels and the exports. The dialog only draws; the
// measurement records and computes on threads of its own.
class MeasureDialog : public QDialog {
    Q_OBJECT
public:
    // playing: the sound the window plays now, none while it plays nothing;
    // while it plays, the system's response is measured beside the spectrum.
    using PlayingSound = std::function<std::optional<NoiseSettings>()>;
    // Where in its period the sample leaving for the sound system now lies,
    // for the delay by the computer's clock; none while nothing plays.
    using PlayingPosition = std::function<std::optional<std::int64_t>()>;
    // The sound the window saves now, which "Make shaped noise..." shapes.
    using CurrentSound = std::function<NoiseSettings()>;
    explicit MeasureDialog(QWidget* owner = nullptr, PlayingSound playing = {}, PlayingPosition position = {},
                           CurrentSound sound = {});
    ~MeasureDialog() override;

    // What the fields ask of the analyser and the meter.
    LiveMeasurementSettings measurementSettings() const;
    bool isRunning() const { return measurement_.isRunning(); }
    // Starts listening to the input chosen; returns why it cannot, or an
    // empty text.
    QString start();
    void stop();
    // The last frame's readings, while the measurement runs.
    std::optional<MeterReadings> currentReadings() const;
    const LevelCalibration* levelCalibration() const { return level_ ? &*level_ : nullptr; }

    // Each returns what went wrong, empty on success.
    QString exportCsv(const QString& path) const;
    QString exportPng(const QString& path) const;
    QString startLog(const QString& path);
    void stopLog();
    // Draws a frame and its readings, logs them; what each frame of the
    // measurement comes to.
    void showFrame(std::shared_ptr<const velorin::LiveFrame> frame);

signals:
    // Every frame the window has drawn.
    void frameShown();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void fillChoices();
    void fillDeviceChoices();
    void fillTimingChoices();
    void restoreChoices();
    void storeChoices() const;
    void bindFields();
    void onStartClicked();
    void onSettingsChanged();
    void onCalibrateClicked();
    void onLogToggled(bool on);
    void onExportCsvClicked();
    void onExportPngClicked();
    void showLook();
    void showLevels(const LiveFrame& frame);
    void showDelay(const LiveFrame& frame);
    // From the sample leaving for the sound system to its arrival, by the
    // computer's clock: the sound system's latency included, and wandering.
    std::optional<std::int64_t> clockDelay(const LiveFrame& frame) const;
    void showStatus(const QString& text);
    void loadCalibration();
    bool writeLog(const std::string& text);
    void enableWhatApplies();
    // Follows what the window plays: a new sound, or none, restarts the
    // response.
    void followPlayingSound();
    // A new response goes to the room's figures and the correction.
    void studyResponse(const LiveFrame& frame);

    std::unique_ptr<Ui::MeasureDialog> form_;
    LiveMeasurement measurement_;
    std::optional<MicCalibration> microphone_;
    QString microphoneFile_;
    std::optional<LevelCalibration> level_;
    QFile log_;
    double logStart_ = 0.0;
    bool restoring_ = false;
    PlayingSound playingSound_;
    PlayingPosition playingPosition_;
    // The period start the delay shown was read at.
    std::optional<std::int64_t> timedPeriodStart_;
    std::optional<NoiseSettings> followed_;
    std::shared_ptr<const PlayingPeriod> playingPeriod_;
    std::shared_ptr<const std::vector<double>> studiedImpulse_;
};

} // namespace velorin
