#include "playback/LoopMixer.h"

#include "noise/PinkNoise.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace velorin {

namespace {

int sampleBytes(OutputSample sample) { return sample == OutputSample::int16 ? 2 : 4; }

// Catmull-Rom through x1 and x2 at t in [0, 1).
double cubic(double x0, double x1, double x2, double x3, double t)
{
    return x1 + 0.5 * t * (x2 - x0 + t * (2.0 * x0 - 5.0 * x1 + 4.0 * x2 - x3 + t * (3.0 * (x1 - x2) + x3 - x0)));
}

std::int32_t toInt32(double v)
{
    const double scaled = std::trunc(v * 2147483648.0);
    return static_cast<std::int32_t>(std::clamp(scaled, -2147483648.0, 2147483647.0));
}

} // namespace

int OutputLayout::frameBytes() const { return channels * sampleBytes(sample); }

LoopMixer::LoopMixer(OutputLayout layout)
    : layout_(layout), crossfadeFrames_(std::llround(crossfadeSeconds * layout.sampleRate))
{
}

void LoopMixer::start(std::shared_ptr<const LoopPeriod> period)
{
    current_ = {std::move(period), 0};
    incoming_ = {};
    pending_.reset();
    crossfadeDone_ = -1;
    fadeStart_ = -1;
    finished_ = false;
}

void LoopMixer::switchTo(std::shared_ptr<const LoopPeriod> period)
{
    pending_ = std::move(period);
    if (crossfadeDone_ < 0)
        switchFrame_ = nextBoundary(current_);
}

void LoopMixer::fadeOut(double seconds)
{
    const std::int64_t frames = std::max<std::int64_t>(1, std::llround(seconds * layout_.sampleRate));
    if (fadeStart_ >= 0 && fadeStart_ + fadeFrames_ <= rendered_ + frames)
        return;
    fadeFrom_ = fadeGain();
    fadeStart_ = rendered_;
    fadeFrames_ = frames;
}

std::int64_t LoopMixer::nextBoundary(const Voice& voice) const
{
    const LoopPeriod& period = *voice.period;
    const std::int64_t source = voice.frame * period.sampleRate / layout_.sampleRate;
    const std::int64_t nextCycleStart = (source / period.frames() + 1) * period.frames();
    // The first output frame whose source position reaches that start.
    return (nextCycleStart * layout_.sampleRate + period.sampleRate - 1) / period.sampleRate;
}

double LoopMixer::valueOf(const Voice& voice, int outputChannel) const
{
    const LoopPeriod& period = *voice.period;
    const std::int64_t n = period.frames();
    const int channel = outputChannel % period.channels;
    const std::int64_t position = voice.frame * period.sampleRate;
    const std::int64_t index = position / layout_.sampleRate;
    const std::int64_t remainder = position % layout_.sampleRate;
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
    return t >= 1.0 ? 0.0 : fadeFrom_ * 0.5 * (1.0 + std::cos(std::numbers::pi * t));
}

void LoopMixer::store(unsigned char* out, double value) const
{
    switch (layout_.sample) {
    case OutputSample::int16: {
        const std::int16_t sample = toSample(value * fullScale);
        std::memcpy(out, &sample, sizeof sample);
        break;
    }
    case OutputSample::int32: {
        const std::int32_t sample = toInt32(value);
        std::memcpy(out, &sample, sizeof sample);
        break;
    }
    case OutputSample::float32: {
        const float sample = static_cast<float>(value);
        std::memcpy(out, &sample, sizeof sample);
        break;
    }
    }
}

void LoopMixer::advance()
{
    ++rendered_;
    ++current_.frame;
    if (crossfadeDone_ >= 0) {
        ++incoming_.frame;
        if (++crossfadeDone_ == crossfadeFrames_) {
            current_ = std::move(incoming_);
            incoming_ = {};
            crossfadeDone_ = -1;
            if (pending_)
                switchFrame_ = nextBoundary(current_);
        }
    }
    if (fadeStart_ >= 0 && rendered_ - fadeStart_ >= fadeFrames_)
        finished_ = true;
}

std::int64_t LoopMixer::render(unsigned char* out, std::int64_t frames)
{
    const int bytes = sampleBytes(layout_.sample);
    std::int64_t done = 0;
    for (; done < frames && !finished_; ++done) {
        if (pending_ && crossfadeDone_ < 0 && current_.frame == switchFrame_) {
            incoming_ = {std::move(pending_), 0};
            pending_.reset();
            crossfadeDone_ = 0;
        }
        const double gain = fadeGain();
        double outgoingWeight = 1.0, incomingWeight = 0.0;
        if (crossfadeDone_ >= 0) {
            const double angle = 0.5 * std::numbers::pi * double(crossfadeDone_) / double(crossfadeFrames_);
            outgoingWeight = std::cos(angle);
            incomingWeight = std::sin(angle);
        }
        for (int c = 0; c < layout_.channels; ++c) {
            double value = outgoingWeight * valueOf(current_, c);
            if (incomingWeight != 0.0)
                value += incomingWeight * valueOf(incoming_, c);
            store(out, gain * value);
            out += bytes;
        }
        advance();
    }
    return done;
}

} // namespace velorin
