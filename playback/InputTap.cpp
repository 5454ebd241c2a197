/*
 * Carries recorded bytes from a QAudioSource to a reader through a ring guarded by one mutex. The
 * source writes into the RingWriter that start() gives it, which passes each piece to
 * SampleRing::write(); read() takes out whole frames in the order they came. The functions at the
 * end turn such bytes into floats or doubles. The ring is held by shared pointer, so it may
 * outlive the tap, while source and writer live from start() to stop().
 */
#include "playback/InputTap.h"

#include <QAudioSource>
#include <QIODevice>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velorin {

SampleRing::SampleRing(std::size_t capacityFrames, std::size_t frameBytes, int frameRate)
    : bytes_(capacityFrames * frameBytes), frameBytes_(frameBytes), frameRate_(frameRate)
{
    partial_.reserve(frameBytes);
}

void SampleRing::write(const char* bytes, std::size_t count)
{
    // Only whole frames enter the ring. With 8-byte frames, a piece of 20 bytes stores two frames
    // and holds 4 bytes in partial_; the next 20 complete that frame and add two more.
    const std::lock_guard lock(mutex_);
    // Appends `length` bytes, which must be whole frames and no more than the ring holds. The
    // oldest frames make room: with space for 10 frames and 8 in it, 5 more push out 3.
    const auto put = [this](const char* from, std::size_t length) {
        if (size_ + length > bytes_.size()) {
            const std::size_t excess = size_ + length - bytes_.size();
            start_ = (start_ + excess) % bytes_.size();
            size_ -= excess;
            dropped_ += static_cast<std::int64_t>(excess / frameBytes_);
        }
        std::size_t end = (start_ + size_) % bytes_.size();
        for (std::size_t done = 0; done < length;) {
            const std::size_t run = std::min(length - done, bytes_.size() - end);
            std::memcpy(bytes_.data() + end, from + done, run);
            done += run;
            end = (end + run) % bytes_.size();
        }
        size_ += length;
        written_ += static_cast<std::int64_t>(length / frameBytes_);
    };
    if (!partial_.empty()) {
        const std::size_t missing = std::min(count, frameBytes_ - partial_.size());
        partial_.insert(partial_.end(), bytes, bytes + missing);
        bytes += missing;
        count -= missing;
        if (partial_.size() < frameBytes_)
            return;
        put(partial_.data(), frameBytes_);
        partial_.clear();
    }
    // A piece larger than the ring keeps its newest frames.
    const std::size_t wholeBytes = count / frameBytes_ * frameBytes_;
    const std::size_t kept = std::min(wholeBytes, bytes_.size());
    dropped_ += static_cast<std::int64_t>((wholeBytes - kept) / frameBytes_);
    put(bytes + (wholeBytes - kept), kept);
    // put() counts only what it stores; written_ has to count the skipped frames too, because
    // framesBy() measures the input and not the ring.
    written_ += static_cast<std::int64_t>((wholeBytes - kept) / frameBytes_);
    partial_.assign(bytes + wholeBytes, bytes + count);
    const auto now = std::chrono::steady_clock::now();
    // Only a piece that came sooner than the anchor foretells moves the anchor; a late one would
    // make the estimate fall back. The first piece has no anchor to be compared with.
    if (anchorFrames_ == 0 || written_ > boundAt(now)) {
        anchorFrames_ = written_;
        anchorTime_ = now;
    }
}

std::int64_t SampleRing::boundAt(std::chrono::steady_clock::time_point moment) const
{
    // The caller already holds mutex_, which cannot be locked twice. A moment before the anchor
    // gives a negative `since` and so counts back from it, down to 0.
    const double since = std::chrono::duration<double>(moment - anchorTime_).count();
    return std::max<std::int64_t>(0, anchorFrames_ + std::llround(since * frameRate_));
}

std::int64_t SampleRing::framesBy(std::chrono::steady_clock::time_point moment) const
{
    const std::lock_guard lock(mutex_);
    return boundAt(moment);
}

std::size_t SampleRing::read(std::span<char> out)
{
    const std::lock_guard lock(mutex_);
    const std::size_t count = std::min(out.size() / frameBytes_ * frameBytes_, size_);
    for (std::size_t done = 0; done < count;) {
        const std::size_t run = std::min(count - done, bytes_.size() - start_);
        std::memcpy(out.data() + done, bytes_.data() + start_, run);
        done += run;
        start_ = (start_ + run) % bytes_.size();
    }
    size_ -= count;
    return count;
}

std::int64_t SampleRing::droppedFrames() const
{
    const std::lock_guard lock(mutex_);
    return dropped_;
}

