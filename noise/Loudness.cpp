#include "noise/Loudness.h"

#include "loudness/LoudnessMeter.h"
#include "noise/SampleCoding.h"
#include "noise/WorkerPool.h"

#include <algorithm>

namespace velorin {

namespace {

// Enough stretches for every CPU of a large machine; the figures depend on
// this number, so it is fixed rather than taken from the machine.
constexpr int mostSegments = 16;
// The meters' 3 s of audio, all stretches together.
constexpr double segmentMemoryBytes = 32.0 * 1024 * 1024;
// No stretch shorter than this, so that the cuts lose few blocks.
constexpr double shortestSegmentSeconds = 60.0;
// Samples read at a time for the channels measured side by side, twice
// over (one stretch measured while the next is read): 4 MiB of values each,
// small beside a period, and enough that the threads meet seldom.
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

namespace {

// Cuts on whole 100 ms steps keep every stretch's blocks on one grid.
std::vector<std::int64_t> segmentCuts(int sampleRate, std::int64_t frames, int segments)
{
    const std::int64_t step = std::max(1, sampleRate / 10);
    std::vector<std::int64_t> cuts;
    for (int s = 0; s < segments; ++s)
        cuts.push_back(frames / segments * s / step * step);
    cuts.push_back(frames);
    return cuts;
}

bool measurable(int channels, int sampleRate, std::int64_t frames)
{
    return channels >= 1 && channels <= maxLayoutChannels && frames > 0 && sampleRate >= lowestLoudnessRate;
}

} // namespace

namespace {

// A stretch of every segment's channels: meter m is channel m % channels of
// segment m / channels.
struct Stretch {
    std::vector<std::vector<double>> values;
    std::vector<std::vector<double*>> pointers; // each segment's channels
    std::vector<std::int64_t> firsts;           // where each segment's frames begin
    std::vector<std::int64_t> counts;           // frames of each segment
    bool any = false;
};

Stretch emptyStretch(int segments, int channels, std::int64_t frames)
{
    Stretch s;
    s.values.assign(static_cast<std::size_t>(segments * channels), std::vector<double>(static_cast<std::size_t>(frames)));
    s.pointers.resize(static_cast<std::size_t>(segments));
    for (std::size_t m = 0; m < s.values.size(); ++m)
        s.pointers[m / static_cast<std::size_t>(channels)].push_back(s.values[m].data());
    s.firsts.resize(static_cast<std::size_t>(segments));
    s.counts.resize(static_cast<std::size_t>(segments));
    return s;
}

// Frames [at, at + frames) of every segment, as far as each reaches, to be
// read piece by piece.
void placeStretch(Stretch& s, const std::vector<std::int64_t>& cuts, std::int64_t at, std::int64_t frames)
{
    s.any = false;
    for (std::size_t segment = 0; segment < s.counts.size(); ++segment) {
        s.firsts[segment] = cuts[segment] + at;
        s.counts[segment] = std::clamp<std::int64_t>(cuts[segment + 1] - s.firsts[segment], 0, frames);
        s.any = s.any || s.counts[segment] > 0;
    }
}

// Piece `piece` of `pieces` of every segment's placed frames.
void readPiece(Stretch& s, const ChannelReader& read, int piece, int pieces)
{
    for (std::size_t segment = 0; segment < s.counts.size(); ++segment) {
        const std::int64_t begin = s.counts[segment] * piece / pieces;
        const std::int64_t count = s.counts[segment] * (piece + 1) / pieces - begin;
        if (count == 0)
            continue;
        std::vector<double*> at;
        for (double* channel : s.pointers[segment])
            at.push_back(channel + begin);
        read(s.firsts[segment] + begin, count, at);
    }
}

} // namespace

// A stretch of every segment is read at a time rather than the whole stream
// kept: while each meter, a channel of a segment as its own libebur128 meter
// would measure it, K-weights the stretch on a thread of its own, the other
// threads read the next one, piece by piece. The segments' blocks are then
// gated together in order.
std::optional<double> integratedLoudnessOf(int channels, int sampleRate, std::int64_t frames,
                                           const ChannelReader& read, int segments, const CancelCheck& cancel)
{
    if (!measurable(channels, sampleRate, frames))
        return std::nullopt;
    WorkerPool pool(WorkerPool::suitableThreadCount(frames * channels), cancel);
    const KWeighting weighting = kWeightingFor(sampleRate);
    const std::vector<double> weights = speakerWeights(channels, 0);
    const std::vector<std::int64_t> cuts = segmentCuts(sampleRate, frames, segments);
    const int meters = segments * channels;
    // As many pieces as threads, handed out after the meters: the threads
    // left over read while the meters run, and where the meters are more
    // than the threads, the pieces are short work for all of them at the end.
    const int readers = pool.threadCount();
    const std::int64_t length = std::max<std::int64_t>(1, quantisedStretchSamples / meters);
    Stretch current = emptyStretch(segments, channels, length);
    Stretch next = emptyStretch(segments, channels, length);
    std::vector<BlockSums> sums(static_cast<std::size_t>(meters), BlockSums(sampleRate));
    placeStretch(current, cuts, 0, length);
    pool.forEach(readers, [&](int piece) { readPiece(current, read, piece, readers); });
    for (std::int64_t at = length; current.any; at += length) {
        placeStretch(next, cuts, at, length);
        pool.forEach(meters + readers, [&](int task) {
            if (task >= meters) {
                readPiece(next, read, task - meters, readers);
                return;
            }
            const auto m = static_cast<std::size_t>(task);
            const std::int64_t count = current.counts[m / static_cast<std::size_t>(channels)];
            if (weights[m % static_cast<std::size_t>(channels)] != 0.0 && count > 0)
                sums[m].add(weighting, current.values[m].data(), count);
        });
        std::swap(current, next);
    }
    // Each segment's blocks channel by channel, the segments one after another.
    std::vector<double> energies;
    for (int s = 0; s < segments; ++s) {
        std::vector<std::vector<double>> channelSums;
        for (int ch = 0; ch < channels; ++ch)
            channelSums.push_back(sums[static_cast<std::size_t>(s * channels + ch)].sums());
        const std::vector<double> blocks = blockEnergiesOf(channelSums, weights, stepFrames(sampleRate));
        energies.insert(energies.end(), blocks.begin(), blocks.end());
    }
    return integratedLoudness(energies);
}

// Twice round the loop, so that the gating blocks across the seam count
// and the filters' start matters little.
std::optional<double> loopedLoudness(const NoisePeriod& p, const CancelCheck& cancel)
{
    const ChannelReader readLooped = [&](std::int64_t first, std::int64_t count, const std::vector<double*>& out) {
        for (std::int64_t done = 0; done < count;) {
            const std::int64_t from = (first + done) % p.frames;
            const std::int64_t run = std::min(count - done, p.frames - from);
            std::vector<double*> at;
            for (double* channel : out)
                at.push_back(channel + done);
            quantiseChannels(p, from, run, at);
            done += run;
        }
    };
    return integratedLoudnessOf(p.channels, p.sampleRate, 2 * p.frames, readLooped, 1, cancel);
}

} // namespace velorin
