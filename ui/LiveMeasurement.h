#pragma once

#include "measure/Calibration.h"
#include "measure/LevelMeter.h"
#include "measure/LiveAnalyser.h"
#include "measure/TransferFunction.h"
#include "plot/LivePlot.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>

class QThread;

namespace velorin {

class InputTap;
class SampleRing;

// The live analyser behind Sound > Measure: an input recorded on a thread
// of its own into a ring, and a worker on another thread that wakes on a
// timer, takes what has come, runs the analyser and the level meter, and
// hands each new frame to the window as finished figures. The window's
// thread only draws; the sound's thread only copies. While Velorin's own
// noise plays, the worker also measures the system's response from whole
// periods of it.

// What is playing while the input is measured: one channel of the period,
// known sample for sample, from which the system's response comes.
struct PlayingPeriod {
    std::vector<double> samples;
    int sampleRate = 0;
};

struct LiveMeasurementSettings {
    LiveAnalyserSettings analyser;
    // The response is measured while this plays, when it has 2^m samples
    // at the input's rate; none without.
    std::shared_ptr<const PlayingPeriod> playing;
    // Leq's time; 0 for until the reset.
    double leqSeconds = 0.0;
    bool calibrated = false;
    // Taken out of the response as out of the spectrum.
    std::optional<MicCalibration> microphone;
};

// One frame's figures, as the window draws them.
struct LiveFrame {
    LiveSpectrum spectrum;
    MeterReadings readings;
    Spectrogram spectrogram;
    bool calibrated = false;
    int sampleRate = 0;
    // Since the start, by the input's own clock.
    double seconds = 0.0;
    // Frames the worker could not keep up with.
    std::int64_t droppedFrames = 0;
    // The response over the last whole periods heard that hold the noise,
    // once there are enough; empty before and without a period.
    std::vector<ResponsePoint> response;
    // One period of the impulse response beside it, the same for every
    // frame until the next response, when a new one is made.
    std::shared_ptr<const std::vector<double>> impulse;
    // With a loopback channel, how long after it the period arrives on the
    // channel measured (less than a period), measured with the response.
    std::optional<std::int64_t> delayFrames;
    // The loopback channel heard nothing of the last period: no delay.
    bool loopbackSilent = false;
    // Why the last periods heard give no response (the input holds some
    // other sound), the response and its timing then left out; empty while
    // they give one.
    std::string responseProblem;
    // The input's frame, counted from the start, at which a period of the
    // response begins: with the computer's clock, where its delay is read.
    std::optional<std::int64_t> periodStartFrame;
};

// The input's channels the measurement reads, from 0: the one analysed and
// the one the output is wired straight back to, the timing reference of
// the response's delay, if any.
struct InputChannels {
    int measured = 0;
    std::optional<int> loopback;
};

// The worker's figures: the analyser, the meter and the spectrogram's
// grid, made once per rate and settings, and what a frame hands on.
class LiveEngine {
public:
    // loopback: whether process is handed the loopback channel beside the
    // one measured.
    LiveEngine(int sampleRate, const LiveMeasurementSettings& settings, bool loopback = false);
    // Returns how many new frames the block completed. `loopback`: the same
    // frames of the loopback channel, when the engine was made with one.
    int process(std::span<const float> block, std::span<const float> loopback = {});
    void reset();
    std::shared_ptr<const LiveFrame> snapshot(std::int64_t droppedFrames) const;

private:
    // heardFrames: the input's frames up to the last in the ring.
    void measureResponse(std::int64_t heardFrames);

    int sampleRate_;
    LiveMeasurementSettings settings_;
    LiveAnalyser analyser_;
    LevelMeter meter_;
    SpectrogramGrid grid_;
    std::int64_t framesSeen_ = 0;
    // The recording the response is measured on: a ring of whole periods.
    std::optional<TransferPlan> plan_;
    std::vector<double> heard_;
    std::vector<double> heardLoopback_;
    std::size_t heardEnd_ = 0;
    std::int64_t untilResponse_ = 0;
    std::vector<ResponsePoint> response_;
    std::shared_ptr<const std::vector<double>> impulse_;
    std::optional<std::int64_t> delayFrames_;
    bool loopbackSilent_ = false;
    std::string responseProblem_;
    std::optional<std::int64_t> periodStartFrame_;
};

class LiveMeasurement : public QObject {
    Q_OBJECT
public:
    explicit LiveMeasurement(QObject* parent = nullptr);
    ~LiveMeasurement() override;

    // Starts recording `channel` of the device in `format`, and beside it
    // `loopbackChannel`, the timing reference of the response's delay, if
    // any (both from 0). Returns why nothing records, or an empty text.
    QString start(const QAudioDevice& device, const QAudioFormat& format, int channel,
                  const LiveMeasurementSettings& settings, std::optional<int> loopbackChannel = std::nullopt);
    void stop();
    bool isRunning() const { return worker_ != nullptr; }
    // The input's frames, counted from the start, recorded by `moment` by
    // the computer's clock; none while nothing records.
    std::optional<std::int64_t> framesBy(std::chrono::steady_clock::time_point moment) const;
    const QAudioFormat& format() const { return format_; }

    // New settings take effect at the worker's next wake, with a fresh
    // average; the input keeps recording.
    void change(const LiveMeasurementSettings& settings);
    // Starts the averages, the peaks, Leq and the maximum again.
    void reset();

signals:
    void frameReady(std::shared_ptr<const velorin::LiveFrame> frame);
    void failed(const QString& reason);

private:
    class Worker;

    QAudioFormat format_;
    std::unique_ptr<QThread> inputThread_;
    std::unique_ptr<QThread> workerThread_;
    InputTap* tap_ = nullptr;
    Worker* worker_ = nullptr;
    std::shared_ptr<SampleRing> ring_;
};

} // namespace velorin
