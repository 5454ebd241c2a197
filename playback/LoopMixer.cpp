/*
 * Renders a looping sound period into interleaved output bytes, applying volume, fades and
 * crossfades from one period to the next. render() copies the period's samples in long runs while
 * nothing changes, and otherwise goes frame by frame through renderFrame() and advance(). Ramps
 * and fades are timed on rendered_, the mixer's own frame count, while switches are timed on the
 * current voice's frame. A requested period waits in pending_, becomes the incoming voice when its
 * crossfade begins, and the current one when it ends. start() must supply a period before the
 * first switch or render, since both read it unchecked.
 */
#include "playback/LoopMixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace velorin {

namespace {

int sampleBytes(OutputSample sample) { return sample == OutputSample::int16 ? 2 : 4; }

// Catmull-Rom through x1 and x2 at t in [0, 1).
double cubic(double x0, double x1, double x2, double x3, double t)
{
    // Gives x1 at t = 0 and x2 at t = 1, so neighbouring pieces join. In between it can overshoot:
    // 0, 1, 1, 0 gives 1.125 at t = 0.5.
    return x1 + 0.5 * t * (x2 - x0 + t * (2.0 * x0 - 5.0 * x1 + 4.0 * x2 - x3 + t * (3.0 * (x1 - x2) + x3 - x0)));
}

// Truncated toward zero and saturated, as the file's PCM samples are
// without dither; a conversion to an integer truncates by itself.
template <typename Code>
Code truncatedCode(double v)
{
    // For 16 bits this is 32768: 0.5 becomes 16384, -1.0 becomes -32768 and 1.0 saturates at
    // 32767.
    constexpr double fullScale = -double(std::numeric_limits<Code>::min());
    return static_cast<Code>(std::clamp(v * fullScale, -fullScale, fullScale - 1.0));
}

template <typename Code>
void storeCode(unsigned char* out, Code code)
{
    std::memcpy(out, &code, sizeof code);
}

} // namespace

double GainRamp::at(std::int64_t frame) const
{
    if (settledAt(frame))
        return to;
    if (frame <= start)
        return from;
    const double t = double(frame - start) / double(frames);
    // Half a cosine wave, flat at both ends so that the gain sets off and arrives without a kink;
    // a quarter of the way along it has covered about 15% of the change.
    return from + (to - from) * 0.5 * (1.0 - std::cos(std::numbers::pi * t));
}

GainRamp GainRamp::towards(double target, std::int64_t frame, std::int64_t length) const
{
    // The new ramp sets out from the gain reached at this frame, so a target changed in mid-ramp
    // causes no jump.
    return {at(frame), target, frame, length};
}

int OutputLayout::frameBytes() const { return channels * sampleBytes(sample); }

LoopMixer::LoopMixer(OutputLayout layout)
    : layout_(layout), crossfadeFrames_(std::llround(crossfadeSeconds * layout.sampleRate))
{
}

// Drops the playing period, any waiting one and any fade-out. rendered_ runs on, because the
// volume's ramp is timed by it.
void LoopMixer::start(std::shared_ptr<const LoopPeriod> period, double fadeInSeconds)
{
    current_ = {std::move(period), 0, {}};
    incoming_ = {};
    pending_.reset();
    pendingNow_ = false;
    crossfadeDone_ = -1;
    fadeStart_ = -1;
    finished_ = false;
    const std::int64_t fadeIn = std::llround(std::max(0.0, fadeInSeconds) * layout_.sampleRate);
    fadeIn_ = fadeIn > 0 ? GainRamp{0.0, 1.0, rendered_, fadeIn} : GainRamp{};
}

void LoopMixer::switchTo(std::shared_ptr<const LoopPeriod> period)
{
    pending_ = std::move(period);
    pendingNow_ = false;
    pendingKind_ = Crossfade::fromStart;
    // During a crossfade the switch frame is left open: it counts on the voice that is about to
    // take over, so advance() sets it when the crossfade ends.
    if (crossfadeDone_ < 0)
        switchFrame_ = nextBoundary(current_);
}

void LoopMixer::crossfadeTo(std::shared_ptr<const LoopPeriod> period, Crossfade kind)
{
    pending_ = std::move(period);
    pendingNow_ = true;
    pendingKind_ = kind;
    if (crossfadeDone_ < 0)
        switchFrame_ = current_.frame;
}

void LoopMixer::setVolume(double gain)
{
    // Before anything is heard there is nothing to ramp from.
    const std::int64_t ramp = rendered_ == 0 ? 0 : std::llround(gainRampSeconds * layout_.sampleRate);
    volume_ = volume_.towards(std::max(0.0, gain), rendered_, ramp);
}

