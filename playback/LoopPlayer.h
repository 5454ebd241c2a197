#pragma once

#include "noise/NoiseSettings.h"
#include "playback/LoopMixer.h"

#include <QAudio>
#include <QAudioDevice>
#include <QAudioFormat>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QAudioSink;

namespace velorin {

class LoopSource;

// The fade of a stop, long enough not to click.
inline constexpr double stopFadeSeconds = 0.2;
// How much the sink holds ahead unless told otherwise: enough that a busy
// machine seldom starves it, short enough that the window's Stop is heard
// soon.
inline constexpr double sinkBufferSeconds = 0.3;

// Plays a period endlessly through the default output. The sink pulls from
// the period in pieces as large as it has room for, on the thread that owns
// the player.
class LoopPlayer : public QObject {
    Q_OBJECT
public:
    explicit LoopPlayer(QObject* parent = nullptr);
    ~LoopPlayer() override;

    // The output the next play opens; the default output when null.
    void setDevice(const QAudioDevice& device) { chosenDevice_ = device; }
    // How much the next play's sink holds ahead: more where nothing needs
    // to be heard at once, so that a machine busy with other work cannot
    // starve it.
    void setBufferSeconds(double seconds) { bufferSeconds_ = seconds; }

    // Opens the chosen output at the period's rate and channel count with
    // the file format's sample type where the device takes them, else in
    // the device's preferred layout, and starts the loop from the period's
    // start, fading in over `fadeInSeconds`. Returns why nothing plays, or
    // an empty text.
    QString play(std::shared_ptr<const LoopPeriod> period, SampleFormat fileFormat, double fadeInSeconds = 0.0);
    // The new period takes over at the next period boundary.
    void switchTo(std::shared_ptr<const LoopPeriod> period);
    // The new period takes over at once, with a crossfade. It must suit the
    // open output (needsNewOutput).
    void crossfadeTo(std::shared_ptr<const LoopPeriod> period, Crossfade kind);
    // Whether a period of this layout would be played in another sink
    // format than the one open: then it needs a player of its own.
    bool needsNewOutput(const LoopPeriod& period, SampleFormat fileFormat) const;
    // The listener's gain (1 is the file's level), kept for later playbacks.
    void setVolume(double gain);
    double volume() const { return volume_; }
    // Scales what plays now until another period takes over.
    void setPeriodGain(double gain);
    void stop() { fadeOut(stopFadeSeconds); }
    // Fades to silence over `seconds` from now (what the sink holds first),
    // then the playback ends.
    void fadeOut(double seconds);
    // Ends the playback `seconds` after its first sample, the last
    // `fadeSeconds` of them fading out; counted in samples, so that it lasts
    // exactly that long however late the events run.
    void endAfter(double seconds, double fadeSeconds);
    // Ends the playback `seconds` after the sample heard now, the last
    // `fadeSeconds` of them fading out, counted in samples as endAfter.
    void endAfterTheHeard(double seconds, double fadeSeconds);
    // Drops an end asked for that has not begun to fade yet.
    void cancelEndAhead();
    // Ends at once, without a fade.
    void halt();

    // From play until the end of a fade-out has been heard, or a halt.
    bool isPlaying() const { return sink_ != nullptr; }
    // What has been heard so far.
    double secondsPlayed() const;
    // How long the sound has left until the end of a fade-out asked for,
    // counted from the sample heard now; none without one.
    std::optional<double> secondsToTheEnd() const;
    // Where in its period the sample leaving for the sound system now lies
    // (the sink's own buffer taken into account, not the server's), in the
    // period's frames; none while nothing plays or periods change.
    std::optional<std::int64_t> periodFrameLeaving() const;
    // How long what is handed to the sink takes to be heard.
    double latencySeconds() const;
    QAudioDevice device() const { return device_; }
    QAudioFormat format() const { return format_; }
    // "44100 Hz, 2 channels, 16-bit integer", and what it was converted from.
    QString formatText() const;

signals:
    // The first samples have been handed to the sink.
    void started();
    // The sink ran dry while it should have been playing; once a playback.
    void starved();
    // The sink stopped with an error; finished follows.
    void failed(const QString& reason);
    // The last sample of a fade-out has been played, or the sink failed.
    void finished();

private:
    // The state as the sink told it: by the time the news arrives from the
    // sound server's thread the sink may have moved on, and a dry spell
    // would go unseen.
    void onStateChanged(QAudio::State state);
    std::int64_t framesHeld() const;
    // The rendered frame leaving the sink now.
    std::int64_t frameHeard() const;
    // Runs `end` after the events at hand unless another playback has
    // begun by then: a sink must not be deleted inside its own signal.
    void endLater(std::chrono::milliseconds delay, std::function<void()> end);

    QAudioDevice chosenDevice_;
    QAudioDevice device_;
    QAudioFormat format_;
    int periodRate_ = 0;
    int periodChannels_ = 0;
    double volume_ = 1.0;
    double bufferSeconds_ = sinkBufferSeconds;

    // The sink goes before the source it reads from.
    std::unique_ptr<LoopSource> source_;
    std::unique_ptr<QAudioSink> sink_;
    bool starvedReported_ = false;
};

// The sink format a period of this layout and file format is played in on
// `device`: its own where the device takes it, else the device's preferred.
QAudioFormat playbackFormat(const QAudioDevice& device, int sampleRate, int channels, SampleFormat fileFormat);
QString describeFormat(const QAudioFormat& format);

} // namespace velorin
