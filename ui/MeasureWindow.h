#pragma once

#include "measure/Calibration.h"
#include "ui/MeasureSession.h"
#include "measure/LiveAnalyser.h"
#include "measure/TransferFunction.h"
#include "noise/NoiseSettings.h"
#include "plot/ResponsePlot.h"

#include <QDialog>
#include <QWidget>

#include <deque>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QSettings;
class QThread;

namespace velorin {

class MeasureSession;

// Draws a ResponsePicture at whatever size it is given, with a cursor that
// follows the pointer and reads each line where it stands.
class ResponseView : public QWidget {
    Q_OBJECT
public:
    explicit ResponseView(QWidget* parent = nullptr);
    void setPicture(ResponsePicture picture);
    const ResponsePicture& picture() const { return picture_; }
    void setCursorHz(std::optional<double> hz);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    ResponsePicture picture_;
};

// Time against frequency: the analyser's last frames, newest at the top,
// each level coloured from the floor (black through blue) to 60 dB above
// it (red).
class SpectrogramView : public QWidget {
    Q_OBJECT
public:
    explicit SpectrogramView(QWidget* parent = nullptr);
    void addFrame(const std::vector<double>& frequenciesHz, const std::vector<double>& levelsDb);
    void clear();
    void setFloorDb(double floorDb);
    int rowCount() const { return static_cast<int>(rows_.size()); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<double> frequencies_;
    std::deque<std::vector<float>> rows_;
    double floorDb_ = -100.0;
};

// The level calibration and the microphone's file, kept between runs.
struct MeasureCalibration {
    QString microphonePath;
    std::optional<MicCalibration> microphone;
    // dB SPL = dBFS + splOffsetDb, once calibrated.
    std::optional<double> splOffsetDb;
};
MeasureCalibration loadMeasureCalibration(const QSettings& settings);
void saveMeasureCalibration(QSettings& settings, const MeasureCalibration& calibration);

// Sound > Measure…: the live analyser of an input, or the transfer
// function of the sound played through a chosen output and heard by that
// input, on one plot with a cursor readout; Start and Stop, the
// calibration, and export to CSV and PNG. The work runs in a
// MeasureSession on a thread of its own.
class MeasureWindow : public QDialog {
    Q_OBJECT
public:
    explicit MeasureWindow(QWidget* owner = nullptr);
    ~MeasureWindow() override;

    bool isRunning() const { return running_; }
    const std::optional<AnalyserView>& lastView() const { return lastView_; }
    const std::optional<TransferMeasurement>& lastMeasurement() const { return lastMeasurement_; }
    ResponseView* view() const { return view_; }
    QPushButton* startButton() const { return startButton_; }
    QComboBox* modeBox() const { return mode_; }
    QComboBox* inputBox() const { return input_; }
    QComboBox* outputBox() const { return output_; }
    QComboBox* channelBox() const { return channel_; }
    QComboBox* resolutionBox() const { return resolution_; }
    QComboBox* averagingBox() const { return averaging_; }
    QLabel* levelsLabel() const { return levels_; }
    SpectrogramView* spectrogram() const { return spectrogram_; }
    // Levels logged once a second while logging, as CSV: seconds, then
    // Fast, Slow, Leq and maximum of Z, A and C.
    void startLevelLog(const QString& path);
    // Writes the log, and says where or why not.
    void finishLevelLog();

public slots:
    // The sound the transfer function plays.
    void setSound(const velorin::NoiseSettings& sound) { sound_ = sound; }
    void startOrStop();
    void exportCsv(const QString& path);
    void exportPicture(const QString& path);

signals:
    void startRequested(const velorin::MeasureRequest& request);
    void stopRequested();
    void resetRequested();

private:
    void onAnalysed(const AnalyserView& view);
    void onMeasured(const TransferMeasurement& measurement);
    void onStopped(const QString& problem);
    void fillDevices();
    void showLevels(const AnalyserView& view);
    void logLevels(const AnalyserView& view);
    void openCalibration();
    void chooseExport(bool picture);

    QThread* thread_;
    MeasureSession* session_;
    NoiseSettings sound_;
    MeasureCalibration calibration_;
    ResponseView* view_;
    SpectrogramView* spectrogram_;
    QSpinBox* floor_;
    QPushButton* logButton_;
    QString logPath_;
    std::string log_;
    double loggedUntil_ = 0.0;
    QComboBox* input_;
    QComboBox* output_;
    QComboBox* channel_;
    QComboBox* mode_;
    QComboBox* resolution_;
    QComboBox* averaging_;
    QCheckBox* pink_;
    QPushButton* startButton_;
    QLabel* levels_;
    QLabel* status_;
    bool running_ = false;
    std::optional<AnalyserView> lastView_;
    std::optional<TransferMeasurement> lastMeasurement_;
};

} // namespace velorin