void LoopMixer::setPeriodGain(double gain)
{
    // In a crossfade the gain belongs to the period coming in; the outgoing one keeps its own.
    Voice& playing = crossfadeDone_ >= 0 ? incoming_ : current_;
    playing.gain = playing.gain.towards(gain, rendered_, std::llround(gainRampSeconds * layout_.sampleRate));
}

bool LoopMixer::gainsSettled() const
{
    return volume_.settledAt(rendered_) && fadeIn_.settledAt(rendered_) && current_.gain.settledAt(rendered_);
}

double LoopMixer::outputGain() const { return volume_.at(rendered_) * fadeIn_.at(rendered_) * fadeGain(); }

void LoopMixer::fadeOut(double seconds)
{
    fadeOutToEndAt(rendered_ + std::max<std::int64_t>(1, std::llround(seconds * layout_.sampleRate)), seconds);
}

void LoopMixer::fadeOutToEndAt(std::int64_t endFrame, double seconds)
{
    endFrame = std::max(endFrame, rendered_ + 1);
    // A fade already due to end by then stands, so a later request can only bring the end forward.
    if (fadeStart_ >= 0 && fadeStart_ + fadeFrames_ <= endFrame)
        return;
    // With 1000 frames rendered and the end at 5000, a fade of 2400 frames starts at 2600, while
    // one of 48000 is cut to 4000 and starts at once.
    const std::int64_t frames =
        std::clamp<std::int64_t>(std::llround(seconds * layout_.sampleRate), 1, endFrame - rendered_);
    // Must be read before the fields below change, since fadeGain() works from the old fade; a
    // fade replaced halfway continues from its current level.
    fadeFrom_ = fadeGain();
    fadeStart_ = endFrame - frames;
    fadeFrames_ = frames;
}

void LoopMixer::cancelFadeOutAhead()
{
    // A fade that has begun is left to finish.
    if (fadeStart_ > rendered_)
        fadeStart_ = -1;
}

std::optional<std::int64_t> LoopMixer::periodFrameOf(std::int64_t framesBack) const
{
    // During a crossfade two periods sound, so no single position answers; nor does one from
    // before this voice began.
    if (!current_.period || crossfadeDone_ >= 0 || framesBack > current_.frame)
        return std::nullopt;
    const LoopPeriod& period = *current_.period;
    return (current_.frame - framesBack) * period.sampleRate / layout_.sampleRate % period.frames();
}

std::int64_t LoopMixer::nextBoundary(const Voice& voice) const
{
    const LoopPeriod& period = *voice.period;
    const std::int64_t source = voice.frame * period.sampleRate / layout_.sampleRate;
    // Strictly later than the present cycle's start, so a voice standing exactly on a boundary
    // waits a whole cycle. For 100 frames at 44100 Hz played at 48000 Hz, voice frame 50 is source
    // frame 45 and the boundary is output frame 109.
    const std::int64_t nextCycleStart = (source / period.frames() + 1) * period.frames();
    // The first output frame whose source position reaches that start.
    return (nextCycleStart * layout_.sampleRate + period.sampleRate - 1) / period.sampleRate;
}

double LoopMixer::valueOf(const Voice& voice, int outputChannel) const
{
    const LoopPeriod& period = *voice.period;
    const std::int64_t n = period.frames();
    // A mono period thus feeds every output channel.
    const int channel = outputChannel % period.channels;
    const std::int64_t position = voice.frame * period.sampleRate;
    const std::int64_t index = position / layout_.sampleRate;
    const std::int64_t remainder = position % layout_.sampleRate;
    // Wraps both ways, because the curve reaches one frame back and two ahead: index -1 is the
    // period's last frame, which keeps the loop's seam smooth.
    auto at = [&](std::int64_t i) { return period.samples[std::size_t(((i % n + n) % n) * period.channels + channel)]; };
    if (remainder == 0)
        return at(index);
    return cubic(at(index - 1), at(index), at(index + 1), at(index + 2), double(remainder) / layout_.sampleRate);
}

double LoopMixer::fadeGain() const
{
    if (fadeStart_ < 0)
        return 1.0;
    const double t = double(rendered_ - fadeStart_) / double(fadeFrames_);
    if (t <= 0.0)
        return fadeFrom_;
    return t >= 1.0 ? 0.0 : fadeFrom_ * 0.5 * (1.0 + std::cos(std::numbers::pi * t));
}

void LoopMixer::store(unsigned char* out, double value) const
{
    switch (layout_.sample) {
    case OutputSample::int16:
        return storeCode(out, truncatedCode<std::int16_t>(value));
    case OutputSample::int32:
        return storeCode(out, truncatedCode<std::int32_t>(value));
    case OutputSample::float32:
        return storeCode(out, static_cast<float>(value));
    }
}

