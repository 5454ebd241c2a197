#pragma once

#include <QAudioDevice>
#include <QAudioFormat>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

class QAudioSource;
class QIODevice;

namespace velorin {

// Records an input device into memory: every sample the source delivers,
// as interleaved values at full scale 1.0, on the thread that owns the
// recorder. A caller that needs a steady view copies what it needs between
// deliveries.
class InputRecorder : public QObject {
    Q_OBJECT
public:
    explicit InputRecorder(QObject* parent = nullptr);
    ~InputRecorder() override;

    // Opens `device` at this rate and channel count, in 32-bit float where
    // the device takes it, else 16- or 32-bit integers, and starts
    // recording. Returns why nothing records, or an empty text.
    QString start(const QAudioDevice& device, int sampleRate, int channels);
    void stop();

    bool isRecording() const { return source_ != nullptr; }
    const QAudioFormat& format() const { return format_; }
    // What has come in since the start or the last takeSamples().
    const std::vector<double>& samples() const { return samples_; }
    // Hands those over, so that a long recording need not stay in memory.
    std::vector<double> takeSamples();
    // Every frame recorded since the start, taken or not.
    std::int64_t frames() const
    {
        return format_.channelCount() == 0 ? 0
                                           : (taken_ + std::int64_t(samples_.size())) / format_.channelCount();
    }
    // The frames recorded by `moment`. The source hands its samples over in
    // pieces, each some time after they were taken in, so the count of
    // frames delivered lags by up to a piece; every delivery, carried on at
    // the input's rate to `moment`, bounds the count from below, and the
    // highest bound is the one taken.
    std::int64_t framesBy(std::chrono::steady_clock::time_point moment) const;

signals:
    // New frames have been appended.
    void recorded();
    // The source stopped with an error.
    void failed(const QString& reason);

private:
    void onReadyRead();

    QAudioDevice device_;
    QAudioFormat format_;
    std::unique_ptr<QAudioSource> source_;
    QIODevice* input_ = nullptr;
    std::vector<double> samples_;
    std::int64_t taken_ = 0;
    std::vector<char> pending_;
    // The delivery that bounds the count best so far.
    std::int64_t anchorFrames_ = 0;
    std::chrono::steady_clock::time_point anchorTime_;
};

// The input format the recorder asks `device` for.
QAudioFormat recordingFormat(const QAudioDevice& device, int sampleRate, int channels);

} // namespace velorin