// The device the source writes into: each piece goes straight to the ring.
class InputTap::RingWriter : public QIODevice {
public:
    explicit RingWriter(std::shared_ptr<SampleRing> ring) : ring_(std::move(ring)) { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 length) override
    {
        ring_->write(data, static_cast<std::size_t>(length));
        return length;
    }

private:
    std::shared_ptr<SampleRing> ring_;
};

InputTap::InputTap() = default;

InputTap::~InputTap() { stop(); }

QString InputTap::start(const QAudioDevice& device, const QAudioFormat& format, std::shared_ptr<SampleRing> ring)
{
    stop();
    if (device.isNull() || !device.isFormatSupported(format))
        return QStringLiteral("the sound input %1 does not record %2 Hz, %3 channel(s)")
            .arg(device.description())
            .arg(format.sampleRate())
            .arg(format.channelCount());
    writer_ = std::make_unique<RingWriter>(std::move(ring));
    source_ = std::make_unique<QAudioSource>(device, format);
    // Small pieces, so that the analyser sees the sound soon after it comes.
    source_->setBufferSize(format.bytesForDuration(50000));
    connect(source_.get(), &QAudioSource::stateChanged, this, [this, name = device.description()](QAudio::State state) {
        if (state == QAudio::StoppedState && source_ && source_->error() != QAudio::NoError)
            emit failed(QStringLiteral("the sound input %1 stopped recording").arg(name));
    });
    source_->start(writer_.get());
    if (source_->error() != QAudio::NoError) {
        stop();
        return QStringLiteral("the sound input %1 cannot be opened").arg(device.description());
    }
    return {};
}

void InputTap::stop()
{
    if (!source_)
        return;
    // Cut off first, so that this stop does not reach the handler set in start(). The source goes
    // before the writer because it writes into it.
    source_->disconnect(this);
    source_->stop();
    source_.reset();
    writer_.reset();
}

namespace {

// One sample as a value at full scale 1.0.
double sampleValue(const char* at, QAudioFormat::SampleFormat type)
{
    switch (type) {
    case QAudioFormat::Float: {
        float value;
        std::memcpy(&value, at, 4);
        return value;
    }
    case QAudioFormat::Int32: {
        std::int32_t value;
        std::memcpy(&value, at, 4);
        // Divided by 2 to the 31st, so the lowest code gives exactly -1.0 and the highest stays
        // just below 1.0.
        return value / 2147483648.0;
    }
    case QAudioFormat::Int16: {
        std::int16_t value;
        std::memcpy(&value, at, 2);
        return value / 32768.0;
    }
    default:
        // One unsigned byte with silence at 128: 0 gives -1.0 and 255 gives 0.9921875.
        return (static_cast<unsigned char>(*at) - 128) / 128.0;
    }
}

} // namespace

QAudioFormat recordingFormat(const QAudioDevice& device, int sampleRate, int channels)
{
    QAudioFormat format;
    format.setSampleRate(sampleRate);
    format.setChannelCount(channels);
    for (const QAudioFormat::SampleFormat type : {QAudioFormat::Float, QAudioFormat::Int32, QAudioFormat::Int16}) {
        format.setSampleFormat(type);
        if (device.isFormatSupported(format))
            return format;
    }
    // Reached when the device supports none of the three; InputTap::start() refuses such a format.
    return format;
}

void channelSamples(std::span<const char> bytes, const QAudioFormat& format, int channel, std::span<float> out)
{
    const std::size_t sampleBytes = static_cast<std::size_t>(format.bytesPerSample());
    const std::size_t frameBytes = sampleBytes * static_cast<std::size_t>(format.channelCount());
    // The shorter side decides, and the rest of `out` keeps its values. `channel` counts from 0
    // and must be below the channel count: channel 1 of Int16 stereo starts at byte 2 and steps by
    // 4.
    const std::size_t frames = std::min(out.size(), bytes.size() / frameBytes);
    const char* at = bytes.data() + sampleBytes * static_cast<std::size_t>(channel);
    for (std::size_t i = 0; i < frames; ++i, at += frameBytes)
        out[i] = static_cast<float>(sampleValue(at, format.sampleFormat()));
}

void appendSamples(std::span<const char> bytes, const QAudioFormat& format, std::vector<double>& out)
{
    const std::size_t sampleBytes = static_cast<std::size_t>(format.bytesPerSample());
    for (std::size_t at = 0; at + sampleBytes <= bytes.size(); at += sampleBytes)
        out.push_back(sampleValue(bytes.data() + at, format.sampleFormat()));
}

} // namespace velorin