void LoopMixer::advance()
{
    ++rendered_;
    ++current_.frame;
    if (crossfadeDone_ >= 0) {
        ++incoming_.frame;
        // The incoming voice has been stepped already, so it takes over at the right frame.
        if (++crossfadeDone_ == crossfadeFrames_) {
            current_ = std::move(incoming_);
            incoming_ = {};
            crossfadeDone_ = -1;
            if (pending_)
                switchFrame_ = pendingNow_ ? current_.frame : nextBoundary(current_);
        }
    }
    if (fadeStart_ >= 0 && rendered_ - fadeStart_ >= fadeFrames_)
        finished_ = true;
}

void LoopMixer::beginCrossfade()
{
    const LoopPeriod& playing = *current_.period;
    // Keeping the place makes sense only between periods of equal length and rate; otherwise the
    // new one starts from its beginning.
    const bool inStep = pendingKind_ == Crossfade::inStep && pending_->frames() == playing.frames() &&
                        pending_->sampleRate == playing.sampleRate;
    incoming_ = {std::move(pending_), inStep ? current_.frame : 0, {}};
    crossfadeKind_ = inStep ? Crossfade::inStep : Crossfade::fromStart;
    pending_.reset();
    pendingNow_ = false;
    crossfadeDone_ = 0;
}

void LoopMixer::renderFrame(unsigned char* out)
{
    if (pending_ && crossfadeDone_ < 0 && current_.frame == switchFrame_)
        beginCrossfade();
    const double gain = outputGain();
    double outgoingWeight = current_.gain.at(rendered_), incomingWeight = 0.0;
    if (crossfadeDone_ >= 0) {
        const double share = double(crossfadeDone_) / double(crossfadeFrames_);
        const double angle = 0.5 * std::numbers::pi * share;
        const bool inStep = crossfadeKind_ == Crossfade::inStep;
        // In-step weights add up to 1, halfway 0.5 each. The others keep the sum of their squares
        // at 1, halfway about 0.707 each, which holds the power steady for unrelated sounds.
        outgoingWeight *= inStep ? 1.0 - share : std::cos(angle);
        incomingWeight = (inStep ? share : std::sin(angle)) * incoming_.gain.at(rendered_);
    }
    const int bytes = sampleBytes(layout_.sample);
    for (int c = 0; c < layout_.channels; ++c) {
        double value = outgoingWeight * valueOf(current_, c);
        // Outside a crossfade the weight is 0 and incoming_ has no period to read.
        if (incomingWeight != 0.0)
            value += incomingWeight * valueOf(incoming_, c);
        store(out, gain * value);
        out += bytes;
    }
    advance();
}

// How many frames copyPlain() may take in one run, with 0 sending the next frame through
// renderFrame(). The run stops at the period's end, as the copy reads straight on: at frame 2300
// of a 1000-frame period, at most 700.
std::int64_t LoopMixer::plainFrames(std::int64_t wanted) const
{
    const LoopPeriod& period = *current_.period;
    const bool fading = fadeStart_ >= 0 && rendered_ >= fadeStart_;
    if (crossfadeDone_ >= 0 || fading || !gainsSettled() || period.sampleRate != layout_.sampleRate ||
        period.channels != layout_.channels)
        return 0;
    std::int64_t frames = std::min(wanted, period.frames() - current_.frame % period.frames());
    if (fadeStart_ >= 0)
        frames = std::min(frames, fadeStart_ - rendered_);
    // renderFrame() looks for the exact switch frame, so a run that passed it would leave the new
    // period waiting for good.
    if (pending_)
        frames = std::min(frames, switchFrame_ - current_.frame);
    return frames;
}

void LoopMixer::copyPlain(unsigned char* out, std::int64_t frames)
{
    const LoopPeriod& period = *current_.period;
    const double* from = period.samples.data() + (current_.frame % period.frames()) * period.channels;
    const std::int64_t count = frames * period.channels;
    const int bytes = sampleBytes(layout_.sample);
    // A gain of exactly 1 leaves every value as it is.
    const double gain = outputGain() * current_.gain.to;
    for (std::int64_t i = 0; i < count; ++i, out += bytes)
        store(out, gain * from[i]);
    // Stands in for advance(): plainFrames() allows no crossfade here and ends the run before a
    // fade begins, so only the two counters move.
    current_.frame += frames;
    rendered_ += frames;
}

// Returns the frames written, fewer than asked once a fade-out has ended; the rest of the buffer
// is left untouched for the caller.
std::int64_t LoopMixer::render(unsigned char* out, std::int64_t frames)
{
    const int frameBytes = layout_.frameBytes();
    std::int64_t done = 0;
    while (done < frames && !finished_) {
        // Most of the time the period's own samples go out as they are.
        const std::int64_t plain = plainFrames(frames - done);
        const std::int64_t step = plain > 0 ? plain : 1;
        if (plain > 0)
            copyPlain(out, plain);
        else
            renderFrame(out);
        out += step * frameBytes;
        done += step;
    }
    return done;
}

} // namespace velorin
