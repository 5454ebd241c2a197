#include "noise/Loudness.h"

#include "noise/SampleCoding.h"
#include "noise/WorkerPool.h"

#include <algorithm>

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
// Samples quantised at a time for a looped measurement: 4 MiB of values.
constexpr std::int64_t quantisedStretchSamples = 1 << 19;

} // namespace

int loudnessSegmentsFor(int channels, int sampleRate, std::int64_t frames)
{
    const double meterBytes = 3.0 * sampleRate * channels * sizeof(double);
    const auto byMemory = static_cast<std::int64_t>(segmentMemoryBytes / meterBytes);
    const auto byLength = static_cast<std::int64_t>(static_cast<double>(frames) / (shortestSegmentSeconds * sampleRate));
    return static_cast<int>(std::clamp<std::int64_t>(std::min(byMemory, byLength), 1, mostSegments));
}

namespace {

// Speaker bits of a WAVE_FORMAT_EXTENSIBLE mask, low bit first, and the
// usual masks of 1 to 8 channels: mono centre, stereo, 3.0, quad, 5.0, 5.1,
// 6.1, 7.1.
constexpr int maxLayoutChannels = 8;
constexpr std::uint32_t lowFrequencyBit = 0x8;
constexpr std::uint32_t backLeftAndRight = 0x30;
constexpr std::uint32_t sideLeftAndRight = 0x600;
constexpr std::uint32_t usualMasks[maxLayoutChannels + 1] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};
constexpr double besideWeight = 1.41;

// BS.1770's weight for a speaker bit: 1.41 for surrounds beside the
// listener (60 to 120 degrees), where the back pair stands when there is no
// side pair; 1.0 for the rest; the LFE is left out.
double weightOf(std::uint32_t bit, std::uint32_t mask)
{
    if (bit == lowFrequencyBit)
        return 0.0;
    const bool beside = (bit & sideLeftAndRight) != 0 || ((bit & backLeftAndRight) != 0 && (mask & sideLeftAndRight) == 0);
    return beside ? besideWeight : 1.0;
}

} // namespace

std::vector<double> speakerWeights(int channels, std::uint32_t mask)
{
    if (mask == 0 && channels <= maxLayoutChannels)
        mask = usualMasks[channels];
    std::vector<double> weights;
    for (std::uint32_t bit = 1; bit != 0 && static_cast<int>(weights.size()) < channels; bit <<= 1)
        if (mask & bit)
            weights.push_back(weightOf(bit, mask));
    weights.resize(static_cast<std::size_t>(std::max(channels, 0)), 1.0);
    return weights;
}

#ifdef VELORIN_WITH_LOUDNESS

namespace {

// libebur128 knows the weights by position.
std::vector<channel> positionsOf(int channels, std::uint32_t mask)
{
    std::vector<channel> positions;
    for (const double weight : speakerWeights(channels, mask))
        positions.push_back(weight == 0.0 ? EBUR128_UNUSED : weight == besideWeight ? EBUR128_LEFT_SURROUND : EBUR128_CENTER);
    return positions;
}

struct StateCloser {
    void operator()(ebur128_state* s) const { ebur128_destroy(&s); }
};
using Meter = std::unique_ptr<ebur128_state, StateCloser>;

Meter newMeter(const std::vector<channel>& positions, int sampleRate)
{
    Meter meter(ebur128_init(static_cast<unsigned>(positions.size()), static_cast<unsigned long>(sampleRate),
                             EBUR128_MODE_I | EBUR128_MODE_LRA));
    if (meter)
        for (std::size_t ch = 0; ch < positions.size(); ++ch)
            ebur128_set_channel(meter.get(), static_cast<unsigned>(ch), static_cast<int>(positions[ch]));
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
    if (channels < 1 || channels > maxLayoutChannels || frames <= 0 || sampleRate < lowestLoudnessRate)
        return std::nullopt;
    const std::vector<channel> positions = positionsOf(channels, 0);
    std::vector<Meter> meters;
    for (int s = 0; s < segments; ++s) {
        meters.push_back(newMeter(positions, sampleRate));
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

// The quantised values are made a stretch at a time, on every thread,
// rather than kept for the whole period beside its samples; a stretch
// serves many of the meter's reads, so the pool is called on seldom.
std::optional<double> loopedLoudness(const NoisePeriod& p, const CancelCheck& cancel)
{
    WorkerPool pool(WorkerPool::suitableThreadCount(), cancel);
    const auto channels = static_cast<std::size_t>(p.channels);
    const std::int64_t framesPerStretch = std::max<std::int64_t>(1, quantisedStretchSamples / p.channels);
    std::vector<double> stretch(static_cast<std::size_t>(framesPerStretch) * channels);
    std::int64_t stretchStart = 0;
    std::int64_t stretchFrames = 0;
    // Twice round the loop, so that the gating blocks across the seam count
    // and the filters' start matters little.
    const auto readLooped = [&](std::int64_t first, std::int64_t count, double* out) {
        while (count > 0) {
            const std::int64_t from = first % p.frames;
            if (from < stretchStart || from >= stretchStart + stretchFrames) {
                stretchStart = from;
                stretchFrames = std::min(framesPerStretch, p.frames - from);
                quantiseFrames(p, from, stretchFrames, stretch.data(), pool);
            }
            const std::int64_t part = std::min(count, stretchStart + stretchFrames - from);
            const auto offset = static_cast<std::ptrdiff_t>(static_cast<std::size_t>(from - stretchStart) * channels);
            out = std::copy_n(stretch.begin() + offset, static_cast<std::size_t>(part) * channels, out);
            first += part;
            count -= part;
        }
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
