#pragma once

#include "measure/LiveAnalyser.h"
#include "ui/MeasureWindow.h"

#include <QDialog>

#include <functional>
#include <optional>

class QComboBox;
class QDoubleSpinBox;
class QLabel;

namespace velorin {

// The microphone's calibration file, and the level calibration taken from
// a calibrator (94 or 114 dB SPL at 1 kHz) or from an SPL meter's reading
// beside the microphone while the noise plays, with the meter's weighting.
// The readings come from the running analyser.
class CalibrationDialog : public QDialog {
    Q_OBJECT
public:
    CalibrationDialog(MeasureCalibration calibration, std::function<std::optional<AnalyserView>()> readings,
                      QWidget* owner = nullptr);

    const MeasureCalibration& calibration() const { return calibration_; }
    // Opens the file as Choose… does; false, with the reason shown, when it
    // is refused.
    bool useMicrophoneFile(const QString& path);
    // What Take reading does for the calibrator and for the meter.
    bool takeCalibratorReading(double knownDbSpl);
    bool takeMeterReading(double meterDbSpl, Weighting weighting);

private:
    void showCalibration();
    bool takeReading(double knownDbSpl, Weighting weighting);

    MeasureCalibration calibration_;
    std::function<std::optional<AnalyserView>()> readings_;
    QLabel* microphone_;
    QLabel* level_;
    QLabel* problem_;
    QComboBox* calibrator_;
    QDoubleSpinBox* meter_;
    QComboBox* meterWeighting_;
};

} // namespace velorin
