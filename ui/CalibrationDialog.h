#pragma once

#include "measure/Calibration.h"
#include "measure/LevelMeter.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>

namespace Ui {
class CalibrationDialog;
}

namespace velorin {

// The measurement's calibration, kept between runs: the microphone's
// calibration file, and the level in dB SPL that 0 dBFS reads, found from
// a calibrator on the microphone or an SPL meter beside it. OK keeps what
// the dialog shows.
class CalibrationDialog : public QDialog {
    Q_OBJECT
public:
    // readings: the input's levels now, none while nothing is measured.
    explicit CalibrationDialog(std::function<std::optional<MeterReadings>()> readings, QWidget* owner = nullptr);
    ~CalibrationDialog() override;

    const QString& microphoneFile() const { return microphoneFile_; }
    const std::optional<LevelCalibration>& level() const { return level_; }
    // Reads the file and shows its points or why it is refused; returns
    // the problem, empty when the file is taken.
    QString chooseMicrophoneFile(const QString& path);
    // Takes the known level against the input's Slow level now; returns
    // the problem, empty when calibrated.
    QString calibrateNow();

public slots:
    void accept() override;

private:
    void showLevel();

    std::unique_ptr<Ui::CalibrationDialog> form_;
    std::function<std::optional<MeterReadings>()> readings_;
    QString microphoneFile_;
    std::optional<LevelCalibration> level_;
};

// Where the calibration is kept.
inline constexpr const char* microphoneFileKey = "measure/microphoneFile";
inline constexpr const char* levelOffsetKey = "measure/levelOffsetDb";

} // namespace velorin
