#pragma once

// The playback room owns playing a period of noise in a seamless loop: the
// mixing of the loop into the sink's format (this file), the Qt sink that
// plays it, and the sleep timer that ends it.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace velorin {

// One period as it is played: interleaved values at full scale 1.0.
struct LoopPeriod {
    std::vector<double> samples;
    int sampleRate = 0;
    int channels = 0;

    std::int64_t frames() const { return channels == 0 ? 0 : std::int64_t(samples.size()) / channels; }
};

enum class OutputSample { int16, int32, float32 };

// What the sink takes: its rate, its channel count and its sample type.
struct OutputLayout {
    int sampleRate = 0;
    int channels = 0;
    OutputSample sample = OutputSample::int16;

    int frameBytes() const;
};

// How long a switch to a new period blends the two.
inline constexpr double crossfadeSeconds = 0.05;
// How long a change of gain takes: short enough to be heard at once, long
// enough not to click.
inline constexpr double gainRampSeconds = 0.05;

// A gain that moves from one value to another along a raised cosine,
// counted in rendered frames.
struct GainRamp {
    double from = 1.0;
    double to = 1.0;
    std::int64_t start = 0;
    std::int64_t frames = 0;

    double at(std::int64_t frame) const;
    bool settledAt(std::int64_t frame) const { return frame >= start + frames; }
    // Starts from wherever it is at `frame`.
    GainRamp towards(double target, std::int64_t frame, std::int64_t length) const;
};

// Where the incoming period of a crossfade begins.
enum class Crossfade {
    // At its start, blended at equal power: the two sounds are unrelated.
    fromStart,
    // At the place the outgoing one has reached, when both have the same
    // length and rate, blended at equal gain: the two are the same sound
    // but for their level, so their sum must not rise.
    inStep,
};

// Renders the loop into the output layout, frame by frame and without a seam:
// a period of another rate is resampled (four-point cubic interpolation
// around the loop), output channel c plays the period's channel c modulo its
// channel count, and 16-bit output truncates toward zero as the file does,
// so a period played at its own rate and channel count gives the file's
// samples. A new period takes over at the next boundary of the one playing,
// with an equal-power crossfade; a fade-out follows a raised cosine to
// silence, after which nothing more is rendered. A crossfade may also start
// at once, a fade-in follows a raised cosine from silence, and the output
// has a gain of its own (the listener's volume) and each period one (a
// change of level heard before its period is made); both move in short
// ramps.
class LoopMixer {
public:
    explicit LoopMixer(OutputLayout layout);

    void start(std::shared_ptr<const LoopPeriod> period, double fadeInSeconds = 0.0);
    // The latest period asked for replaces one still waiting for its boundary.
    void switchTo(std::shared_ptr<const LoopPeriod> period);
    // As switchTo, but the crossfade starts with the next frame, or right
    // after one already running.
    void crossfadeTo(std::shared_ptr<const LoopPeriod> period, Crossfade kind);
    // The listener's gain, reached within gainRampSeconds.
    void setVolume(double gain);
    double volume() const { return volume_.to; }
    // The gain of the period playing now (not of one that takes over).
    void setPeriodGain(double gain);
    // Fades from the frame rendered next; a fade that would end later than
    // one already running is ignored.
    void fadeOut(double seconds);
    // Fades over `seconds` so that the sound ends after `endFrame` rendered
    // frames from the start: counted in samples, so it ends there however
    // late the ask comes, as long as it comes before; a shorter stretch
    // left fades over that.
    void fadeOutToEndAt(std::int64_t endFrame, double seconds);
    // Drops a fade-out that has not begun yet; one already heard goes on.
    void cancelFadeOutAhead();

    // Fills `frames` frames of `out`; returns how many it filled, fewer only
    // once the fade-out has ended.
    std::int64_t render(unsigned char* out, std::int64_t frames);

    bool finished() const { return finished_; }
    bool switchPending() const { return pending_ != nullptr; }
    std::int64_t framesRendered() const { return rendered_; }
    // The rendered frame at which a fade-out asked for ends; none before.
    std::optional<std::int64_t> fadeOutEnd() const
    {
        return fadeStart_ < 0 ? std::nullopt : std::optional(fadeStart_ + fadeFrames_);
    }
    // Where in the period playing the frame rendered `framesBack` frames
    // ago lies, in the period's own frames from its start; none before the
    // start, and none across a change of period.
    std::optional<std::int64_t> periodFrameOf(std::int64_t framesBack) const;
    const OutputLayout& layout() const { return layout_; }

private:
    // A period being played, counted in output frames from its own start.
    struct Voice {
        std::shared_ptr<const LoopPeriod> period;
        std::int64_t frame = 0;
        GainRamp gain;
    };

    double valueOf(const Voice& voice, int outputChannel) const;
    // The output frame of voice at which its next period starts.
    std::int64_t nextBoundary(const Voice& voice) const;
    double fadeGain() const;
    // The gains that apply to every voice, all settled.
    bool gainsSettled() const;
    double outputGain() const;
    void beginCrossfade();
    void store(unsigned char* out, double value) const;
    void advance();
    // One frame of whatever is going on: a resampling, a crossfade, a fade.
    void renderFrame(unsigned char* out);
    // How many of the next frames are the current period's own samples,
    // up to its end or the switch; none while anything else goes on.
    std::int64_t plainFrames(std::int64_t wanted) const;
    void copyPlain(unsigned char* out, std::int64_t frames);

    OutputLayout layout_;
    Voice current_;
    Voice incoming_;
    std::shared_ptr<const LoopPeriod> pending_;
    // The pending period starts with the next frame rather than at the boundary.
    bool pendingNow_ = false;
    Crossfade pendingKind_ = Crossfade::fromStart;
    Crossfade crossfadeKind_ = Crossfade::fromStart;
    GainRamp volume_;
    GainRamp fadeIn_;
    std::int64_t switchFrame_ = 0;      // of current_
    std::int64_t crossfadeFrames_;
    std::int64_t crossfadeDone_ = -1;   // frames into a crossfade, -1 for none
    std::int64_t rendered_ = 0;
    std::int64_t fadeStart_ = -1;       // in rendered frames, -1 for none
    std::int64_t fadeFrames_ = 0;
    double fadeFrom_ = 1.0;
    bool finished_ = false;
};

} // namespace velorin
