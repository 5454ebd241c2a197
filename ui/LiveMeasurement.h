#pragma once

#include "measure/LevelMeter.h"
#include "measure/LiveAnalyser.h"
#include "plot/LivePlot.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QObject>
#include <QString>

#include <memory>
#include <span>

class QThread;

namespace velorin {

class InputTap;
class SampleRing;

// The live analyser behind Sound > Measure: an input recorded on a thread
// of its own into a ring, and a worker on another thread that wakes on a
// timer, takes what has come, runs the analyser and the level meter, and
// hands each new frame to the window as finished figures. The window's
// thread only draws; the sound's thread only copies.

struct LiveMeasurementSettings {
    LiveAnalyserSettings analyser;
    // Leq's time; 0 for until the reset.
    double leqSeconds = 0.0;
    bool calibrated = false;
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
};

// The worker's figures: the analyser, the meter and the spectrogram's
// grid, made once per rate and settings, and what a frame hands on.
class LiveEngine {
public:
    LiveEngine(int sampleRate, const LiveMeasurementSettings& settings);
    // Returns how many new frames the block completed.
    int process(std::span<const float> block);
    void reset();
    std::shared_ptr<const LiveFrame> snapshot(std::int64_t droppedFrames) const;

private:
    int sampleRate_;
    LiveMeasurementSettings settings_;
    LiveAnalyser analyser_;
    LevelMeter meter_;
    SpectrogramGrid grid_;
    std::int64_t framesSeen_ = 0;
};

class LiveMeasurement : public QObject {
    Q_OBJECT
public:
    explicit LiveMeasurement(QObject* parent = nullptr);
    ~LiveMeasurement() override;

    // Starts recording `channel` of the device in `format`. Returns why
    // nothing records, or an empty text.
    QString start(const QAudioDevice& device, const QAudioFormat& format, int channel,
                  const LiveMeasurementSettings& settings);
    void stop();
    bool isRunning() const { return worker_ != nullptr; }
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
};

} // namespace velorin
