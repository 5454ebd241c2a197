#pragma once

#include "measure/Calibration.h"
#include "measure/LiveAnalyser.h"
#include "measure/TransferFunction.h"
#include "noise/NoiseSettings.h"
#include "playback/ChannelChoice.h"
#include "playback/LoopMixer.h"

#include <QAudioDevice>
#include <QObject>

#include <memory>
#include <optional>
#include <vector>

namespace velorin {

class InputRecorder;
class LoopPlayer;

// What Start asks of a measurement.
struct MeasureRequest {
    enum class Mode { analyser, transfer };
    Mode mode = Mode::analyser;
    QAudioDevice input;
    // The transfer function plays the sound's period itself, here.
    QAudioDevice output;
    ChannelChoice channel = ChannelChoice::both;
    NoiseSettings sound;
    AnalyserSettings analyser;
    TransferOptions transfer;
    std::optional<MicCalibration> microphone;
};

// The measuring window's work, on a thread of its own so that neither the
// window nor the sound waits for it: records the input, runs the live
// analyser on it, or plays the sound's period and measures the response
// after every new period; hands finished figures back by signal.
class MeasureSession : public QObject {
    Q_OBJECT
public:
    explicit MeasureSession(QObject* parent = nullptr);
    ~MeasureSession() override;

public slots:
    void start(const velorin::MeasureRequest& request);
    void stop();
    void reset();

signals:
    void analysed(const velorin::AnalyserView& view);
    void measured(const velorin::TransferMeasurement& measurement);
    // Recording and playing ended; `problem` says why when they failed.
    void stopped(const QString& problem);

private:
    void onRecorded();
    void analyse(const std::vector<double>& samples);
    void collect(const std::vector<double>& samples);
    void fail(const QString& problem);

    MeasureRequest request_;
    std::unique_ptr<InputRecorder> recorder_;
    std::unique_ptr<LoopPlayer> player_;
    std::unique_ptr<LiveAnalyser> analyser_;
    std::unique_ptr<TransferPlan> plan_;
    std::shared_ptr<const LoopPeriod> period_;
    std::vector<double> recording_;
    std::int64_t lastFrameShown_ = 0;
    // Samples received since Start, and how many there were at the last
    // response.
    std::size_t received_ = 0;
    std::size_t measuredAt_ = 0;
    bool playing_ = false;
};

} // namespace velorin

Q_DECLARE_METATYPE(velorin::MeasureRequest)
Q_DECLARE_METATYPE(velorin::AnalyserView)
Q_DECLARE_METATYPE(velorin::TransferMeasurement)
