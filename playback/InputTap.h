#pragma once

#include <QAudioDevice>
#include <QAudioFormat>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

class QAudioSource;

namespace velorin {

// What an input hears, handed from the sound server's thread to another:
// the source writes each piece it records into a ring of bytes, and a
// reader on any thread takes them out. Nothing but the copy happens where
// the sound arrives, so a busy reader never holds up the input.

// Whole frames of bytes; when the reader falls behind, the oldest go.
class SampleRing {
public:
    SampleRing(std::size_t capacityFrames, std::size_t frameBytes, int frameRate);
    void write(const char* bytes, std::size_t count);
    // Up to out.size() bytes, whole frames; returns how many.
    std::size_t read(std::span<char> out);
    std::int64_t droppedFrames() const;
    std::size_t capacityBytes() const { return bytes_.size(); }
    // The frames written by `moment`. The source hands its frames over in
    // pieces, each some time after they were taken in, so the count written
    // lags by up to a piece; every piece, carried on at `sampleRate` to
    // `moment`, bounds the count from below, and the highest bound is the
    // one taken.
    std::int64_t framesBy(std::chrono::steady_clock::time_point moment) const;

private:
    std::int64_t boundAt(std::chrono::steady_clock::time_point moment) const;

    mutable std::mutex mutex_;
    std::vector<char> bytes_;
    std::size_t frameBytes_;
    int frameRate_;
    std::size_t start_ = 0;
    std::size_t size_ = 0;
    // A piece that ended inside a frame, held until the frame is whole.
    std::vector<char> partial_;
    std::int64_t dropped_ = 0;
    std::int64_t written_ = 0;
    // The piece that bounds the count best so far.
    std::int64_t anchorFrames_ = 0;
    std::chrono::steady_clock::time_point anchorTime_;
};

// Records an input into a ring. Lives on a thread with an event loop, where
// the source delivers: the window gives it one of its own, so that a busy
// window never holds up the input.
class InputTap : public QObject {
    Q_OBJECT
public:
    InputTap();
    ~InputTap() override;

    // Opens the device in `format` and starts filling the ring. Returns why
    // nothing records, or an empty text.
    Q_INVOKABLE QString start(const QAudioDevice& device, const QAudioFormat& format,
                              std::shared_ptr<velorin::SampleRing> ring);
    Q_INVOKABLE void stop();

signals:
    // The source stopped with an error.
    void failed(const QString& reason);

private:
    class RingWriter;
    std::unique_ptr<RingWriter> writer_;
    std::unique_ptr<QAudioSource> source_;
};

// The input format to ask `device` for: 32-bit float where the device takes
// it, else 32- or 16-bit integers.
QAudioFormat recordingFormat(const QAudioDevice& device, int sampleRate, int channels);

// One channel of interleaved frames as values at full scale 1.0.
void channelSamples(std::span<const char> bytes, const QAudioFormat& format, int channel, std::span<float> out);
// Every channel, still interleaved, appended to `out`.
void appendSamples(std::span<const char> bytes, const QAudioFormat& format, std::vector<double>& out);

} // namespace velorin
