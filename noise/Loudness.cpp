#include "noise/Loudness.h"

#include "noise/SampleCoding.h"
#include "noise/WorkerPool.h"

#include <algorithm>
#include <cstring>

#ifdef VELORIN_WITH_LOUDNESS
#include <ebur128.h>

#include <memory>
#endif

namespace velorin {

namespace {

// Enough stretches for every CPU of a large machine; the figures depend on
// this number, so it is fixed rather than taken from the machine.
constexpr int mostSegments = 16;
// The meters' 3 s of audio, all stretches together.
constexpr double segmentMemoryBytes = 32.0 * 1024 * 1024;
// No stretch shorter than this, so that the cuts lose few blocks.
constexpr double shortestSegmentSeconds = 60.0;
constexpr std::int64_t readFrames = 1 << 14;

} // namespace

int loudnessSegmentsFor(int channels, int sampleRate, std::int64_t frames)
{
    const double meterBytes = 3.0 * sampleRate * channels * sizeof(double);
    const auto byMemory = static_cast<std::int64_t>(segmentMemoryBytes / meterBytes);
    const auto byLength = static_cast<std::int64_t>(static_cast<double>(frames) / (shortestSegmentSeconds * sampleRate));
    return static_cast<int>(std::clamp<std::int64_t>(std::min(byMemory, byLength), 1, mostSegments));
}

#ifdef VELORIN_WITH_LOUDNESS

namespace {

// BS.1770's weights by speaker position for the layouts the files name
// (mono centre, stereo, 3.0, quad, 5.0, 5.1, 6.1, 7.1): the LFE does not
// count, surrounds count 1.5 dB more.
constexpr int maxLayoutChannels = 8;
constexpr channel layouts[maxLayoutChannels + 1][maxLayoutChannels] = {
    {},
    {EBUR128_CENTER},
    {EBUR128_LEFT, EBUR128_RIGHT},
    {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER},
    {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND},
    {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND},
    {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND},
    {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED, EBUR128_Mp180, EBUR128_LEFT_SURROUND,
     EBUR128_RIGHT_SURROUND},
    {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED, EBUR128_Mp135, EBUR128_Mm135, EBUR128_Mp090,
     EBUR128_Mm090},
};

struct StateCloser {
    void operator()(ebur128_state* s) const { ebur128_destroy(&s); }
};
using Meter = std::unique_ptr<ebur128_state, StateCloser>;

Meter newMeter(int channels, int sampleRate)
{
    Meter meter(ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(sampleRate),
                             EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_HISTOGRAM));
    if (meter)
        for (int ch = 0; ch < channels; ++ch)
            ebur128_set_channel(meter.get(), static_cast<unsigned>(ch), static_cast<int>(layouts[channels][ch]));
    return meter;
}

bool feed(ebur128_state* meter, int channels, std::int64_t first, std::int64_t end, const FrameReader& read,
          const CancelCheck& cancel)
{
    std::vector<double> frames(static_cast<std::size_t>(readFrames * channels));
    for (std::int64_t at = first; at < end; at += readFrames) {
        throwIfCancelled(cancel);
        const std::int64_t count = std::min(readFrames, end - at);
        if (!read(at, count, frames.data()) ||
            ebur128_add_frames_double(meter, frames.data(), static_cast<std::size_t>(count)) != EBUR128_SUCCESS)
            return false;
    }
    return true;
}

} // namespace

bool loudnessAvailable() { return true; }

std::optional<LoudnessFigures> measureLoudness(int channels, int sampleRate, std::int64_t frames,
                                               const FrameReader& read, int segments, const CancelCheck& cancel)
{
    if (channels < 1 || channels > maxLayoutChannels || frames <= 0)
        return std::nullopt;
    std::vector<Meter> meters;
    for (int s = 0; s < segments; ++s) {
        meters.push_back(newMeter(channels, sampleRate));
        if (!meters.back())
            return std::nullopt;
    }
    // Cuts on whole 100 ms steps keep every stretch's blocks on one grid.
    const std::int64_t step = std::max(1, sampleRate / 10);
    const auto cut = [&](int s) { return s == segments ? frames : frames / segments * s / step * step; };
    std::vector<char> fed(static_cast<std::size_t>(segments), 0);
    WorkerPool pool(std::min(segments, WorkerPool::suitableThreadCount()), cancel);
    pool.forEach(segments, [&](int s) {
        const auto i = static_cast<std::size_t>(s);
        fed[i] = feed(meters[i].get(), channels, cut(s), cut(s + 1), read, cancel);
    });
    if (std::find(fed.begin(), fed.end(), 0) != fed.end())
        return std::nullopt;
    std::vector<ebur128_state*> states;
    for (const Meter& m : meters)
        states.push_back(m.get());
    LoudnessFigures figures{};
    if (ebur128_loudness_global_multiple(states.data(), states.size(), &figures.integratedLufs) != EBUR128_SUCCESS ||
        ebur128_loudness_range_multiple(states.data(), states.size(), &figures.rangeLu) != EBUR128_SUCCESS)
        return std::nullopt;
    return figures;
}

std::optional<double> loopedLoudness(const NoisePeriod& p, const CancelCheck& cancel)
{
    WorkerPool pool(WorkerPool::suitableThreadCount(), cancel);
    const std::vector<double> values = quantisedValues(p, pool);
    const auto channels = static_cast<std::size_t>(p.channels);
    // Twice round the loop, so that the gating blocks across the seam count
    // and the filters' start matters little.
    const auto readLooped = [&](std::int64_t first, std::int64_t count, double* out) {
        for (std::int64_t f = 0; f < count; ++f)
            std::memcpy(out + f * p.channels, values.data() + static_cast<std::size_t>((first + f) % p.frames) * channels,
                        channels * sizeof(double));
        return true;
    };
    const auto figures = measureLoudness(p.channels, p.sampleRate, 2 * p.frames, readLooped, 1, cancel);
    if (!figures)
        return std::nullopt;
    return figures->integratedLufs;
}

#else

bool loudnessAvailable() { return false; }
std::optional<LoudnessFigures> measureLoudness(int, int, std::int64_t, const FrameReader&, int, const CancelCheck&)
{
    return std::nullopt;
}
std::optional<double> loopedLoudness(const NoisePeriod&, const CancelCheck&) { return std::nullopt; }

#endif

} // namespace velorin
