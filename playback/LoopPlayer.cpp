/*
 * Plays a looped period through a QAudioSink that pulls its bytes from a QIODevice wrapped round a
 * LoopMixer. play builds the mixer, the source and the sink in that order; from then on the sink's
 * reads drive the rendering, and the control calls pass on to the mixer while a source exists.
 * Positions come from the mixer's rendered frames less what the sink still holds. The end is
 * noticed through the sink's state changes: once the mixer has finished and the sink idles,
 * endLater halts and emits finished.
 */
#include "playback/LoopPlayer.h"

#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <limits>
#include <utility>

namespace velorin {

// The sink's pull source: every read is rendered from the loop there and then.
class LoopSource : public QIODevice {
public:
    LoopSource(std::unique_ptr<LoopMixer> mixer, std::function<void()> firstPiece)
        : mixer_(std::move(mixer)), firstPiece_(std::move(firstPiece))
    {
        // Unbuffered, since QIODevice would otherwise read ahead into a buffer of its own:
        // framesRendered would then run ahead of the sink, and a change of gain would be heard
        // later.
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    LoopMixer& mixer() { return *mixer_; }

    bool isSequential() const override { return true; }
    bool atEnd() const override { return mixer_->finished(); }
    qint64 bytesAvailable() const override
    {
        // A loop has no length, so while it runs a very large count stands for "as much as you
        // like".
        return mixer_->finished() ? 0 : std::numeric_limits<qint32>::max();
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const int frameBytes = mixer_->layout().frameBytes();
        // Rounded down to whole frames: with frames of 4 bytes a read of 4098 asks for 1024 frames
        // and returns at most 4096.
        const std::int64_t frames = mixer_->render(reinterpret_cast<unsigned char*>(data), maxSize / frameBytes);
        // The callback is emptied before it runs, so started is emitted once a playback, from
        // within the sink's read.
        if (frames > 0 && firstPiece_)
            std::exchange(firstPiece_, {})();
        return frames * frameBytes;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    std::unique_ptr<LoopMixer> mixer_;
    std::function<void()> firstPiece_;
};

namespace {

QAudioFormat::SampleFormat sampleTypeOf(SampleFormat format)
{
    switch (format) {
    case SampleFormat::pcm16:
        return QAudioFormat::Int16;
    case SampleFormat::pcm24:
    // Qt has no 24-bit sample type, so 24-bit files play in the 32-bit one.
    case SampleFormat::pcm32:
        return QAudioFormat::Int32;
    case SampleFormat::float32:
        return QAudioFormat::Float;
    }
    return QAudioFormat::Int16;
}

OutputSample outputSampleOf(QAudioFormat::SampleFormat type)
{
    switch (type) {
    case QAudioFormat::Int32:
        return OutputSample::int32;
    case QAudioFormat::Float:
        return OutputSample::float32;
    default:
        return OutputSample::int16;
    }
}

QString channelsText(int channels)
{
    return channels == 1 ? QStringLiteral("1 channel") : QStringLiteral("%1 channels").arg(channels);
}

} // namespace

QAudioFormat playbackFormat(const QAudioDevice& device, int sampleRate, int channels, SampleFormat fileFormat)
{
    QAudioFormat own;
    own.setSampleRate(sampleRate);
    own.setChannelCount(channels);
    own.setSampleFormat(sampleTypeOf(fileFormat));
    if (device.isFormatSupported(own))
        return own;
    // The device's rate and channel count are kept here, and the mixer converts the period to
    // them.
    QAudioFormat preferred = device.preferredFormat();
    // The loop renders integers of 16 and 32 bits and floats only.
    if (preferred.sampleFormat() != QAudioFormat::Int32 && preferred.sampleFormat() != QAudioFormat::Float)
        preferred.setSampleFormat(QAudioFormat::Int16);
    return preferred;
}

QString describeFormat(const QAudioFormat& format)
{
    const QString type = format.sampleFormat() == QAudioFormat::Float
                             ? QStringLiteral("32-bit float")
                             : QStringLiteral("%1-bit integer").arg(format.bytesPerSample() * 8);
    return QStringLiteral("%1 Hz, %2, %3").arg(format.sampleRate()).arg(channelsText(format.channelCount()), type);
}

LoopPlayer::LoopPlayer(QObject* parent) : QObject(parent) {}

LoopPlayer::~LoopPlayer() { halt(); }

QString LoopPlayer::play(std::shared_ptr<const LoopPeriod> period, SampleFormat fileFormat, double fadeInSeconds)
{
    // A playback still running is cut here without a finished signal, as halt disconnects the sink
    // first.
    halt();
    device_ = chosenDevice_.isNull() ? QMediaDevices::defaultAudioOutput() : chosenDevice_;
    if (device_.isNull())
        return QStringLiteral("no sound server or output device is available");
    // Read before the period is moved into the mixer below.
    periodRate_ = period->sampleRate;
    periodChannels_ = period->channels;
    format_ = playbackFormat(device_, periodRate_, periodChannels_, fileFormat);
    auto mixer = std::make_unique<LoopMixer>(
        OutputLayout{format_.sampleRate(), format_.channelCount(), outputSampleOf(format_.sampleFormat())});
    mixer->setVolume(volume_);
    mixer->start(std::move(period), fadeInSeconds);
    source_ = std::make_unique<LoopSource>(std::move(mixer), [this] { emit started(); });
    sink_ = std::make_unique<QAudioSink>(device_, format_);
    // Set before start, as the sink takes no new size afterwards. The duration is in microseconds:
    // 0.3 s of 16-bit stereo at 44100 Hz is 13230 frames, 52920 bytes.
    sink_->setBufferSize(format_.bytesForDuration(qint64(bufferSeconds_ * 1e6)));
    connect(sink_.get(), &QAudioSink::stateChanged, this, &LoopPlayer::onStateChanged);
    starvedReported_ = false;
    sink_->start(source_.get());
    if (sink_->error() != QAudio::NoError) {
        halt();
        return QStringLiteral("the sound output %1 cannot be opened").arg(device_.description());
    }
    return {};
}

void LoopPlayer::switchTo(std::shared_ptr<const LoopPeriod> period)
{
    if (!source_)
        return;
    // formatText tells of the new period from here on, though the mixer still plays the old one up
    // to its boundary. The sink's format stays as it is.
    periodRate_ = period->sampleRate;
    periodChannels_ = period->channels;
    source_->mixer().switchTo(std::move(period));
}

void LoopPlayer::crossfadeTo(std::shared_ptr<const LoopPeriod> period, Crossfade kind)
{
    if (!source_)
        return;
    periodRate_ = period->sampleRate;
    periodChannels_ = period->channels;
    source_->mixer().crossfadeTo(std::move(period), kind);
}

bool LoopPlayer::needsNewOutput(const LoopPeriod& period, SampleFormat fileFormat) const
{
    // Asks about the device in use, not one chosen since. A device that takes both 44100 and 48000
    // Hz needs a new output for the change; one that takes neither plays both in its preferred
    // format and needs none.
    return !sink_ || playbackFormat(device_, period.sampleRate, period.channels, fileFormat) != format_;
}

void LoopPlayer::setVolume(double gain)
{
    volume_ = gain;
    if (source_)
        source_->mixer().setVolume(gain);
}

void LoopPlayer::setPeriodGain(double gain)
{
    if (source_)
        source_->mixer().setPeriodGain(gain);
}

void LoopPlayer::fadeOut(double seconds)
{
    if (source_)
        source_->mixer().fadeOut(seconds);
}

void LoopPlayer::endAfter(double seconds, double fadeSeconds)
{
    if (source_)
        source_->mixer().fadeOutToEndAt(std::llround(seconds * format_.sampleRate()), fadeSeconds);
}

void LoopPlayer::endAfterTheHeard(double seconds, double fadeSeconds)
{
    if (!source_)
        return;
    // The mixer counts from the start of the playback, so the frame heard now is added: at 48000
    // Hz, 60 s asked for at frame 480000 end at frame 3360000.
    source_->mixer().fadeOutToEndAt(frameHeard() + std::llround(seconds * format_.sampleRate()), fadeSeconds);
}

void LoopPlayer::cancelEndAhead()
{
    if (source_)
        source_->mixer().cancelFadeOutAhead();
}

void LoopPlayer::halt()
{
    if (!sink_)
        return;
    // Disconnected first, so that the stop is not taken for an end of its own by onStateChanged.
    // The sink goes before the source, which it reads through a plain pointer.
    sink_->disconnect(this);
    sink_->stop();
    sink_.reset();
    source_.reset();
}

double LoopPlayer::secondsPlayed() const
{
    if (!source_)
        return 0.0;
    return std::max(0.0, double(frameHeard()) / format_.sampleRate());
}

std::optional<double> LoopPlayer::secondsToTheEnd() const
{
    if (!source_)
        return std::nullopt;
    const std::optional<std::int64_t> end = source_->mixer().fadeOutEnd();
    if (!end)
        return std::nullopt;
    return std::max(0.0, double(*end - frameHeard()) / format_.sampleRate());
}

// Needs an open sink and source; the callers test source_ first.
std::int64_t LoopPlayer::frameHeard() const { return source_->mixer().framesRendered() - framesHeld(); }

// Qt 6.4's PulseAudio sink does not advance processedUSecs() in pull mode;
// what has been rendered less what the sink holds has left for the server.
std::int64_t LoopPlayer::framesHeld() const
{
    // With a buffer of 52920 bytes, 12920 of them free, 40000 are held: 10000 frames of 4 bytes.
    return format_.framesForBytes(std::max<qint64>(0, sink_->bufferSize() - sink_->bytesFree()));
}

std::optional<std::int64_t> LoopPlayer::periodFrameLeaving() const
{
    if (!source_)
        return std::nullopt;
    return source_->mixer().periodFrameOf(framesHeld());
}

QString LoopPlayer::formatText() const
{
    QString text = describeFormat(format_);
    if (format_.sampleRate() != periodRate_ || format_.channelCount() != periodChannels_)
        text += QStringLiteral(" (converted from %1 Hz, %2)").arg(periodRate_).arg(channelsText(periodChannels_));
    return text;
}

void LoopPlayer::onStateChanged(QAudio::State state)
{
    if (state == QAudio::StoppedState) {
        // Read now, because the sink is gone by the time the delayed function runs.
        const bool broken = sink_->error() != QAudio::NoError;
        endLater(std::chrono::milliseconds(0), [this, broken] {
            if (broken)
                emit failed(QStringLiteral("the sound output %1 stopped playing").arg(device_.description()));
        });
    } else if (state == QAudio::IdleState && source_->mixer().finished()) {
        // What the sink still holds is the end of the fade.
        endLater(std::chrono::milliseconds(qint64(latencySeconds() * 1000.0) + 50), [] {});
    } else if (state == QAudio::IdleState && !starvedReported_) {
        starvedReported_ = true;
        emit starved();
    }
}

void LoopPlayer::endLater(std::chrono::milliseconds delay, std::function<void()> end)
{
    // The pointer is kept just to compare. After a halt sink_ is null and after a new play it is
    // another sink, so a late timer does nothing. halt comes before the signals, so their
    // listeners find isPlaying false and may start the next playback.
    QTimer::singleShot(delay, this, [this, sink = sink_.get(), end = std::move(end)] {
        if (sink_.get() != sink)
            return;
        halt();
        end();
        emit finished();
    });
}

double LoopPlayer::latencySeconds() const
{
    // The length of the whole buffer, however full it is now.
    return sink_ ? double(format_.durationForBytes(sink_->bufferSize())) / 1e6 : 0.0;
}

} // namespace velorin
