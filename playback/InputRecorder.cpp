/*
 * Pulls bytes from a QAudioSource whenever its device signals readyRead, and turns them into
 * doubles at the end of samples_. start() settles the format and clears the counts, onReadyRead()
 * then appends, and takeSamples() moves the values out while taken_ keeps the total going. A
 * delivery may also move the anchor, a frame count with its time, from which framesBy() reckons.
 */
#include "playback/InputRecorder.h"

#include <QAudioSource>
#include <QIODevice>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace velorin {

namespace {

// What the source hands over, as values at full scale 1.0.
void appendSamples(const char* bytes, std::size_t count, QAudioFormat::SampleFormat type, std::vector<double>& out)
{
    const std::size_t first = out.size();
    out.resize(first + count);
    for (std::size_t i = 0; i < count; ++i) {
        if (type == QAudioFormat::Float) {
            float value;
            // The bytes need not be aligned for the type, so they are copied rather than read
            // through a cast pointer.
            std::memcpy(&value, bytes + 4 * i, 4);
            out[first + i] = value;
        } else if (type == QAudioFormat::Int32) {
            std::int32_t value;
            std::memcpy(&value, bytes + 4 * i, 4);
            out[first + i] = value / 2147483648.0;
        } else {
            std::int16_t value;
            std::memcpy(&value, bytes + 2 * i, 2);
            out[first + i] = value / 32768.0;
        }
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
    // No type was supported: the Int16 format is returned all the same, so the caller has to test
    // it, as start() does.
    return format;
}

InputRecorder::InputRecorder(QObject* parent) : QObject(parent) {}

InputRecorder::~InputRecorder() { stop(); }

QString InputRecorder::start(const QAudioDevice& device, int sampleRate, int channels)
{
    stop();
    device_ = device;
    format_ = recordingFormat(device, sampleRate, channels);
    if (!device.isFormatSupported(format_))
        return QStringLiteral("the sound input %1 does not record %2 Hz, %3 channel(s)")
            .arg(device.description())
            .arg(sampleRate)
            .arg(channels);
    samples_.clear();
    taken_ = 0;
    pending_.clear();
    anchorFrames_ = 0;
    source_ = std::make_unique<QAudioSource>(device, format_);
    input_ = source_->start();
    if (input_ == nullptr || source_->error() != QAudio::NoError) {
        stop();
        return QStringLiteral("the sound input %1 cannot be opened").arg(device.description());
    }
    connect(input_, &QIODevice::readyRead, this, &InputRecorder::onReadyRead);
    connect(source_.get(), &QAudioSource::stateChanged, this, [this](QAudio::State state) {
        if (state == QAudio::StoppedState && source_ && source_->error() != QAudio::NoError)
            emit failed(QStringLiteral("the sound input %1 stopped recording").arg(device_.description()));
    });
    return {};
}

void InputRecorder::stop()
{
    if (!source_)
        return;
    // Disconnected first, so that stopping on purpose cannot reach the handler that emits
    // failed().
    source_->disconnect(this);
    if (input_)
        input_->disconnect(this);
    source_->stop();
    source_.reset();
    input_ = nullptr;
}

std::vector<double> InputRecorder::takeSamples()
{
    // Counted before the vector is emptied, or frames() would fall back.
    taken_ += std::int64_t(samples_.size());
    return std::exchange(samples_, {});
}

std::int64_t InputRecorder::framesBy(std::chrono::steady_clock::time_point moment) const
{
    const double since = std::chrono::duration<double>(moment - anchorTime_).count();
    return std::max<std::int64_t>(0, anchorFrames_ + std::llround(since * format_.sampleRate()));
}

void InputRecorder::onReadyRead()
{
    const QByteArray bytes = input_->readAll();
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    const std::size_t sampleBytes = static_cast<std::size_t>(format_.bytesPerSample());
    // Whole samples, not whole frames: a delivery of 7 bytes of Int16 gives 3 samples and leaves 1
    // byte in pending_ for the next.
    const std::size_t whole = pending_.size() / sampleBytes;
    if (whole == 0)
        return;
    appendSamples(pending_.data(), whole, format_.sampleFormat(), samples_);
    const auto now = std::chrono::steady_clock::now();
    // At 48000 Hz an anchor of 4800 frames gives 9600 after 0.1 s; a delivery that brings the
    // total to 9500 leaves it, one that brings it to 9700 replaces it. The first delivery is taken
    // without comparing, as anchorTime_ is not set before it.
    if (anchorFrames_ == 0 || frames() > framesBy(now)) {
        anchorFrames_ = frames();
        anchorTime_ = now;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(whole * sampleBytes));
    // Comes last, since a slot may call stop() or takeSamples().
    emit recorded();
}

} // namespace velorin
