#include "analysis/Analysis.h"

#include "loudness/LoudnessMeter.h"
#include "analysis/PackedSamples.h"
#include "analysis/Period.h"
#include "analysis/Spectrum.h"
#include "analysis/TruePeak.h"
#include "noise/UsableCpus.h"
#include "noise/WorkerPool.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>

namespace velorin {

namespace {

constexpr double sineReferenceDb = 3.010299956639812;
// Frames are measured in pieces of this length, every piece on its own,
// and the pieces' sums are added in stream order, so that the figures do
// not depend on the number of threads.
constexpr std::int64_t pieceFrames = std::int64_t{1} << 15;
// A batch of pieces holds about this many samples whatever the channel
// count, so that memory stays put for any stream.
constexpr std::int64_t batchSamples = std::int64_t{1} << 20;
// Kept from one batch for the next: the runs, true peaks, anchor returns
// and loudness filters of a piece look back at the frames before it.
std::int64_t leadFramesFor(int sampleRate)
{
    return std::max({std::int64_t{truePeakHistory}, std::int64_t{periodAnchorFrames}, settlingFrames(sampleRate)});
}
// The steps of the repeats of a period's pieces kept without their squares
// take at most this many bytes.
constexpr std::size_t mostRepeatStepBytes = std::size_t{1} << 21;
// Segments whose periodograms are summed before they join the total: the
// order of the additions, whatever the batches and threads.
constexpr std::int64_t segmentsPerGroup = 2;

// What one channel's samples add up to, over a piece or the whole stream.
struct ChannelSums {
    double sum = 0.0;
    double squares = 0.0;
    double cubes = 0.0;
    double fourthPowers = 0.0;
    double peak = 0.0;
    double truePeak = 0.0;
    std::int64_t clipped = 0;
    // Sums of this channel's samples times each channel's.
    std::vector<double> products;
    PeriodPiece period;
    // K-weighted squares per 100 ms step of the piece, the first and last partial.
    std::vector<double> steps;
    // Each frame's K-weighted square, of a piece kept for its repeats.
    std::vector<double> weightedSquares;
    // Of a piece kept without its squares: the steps of its repeats, which
    // cut the same squares elsewhere, for each of the frames they lie further on.
    std::vector<std::int64_t> repeatShifts;
    std::vector<std::vector<double>> repeatSteps;

    void add(const ChannelSums& piece)
    {
        sum += piece.sum;
        squares += piece.squares;
        cubes += piece.cubes;
        fourthPowers += piece.fourthPowers;
        peak = std::max(peak, piece.peak);
        truePeak = std::max(truePeak, piece.truePeak);
        clipped += piece.clipped;
        products.resize(piece.products.size());
        for (std::size_t i = 0; i < products.size(); ++i)
            products[i] += piece.products[i];
    }
};

double decibels(double amplitude)
{
    return amplitude > 0.0 ? 20.0 * std::log10(amplitude) : -std::numeric_limits<double>::infinity();
}

// Pieces are many and independent, so every CPU the process may use pays;
// the caller's reading and decoding of the next batch is light and mostly
// waits, so it takes no CPU of its own (on two CPUs, leaving one idle
// would halve the speed).
int threadsFor(const AnalysisInput& input)
{
    return input.threads > 0 ? input.threads : usableCpuCount();
}

// Frames of the stream from `start` on, of which those from `first` on are
// new; the ones before are kept for the segments and leads that reach back.
struct Batch {
    std::vector<double> samples;
    std::int64_t start = 0;
    std::int64_t first = 0;
    std::int64_t frames = 0;
    // Where the batch after this one starts.
    std::int64_t nextStart = 0;
    std::int64_t end() const { return start + frames; }
};

// A piece measured with the frames before it that its figures look back
// at, so that a later piece of the very same frames (a file repeating
// itself) takes its figures without being measured again. The figures are
// then the same to the last bit, but for the loudness filters' flushing of
// states below 1e-30, which happens at other frames. Its frames are in
// KeptFrames; its K-weighted squares are kept too where the memory allows,
// else the loudness of its repeats is weighed from their own frames.
struct KeptPiece {
    std::int64_t first = 0;
    std::vector<ChannelSums> channels;
};

// Stretches of the stream's frames kept packed, in stream order: the frames
// that a piece and the one after it both look back at are kept once.
class KeptFrames {
public:
    explicit KeptFrames(int channels) : channels_(channels) {}

    std::size_t bytes() const { return bytes_; }
    // Bytes a sample of the kept frames takes, or a double's before any.
    double bytesPerSample() const
    {
        return samples_ > 0 ? static_cast<double>(bytes_) / static_cast<double>(samples_) : sizeof(double);
    }
    // Frames [first, end) at `frames`, past those already kept, unless
    // they take more than `room` bytes.
    bool keep(std::int64_t first, std::int64_t end, const double* frames, std::size_t room)
    {
        const std::int64_t from = blocks_.empty() ? first : std::max(first, blocks_.back().end);
        if (from >= end)
            return true;
        const auto count = static_cast<std::size_t>((end - from) * channels_);
        PackedSamples samples({frames + (from - first) * channels_, count});
        if (samples.bytes() > room)
            return false;
        bytes_ += samples.bytes();
        samples_ += count;
        blocks_.push_back({from, end, std::move(samples)});
        return true;
    }
    // Whether frames [first, end) are all kept and equal those at `frames`, bit for bit.
    bool equals(std::int64_t first, std::int64_t end, const double* frames) const
    {
        auto block = std::upper_bound(blocks_.begin(), blocks_.end(), first,
                                      [](std::int64_t frame, const Block& b) { return frame < b.end; });
        for (std::int64_t at = first; at < end; ++block) {
            if (block == blocks_.end() || block->first > at)
                return false;
            const std::int64_t until = std::min(end, block->end);
            if (!block->samples.equals(static_cast<std::size_t>((at - block->first) * channels_),
                                       static_cast<std::size_t>((until - at) * channels_),
                                       frames + (at - first) * channels_))
                return false;
            at = until;
        }
        return true;
    }

private:
    struct Block {
        std::int64_t first;
        std::int64_t end;
        PackedSamples samples;
    };
    std::int64_t channels_;
    std::vector<Block> blocks_;
    std::size_t bytes_ = 0;
    std::size_t samples_ = 0;
};

// One piece's K-weighted squares of one channel, summed per 100 ms step,
// and each kept where the piece is.
struct PieceLoudness {
    std::vector<double> steps;
    std::vector<double> squares;
    std::vector<std::int64_t> repeatShifts;
    std::vector<std::vector<double>> repeatSteps;
};

} // namespace

struct Analyser::State {
    explicit State(const AnalysisInput& in)
        : input(checked(in)),
          pool(threadsFor(in), in.cancel),
          segmentOrder(welchSegmentOrder(in.frames)),
          segmentFrames(segmentOrder > 0 ? std::int64_t{1} << segmentOrder : 0),
          segmentHop(segmentOrder > 0 ? welchHop(in.frames, segmentOrder) : 0),
          window(segmentOrder > 0 ? hannWindow(static_cast<int>(segmentFrames)) : std::vector<double>{}),
          sines(segmentOrder > 0 ? segmentSineTable(segmentOrder) : std::vector<double>{}),
          newFramesPerBatch(std::max<std::int64_t>(1, batchSamples / in.channels / pieceFrames) * pieceFrames),
          weighting(kWeightingFor(in.sampleRate)),
          stepLength(stepFrames(in.sampleRate)),
          settling(settlingFrames(in.sampleRate)),
          leadFrames(leadFramesFor(in.sampleRate)),
          weights(speakerWeights(in.channels, in.speakerMask)),
          totals(static_cast<std::size_t>(in.channels)),
          spectrumSums(static_cast<std::size_t>(in.channels),
                       std::vector<double>(static_cast<std::size_t>(segmentFrames / 2 + 1), 0.0)),
          keptFrames(in.channels)
    {
        for (int c = 0; c < in.channels; ++c)
            periods.emplace_back(in.frames);
        const std::int64_t capacity = newFramesPerBatch + std::max(segmentFrames, leadFrames);
        batch.samples.resize(static_cast<std::size_t>(capacity * in.channels));
    }

    static const AnalysisInput& checked(const AnalysisInput& in)
    {
        if (in.channels < 1 || in.sampleRate < 1 || in.frames < 0)
            throw std::invalid_argument("an analysis needs a channel, a sample rate and a length");
        return in;
    }

    const double* frameAt(const Batch& batch, std::int64_t frame) const
    {
        return batch.samples.data() + (frame - batch.start) * input.channels;
    }
    ChannelFrames channelOf(const Batch& batch, int channel) const
    {
        return {batch.samples.data() + channel, batch.start, input.channels};
    }
    std::int64_t segmentsEndingBy(std::int64_t end) const
    {
        return segmentOrder > 0 && end >= segmentFrames ? (end - segmentFrames) / segmentHop + 1 : 0;
    }

    void handOver();
    void process(const Batch& batch);
    ChannelSums measurePiece(const Batch& batch, int channel, std::int64_t first, std::int64_t end) const;
    ChannelSums repeatedPiece(const Batch& batch, int channel, std::int64_t first, std::int64_t end,
                              const KeptPiece& kept) const;
    bool keepable(const Batch& batch, std::int64_t first, std::int64_t end) const;
    std::size_t keptBytes() const;
    bool squaresFit() const;
    std::optional<std::int64_t> repeatStepPeriod() const;
    int keptPieceLike(const Batch& batch, std::int64_t first, std::int64_t end) const;
    std::vector<bool> piecesToKeep(const Batch& batch, const std::vector<int>& repeats) const;
    void keep(const Batch& batch, const std::vector<bool>& toKeep, std::vector<std::vector<ChannelSums>>& pieceSums);
    void addLoudnessTasks(const Batch& batch, const std::vector<int>& repeats, const std::vector<bool>& toKeep,
                          std::vector<std::vector<PieceLoudness>>& loudness, std::vector<std::function<void()>>& tasks) const;
    std::vector<double> sumPeriodograms(const Batch& batch, int channel, std::int64_t firstSegment,
                                        std::int64_t endSegment, int threads) const;
    ChannelAnalysis channelAnalysis(int channel) const;
    void addSteps(const std::vector<double>& sums, std::size_t firstStep, double weight);
    void setLoudness(Analysis& analysis) const;
    std::vector<std::vector<double>> correlation() const;

    AnalysisInput input;
    WorkerPool pool;
    int segmentOrder;
    std::int64_t segmentFrames;
    std::int64_t segmentHop;
    std::vector<double> window;
    std::vector<double> sines;
    std::int64_t newFramesPerBatch;

    // Filled, measured by every thread of the pool, then refilled after
    // the frames the next batch still needs. Reading the next one meanwhile
    // would leave the measuring one thread short, which on two CPUs costs
    // far more than the reading.
    Batch batch;

    KWeighting weighting;
    std::int64_t stepLength;
    std::int64_t settling;
    std::int64_t leadFrames;
    std::vector<double> weights;

    // Touched only by the batch being measured.
    // The channels' weighted K-weighted squares per 100 ms step.
    std::vector<double> stepEnergies;
    std::int64_t segments = 0;
    std::vector<ChannelSums> totals;
    std::vector<PeriodFinder> periods;
    std::vector<std::vector<double>> spectrumSums;
    std::vector<KeptPiece> keptPieces;
    KeptFrames keptFrames;
    // Of the kept pieces' squares and repeats' steps.
    std::size_t keptLoudnessBytes = 0;
};

namespace {

// Only runs clip: a sample at full scale counts when the one before is
// too, and the run's first sample with its second. The runs reach back
// before the piece, where there is a before.
std::int64_t clippedIn(const double* x, std::int64_t first, std::int64_t count, int stride, double fullScale)
{
    const auto atFullScale = [&](std::int64_t i) { return first + i >= 0 && std::abs(x[i * stride]) >= fullScale; };
    std::int64_t clipped = 0;
    bool previousAtFull = atFullScale(-1);
    bool twoBackAtFull = atFullScale(-2);
    for (std::int64_t i = 0; i < count; ++i) {
        const bool atFull = std::abs(x[i * stride]) >= fullScale;
        if (atFull && previousAtFull)
            clipped += twoBackAtFull ? 1 : 2;
        twoBackAtFull = previousAtFull;
        previousAtFull = atFull;
    }
    return clipped;
}

// The sums of the powers and the peak, four samples' sums kept apart so
// that their additions overlap, added up in one order at the end.
void addMoments(ChannelSums& s, const double* x, std::int64_t count, int stride)
{
    constexpr int lanes = 4;
    double sum[lanes] = {}, squares[lanes] = {}, cubes[lanes] = {}, fourths[lanes] = {}, peak[lanes] = {};
    const auto take = [&](int lane, double v) {
        const double v2 = v * v;
        sum[lane] += v;
        squares[lane] += v2;
        cubes[lane] += v2 * v;
        fourths[lane] += v2 * v2;
        peak[lane] = std::max(peak[lane], std::abs(v));
    };
    std::int64_t i = 0;
    for (; i + lanes <= count; i += lanes)
        for (int lane = 0; lane < lanes; ++lane)
            take(lane, x[(i + lane) * stride]);
    for (; i < count; ++i)
        take(0, x[i * stride]);
    for (int lane = 0; lane < lanes; ++lane) {
        s.sum += sum[lane];
        s.squares += squares[lane];
        s.cubes += cubes[lane];
        s.fourthPowers += fourths[lane];
        s.peak = std::max(s.peak, peak[lane]);
    }
}

// Each of products[1 … later - 1] sums the channel's samples times those of
// the channel that many further on, frame by frame in stream order; the
// frames are read once for all of them, each sum kept apart.
void addProducts(double* __restrict products, const double* x, std::int64_t count, int stride, int later)
{
    for (std::int64_t i = 0; i < count; ++i) {
        const double* frame = x + i * stride;
        for (int other = 1; other < later; ++other)
            products[other] += frame[0] * frame[other];
    }
}

// Each group's units (segments or whole groups, starting at unitStarts)
// summed in order, from zero, and then added to the channel's sums.
void addSpectrumSums(std::vector<double>& sums, const std::vector<std::int64_t>& unitStarts,
                     const std::vector<std::vector<std::vector<double>>>& unitSums, std::size_t channel)
{
    if (unitSums.empty())
        return;
    std::vector<double> group(sums.size(), 0.0);
    for (std::size_t u = 0; u < unitSums.size(); ++u) {
        const std::vector<double>& unit = unitSums[u][channel];
        for (std::size_t k = 0; k < unit.size(); ++k)
            group[k] += unit[k];
        if (unitStarts[u + 1] % segmentsPerGroup == 0 || u + 1 == unitSums.size()) {
            for (std::size_t k = 0; k < sums.size(); ++k)
                sums[k] += group[k];
            std::fill(group.begin(), group.end(), 0.0);
        }
    }
}

} // namespace

ChannelSums Analyser::State::measurePiece(const Batch& batch, int channel, std::int64_t first,
                                          std::int64_t end) const
{
    const int stride = input.channels;
    ChannelSums s;
    s.products.assign(static_cast<std::size_t>(stride), 0.0);
    const double* x = frameAt(batch, first) + channel;
    const std::int64_t count = end - first;
    addMoments(s, x, count, stride);
    if (s.peak >= input.fullScale)
        s.clipped = clippedIn(x, first, count, stride, input.fullScale);
    addProducts(s.products.data() + channel, x, count, stride, stride - channel);
    s.period = periods[static_cast<std::size_t>(channel)].measure(channelOf(batch, channel), first, end);
    s.truePeak = std::max(s.peak, oversampledPeak(x, end - first, stride,
                                                  static_cast<int>(std::min<std::int64_t>(truePeakHistory, first))));
    return s;
}

ChannelSums Analyser::State::repeatedPiece(const Batch& batch, int channel, std::int64_t first, std::int64_t end,
                                           const KeptPiece& kept) const
{
    const ChannelSums& same = kept.channels[static_cast<std::size_t>(channel)];
    ChannelSums s;
    s.add(same);
    s.period = periods[static_cast<std::size_t>(channel)].repeated(same.period, channelOf(batch, channel), first, end);
    return s;
}

// A whole piece with all the frames before it that its figures look back at.
bool Analyser::State::keepable(const Batch& batch, std::int64_t first, std::int64_t end) const
{
    return input.measureRepeatsOnce && end - first == pieceFrames && first - leadFrames >= batch.start;
}

std::size_t Analyser::State::keptBytes() const { return keptFrames.bytes() + keptLoudnessBytes; }

// Whether the likely period's pieces fit the memory with their K-weighted
// squares (and their frames, however they pack), so that the loudness of
// their repeats need not be weighed again.
bool Analyser::State::squaresFit() const
{
    const auto periodBytes = [&](const PeriodFinder& finder) {
        const std::optional<std::int64_t> period = finder.likelyPeriod();
        return period ? static_cast<std::size_t>(*period * input.channels) * 2 * sizeof(double) : input.repeatMemory + 1;
    };
    return std::all_of(periods.begin(), periods.end(),
                       [&](const PeriodFinder& finder) { return periodBytes(finder) <= input.repeatMemory; });
}

// The period at which every channel repeats, where the steps of its
// pieces' repeats to the end of the stream fit the memory.
std::optional<std::int64_t> Analyser::State::repeatStepPeriod() const
{
    std::int64_t period = 0;
    for (const PeriodFinder& finder : periods)
        period = std::max(period, finder.likelyPeriod().value_or(0));
    const bool common = std::all_of(periods.begin(), periods.end(), [&](const PeriodFinder& finder) {
        return period > 0 && finder.likelyPeriod() && period % *finder.likelyPeriod() == 0;
    });
    if (!common || period % pieceFrames != 0)
        return std::nullopt;
    const auto stepsPerPiece = static_cast<std::size_t>(pieceFrames / stepLength + 2);
    const auto bytes = static_cast<std::size_t>(period / pieceFrames) * static_cast<std::size_t>(input.frames / period) *
                       static_cast<std::size_t>(input.channels) * stepsPerPiece * sizeof(double);
    return bytes <= mostRepeatStepBytes ? std::optional<std::int64_t>(period) : std::nullopt;
}

int Analyser::State::keptPieceLike(const Batch& batch, std::int64_t first, std::int64_t end) const
{
    if (!keepable(batch, first, end))
        return -1;
    const double* frames = frameAt(batch, first - leadFrames);
    for (std::size_t k = 0; k < keptPieces.size(); ++k) {
        const std::int64_t keptFirst = keptPieces[k].first;
        if (keptFrames.equals(keptFirst - leadFrames, keptFirst + pieceFrames, frames))
            return static_cast<int>(k);
    }
    return -1;
}

// Only once the stream looks like repeating with a period of whole pieces
// (so that they come back) whose pieces the memory holds, so that any
// other stream keeps nothing.
std::vector<bool> Analyser::State::piecesToKeep(const Batch& batch, const std::vector<int>& repeats) const
{
    std::vector<bool> toKeep(repeats.size(), false);
    // A piece's frames at the narrowest they pack to, and as they packed so far.
    const auto pieceSamples = static_cast<std::size_t>(pieceFrames * input.channels);
    const bool mayRepeat = std::any_of(periods.begin(), periods.end(), [&](const PeriodFinder& finder) {
        const std::optional<std::int64_t> period = finder.likelyPeriod();
        return period && *period % pieceFrames == 0 &&
               static_cast<std::size_t>(*period / pieceFrames) * pieceSamples * 2 <= input.repeatMemory;
    });
    const auto pieceBytes = static_cast<std::size_t>(static_cast<double>(pieceSamples) * keptFrames.bytesPerSample());
    auto room = static_cast<std::int64_t>((input.repeatMemory - std::min(input.repeatMemory, keptBytes())) / pieceBytes);
    const auto count = static_cast<std::size_t>((leadFrames + pieceFrames) * input.channels);
    const auto framesOf = [&](std::size_t p) {
        return frameAt(batch, batch.first + static_cast<std::int64_t>(p) * pieceFrames - leadFrames);
    };
    const auto keptBefore = [&](std::size_t p) {
        for (std::size_t q = 0; q < p; ++q)
            if (toKeep[q] && std::memcmp(framesOf(q), framesOf(p), count * sizeof(double)) == 0)
                return true;
        return false;
    };
    for (std::size_t p = 0; p < repeats.size() && mayRepeat && room > 0; ++p) {
        const std::int64_t first = batch.first + static_cast<std::int64_t>(p) * pieceFrames;
        if (repeats[p] < 0 && keepable(batch, first, std::min(batch.end(), first + pieceFrames)) && !keptBefore(p)) {
            toKeep[p] = true;
            --room;
        }
    }
    return toKeep;
}

void Analyser::State::keep(const Batch& batch, const std::vector<bool>& toKeep,
                           std::vector<std::vector<ChannelSums>>& pieceSums)
{
    for (std::size_t p = 0; p < toKeep.size(); ++p) {
        const std::int64_t first = batch.first + static_cast<std::int64_t>(p) * pieceFrames;
        if (!toKeep[p] || !keptFrames.keep(first - leadFrames, first + pieceFrames, frameAt(batch, first - leadFrames),
                                           input.repeatMemory - std::min(input.repeatMemory, keptBytes())))
            continue;
        KeptPiece kept{first, std::move(pieceSums[p])};
        const auto squareBytes = static_cast<std::size_t>(pieceFrames * input.channels) * sizeof(double);
        for (ChannelSums& channel : kept.channels)
            if (keptBytes() + squareBytes > input.repeatMemory)
                channel.weightedSquares = std::vector<double>(); // its memory too, which = {} keeps
        if (!kept.channels.front().weightedSquares.empty())
            keptLoudnessBytes += squareBytes;
        for (const ChannelSums& channel : kept.channels)
            for (const std::vector<double>& steps : channel.repeatSteps)
                keptLoudnessBytes += steps.size() * sizeof(double);
        keptPieces.push_back(std::move(kept));
    }
}

// The pieces' channels K-weighted several at a time, side by side, each
// group one task: those kept, those measured and those that repeat a kept
// one with its squares, which are only summed, apart. A piece kept without
// its squares takes the steps of its repeats along; a repeat that finds
// none among them is measured.
void Analyser::State::addLoudnessTasks(const Batch& batch, const std::vector<int>& repeats,
                                       const std::vector<bool>& toKeep,
                                       std::vector<std::vector<PieceLoudness>>& loudness,
                                       std::vector<std::function<void()>>& tasks) const
{
    struct Unit {
        std::size_t piece;
        std::size_t channel;
    };
    std::vector<Unit> kept, measured, repeated;
    const bool keeping = std::find(toKeep.begin(), toKeep.end(), true) != toKeep.end();
    const bool keepSquares = keeping && squaresFit();
    const std::optional<std::int64_t> stepPeriod = keeping && !keepSquares ? repeatStepPeriod() : std::nullopt;
    // The tasks run after this returns: they hold their units and reach
    // only the batch, the results and the state, which outlive them.
    const auto firstOf = [&batch](const Unit& u) { return batch.first + static_cast<std::int64_t>(u.piece) * pieceFrames; };
    const auto endOf = [&batch, firstOf](const Unit& u) { return std::min(batch.end(), firstOf(u) + pieceFrames); };
    for (std::size_t p = 0; p < repeats.size(); ++p)
        for (std::size_t c = 0; c < static_cast<std::size_t>(input.channels); ++c) {
            const Unit unit{p, c};
            if (repeats[p] < 0) {
                (toKeep[p] && (keepSquares || stepPeriod) ? kept : measured).push_back(unit);
                continue;
            }
            const KeptPiece& same = keptPieces[static_cast<std::size_t>(repeats[p])];
            const ChannelSums& sums = same.channels[c];
            const auto shift = std::lower_bound(sums.repeatShifts.begin(), sums.repeatShifts.end(), firstOf(unit) - same.first);
            if (!sums.weightedSquares.empty())
                repeated.push_back(unit);
            else if (shift != sums.repeatShifts.end() && *shift == firstOf(unit) - same.first)
                loudness[p][c].steps = sums.repeatSteps[static_cast<std::size_t>(shift - sums.repeatShifts.begin())];
            else
                measured.push_back(unit);
        }
    // A kept piece's squares cut as each of its repeats to the end of the
    // stream cuts them, in the order the repeat would add them.
    const auto addRepeatSteps = [this, stepPeriod](PieceLoudness& l, std::int64_t first, std::int64_t end) {
        std::vector<SquaredStretch> repeats;
        for (std::int64_t shift = *stepPeriod; end + shift <= input.frames; shift += *stepPeriod) {
            l.repeatShifts.push_back(shift);
            repeats.push_back({&l.squares, first + shift, end + shift});
        }
        l.repeatSteps = stepSumsOf(repeats, stepLength);
        l.squares = std::vector<double>();
    };
    const auto weigh = [&batch, &loudness, firstOf, endOf, addRepeatSteps, keepSquares, this](
                           const std::vector<Unit>& group, bool forKeeping) {
        std::vector<ChannelStretch> stretches;
        for (const Unit& u : group)
            stretches.push_back({frameAt(batch, firstOf(u)) + u.channel, input.channels, firstOf(u), endOf(u)});
        std::vector<std::vector<double>> squares;
        std::vector<std::vector<double>> sums =
            settledStepSums(weighting, stretches, stepLength, settling, forKeeping ? &squares : nullptr);
        for (std::size_t k = 0; k < group.size(); ++k) {
            PieceLoudness& l = loudness[group[k].piece][group[k].channel];
            l.steps = std::move(sums[k]);
            if (forKeeping)
                l.squares = std::move(squares[k]);
            if (forKeeping && !keepSquares)
                addRepeatSteps(l, firstOf(group[k]), endOf(group[k]));
        }
    };
    const auto sumRepeated = [&repeats, &loudness, firstOf, endOf, this](const std::vector<Unit>& group, bool) {
        std::vector<SquaredStretch> stretches;
        for (const Unit& u : group) {
            const KeptPiece& same = keptPieces[static_cast<std::size_t>(repeats[u.piece])];
            stretches.push_back({&same.channels[u.channel].weightedSquares, firstOf(u), endOf(u)});
        }
        std::vector<std::vector<double>> sums = stepSumsOf(stretches, stepLength);
        for (std::size_t k = 0; k < group.size(); ++k)
            loudness[group[k].piece][group[k].channel].steps = std::move(sums[k]);
    };
    const auto addGroups = [&tasks](const std::vector<Unit>& units, auto task, bool keepSquares) {
        for (std::size_t g = 0; g < units.size(); g += stretchesWeightedTogether) {
            const auto end = units.begin() + static_cast<std::ptrdiff_t>(
                                                 std::min<std::size_t>(units.size(), g + stretchesWeightedTogether));
            tasks.emplace_back([group = std::vector<Unit>(units.begin() + static_cast<std::ptrdiff_t>(g), end), task,
                                keepSquares] { task(group, keepSquares); });
        }
    };
    addGroups(kept, weigh, true);
    addGroups(measured, weigh, false);
    addGroups(repeated, sumRepeated, false);
}

std::vector<double> Analyser::State::sumPeriodograms(const Batch& batch, int channel, std::int64_t firstSegment,
                                                     std::int64_t endSegment, int threads) const
{
    std::vector<double> sums(static_cast<std::size_t>(segmentFrames / 2 + 1), 0.0);
    PeriodogramWork work(segmentOrder, sines, threads);
    for (std::int64_t segment = firstSegment; segment < endSegment; ++segment)
        work.addSegment(frameAt(batch, segment * segmentHop), input.channels, channel, window, sums.data());
    return sums;
}

void Analyser::State::process(const Batch& batch)
{
    const std::int64_t first = batch.first;
    const std::int64_t end = batch.end();
    const std::int64_t endSegment = std::max(segments, segmentsEndingBy(end));
    for (int c = 0; c < input.channels; ++c)
        periods[static_cast<std::size_t>(c)].look(channelOf(batch, c), first, end);

    // One task per channel of each group of segments and of each piece,
    // the longer ones first, so that no thread starts one late. Where the
    // groups are fewer than the threads (long files, spread segments), each
    // segment is a task of its own, so that the batch does not wait for
    // one thread's transforms; its group's sum then adds them in the same
    // order. Where the transforms are fewer than the threads even so, each
    // shares its passes with the idle ones.
    const auto channels = static_cast<std::size_t>(input.channels);
    std::vector<std::function<void()>> tasks;
    std::vector<std::int64_t> groupStarts;
    for (std::int64_t s = segments; s < endSegment; s = (s / segmentsPerGroup + 1) * segmentsPerGroup)
        groupStarts.push_back(s);
    const bool apart = static_cast<int>(groupStarts.size() * channels) < pool.threadCount();
    std::vector<std::int64_t> unitStarts;
    for (std::int64_t s = segments; s < endSegment;
         s = apart ? s + 1 : (s / segmentsPerGroup + 1) * segmentsPerGroup)
        unitStarts.push_back(s);
    unitStarts.push_back(endSegment);
    const auto transforms = static_cast<int>((unitStarts.size() - 1) * channels);
    const int transformThreads = transforms > 0 ? (pool.threadCount() + transforms - 1) / transforms : 1;
    std::vector<std::vector<std::vector<double>>> unitSums(unitStarts.size() - 1,
                                                           std::vector<std::vector<double>>(channels));
    for (std::size_t u = 0; u + 1 < unitStarts.size(); ++u)
        for (std::size_t c = 0; c < channels; ++c)
            tasks.emplace_back([&, u, c] {
                unitSums[u][c] =
                    sumPeriodograms(batch, static_cast<int>(c), unitStarts[u], unitStarts[u + 1], transformThreads);
            });
    const auto pieces = static_cast<std::size_t>((end - first + pieceFrames - 1) / pieceFrames);
    const auto pieceFirst = [&](std::size_t p) { return first + static_cast<std::int64_t>(p) * pieceFrames; };
    const auto pieceEnd = [&](std::size_t p) { return std::min(end, pieceFirst(p) + pieceFrames); };
    std::vector<int> repeats(pieces, -1);
    if (!keptPieces.empty())
        pool.forEach(static_cast<int>(pieces), [&](int p) {
            const auto piece = static_cast<std::size_t>(p);
            repeats[piece] = keptPieceLike(batch, pieceFirst(piece), pieceEnd(piece));
        });
    const std::vector<bool> toKeep = piecesToKeep(batch, repeats);
    std::vector<std::vector<ChannelSums>> pieceSums(pieces, std::vector<ChannelSums>(channels));
    // Written apart from pieceSums, which the pieces' tasks replace whole.
    std::vector<std::vector<PieceLoudness>> loudness(pieces, std::vector<PieceLoudness>(channels));
    if (input.sampleRate >= lowestLoudnessRate)
        addLoudnessTasks(batch, repeats, toKeep, loudness, tasks);
    for (std::size_t p = 0; p < pieces; ++p)
        for (std::size_t c = 0; c < channels; ++c)
            tasks.emplace_back([&, p, c] {
                const int channel = static_cast<int>(c);
                pieceSums[p][c] =
                    repeats[p] >= 0
                        ? repeatedPiece(batch, channel, pieceFirst(p), pieceEnd(p),
                                        keptPieces[static_cast<std::size_t>(repeats[p])])
                        : measurePiece(batch, channel, pieceFirst(p), pieceEnd(p));
            });
    pool.forEach(static_cast<int>(tasks.size()), [&](int i) { tasks[static_cast<std::size_t>(i)](); });
    for (std::size_t p = 0; p < pieces; ++p)
        for (std::size_t c = 0; c < channels; ++c) {
            pieceSums[p][c].steps = std::move(loudness[p][c].steps);
            pieceSums[p][c].weightedSquares = std::move(loudness[p][c].squares);
            pieceSums[p][c].repeatShifts = std::move(loudness[p][c].repeatShifts);
            pieceSums[p][c].repeatSteps = std::move(loudness[p][c].repeatSteps);
        }

    for (std::size_t c = 0; c < channels; ++c) {
        std::vector<PeriodPiece> periodPieces;
        for (std::size_t p = 0; p < pieces; ++p) {
            totals[c].add(pieceSums[p][c]);
            periodPieces.push_back(pieceSums[p][c].period);
            addSteps(pieceSums[p][c].steps, static_cast<std::size_t>(pieceFirst(p) / stepLength), weights[c]);
        }
        periods[c].add(channelOf(batch, static_cast<int>(c)), periodPieces, batch.nextStart);
        addSpectrumSums(spectrumSums[c], unitStarts, unitSums, c);
    }
    segments = endSegment;
    keep(batch, toKeep, pieceSums);
}

// The full batch is measured and then starts again with the frames that
// segments and leads still need from it.
void Analyser::State::handOver()
{
    const std::int64_t end = batch.end();
    const std::int64_t nextSegmentStart = segmentsEndingBy(end) * segmentHop;
    const std::int64_t keepFrom =
        std::max(batch.start, segmentOrder > 0 ? std::min(nextSegmentStart, end - leadFrames) : end - leadFrames);
    batch.nextStart = keepFrom;
    process(batch);
    std::copy(batch.samples.begin() + (keepFrom - batch.start) * input.channels,
              batch.samples.begin() + batch.frames * input.channels, batch.samples.begin());
    batch.start = keepFrom;
    batch.first = end;
    batch.frames = end - keepFrom;
}

Analyser::Analyser(const AnalysisInput& input) : state_(std::make_unique<State>(input)) {}

Analyser::~Analyser() = default;

void Analyser::add(const double* interleaved, std::int64_t frames)
{
    for (std::span<double> free = room(frames); !free.empty(); free = room(frames)) {
        std::copy(interleaved, interleaved + free.size(), free.begin());
        const auto count = static_cast<std::int64_t>(free.size()) / state_->input.channels;
        added(count);
        interleaved += free.size();
        frames -= count;
    }
}

std::span<double> Analyser::room(std::int64_t frames)
{
    const State& s = *state_;
    const Batch& batch = s.batch;
    const std::int64_t count = std::clamp<std::int64_t>(
        std::min(s.input.frames, batch.first + s.newFramesPerBatch) - batch.end(), 0, frames);
    return {state_->batch.samples.data() + batch.frames * s.input.channels,
            static_cast<std::size_t>(count * s.input.channels)};
}

void Analyser::added(std::int64_t frames)
{
    State& s = *state_;
    s.batch.frames += frames;
    if (s.batch.end() == s.batch.first + s.newFramesPerBatch)
        s.handOver();
}

void Analyser::State::addSteps(const std::vector<double>& sums, std::size_t firstStep, double weight)
{
    stepEnergies.resize(std::max(stepEnergies.size(), firstStep + sums.size()), 0.0);
    for (std::size_t i = 0; i < sums.size(); ++i)
        stepEnergies[firstStep + i] += weight * sums[i];
}

void Analyser::State::setLoudness(Analysis& analysis) const
{
    analysis.loudnessLufs = std::numeric_limits<double>::quiet_NaN();
    analysis.loudnessRangeLu = std::numeric_limits<double>::quiet_NaN();
    if (input.sampleRate < lowestLoudnessRate) {
        analysis.loudnessNote = "BS.1770 defines no loudness below " + std::to_string(lowestLoudnessRate) + " Hz";
        return;
    }
    // Only whole steps make blocks.
    const std::vector<double> whole(stepEnergies.begin(),
                                    stepEnergies.begin() + static_cast<std::ptrdiff_t>(input.frames / stepLength));
    const LoudnessResult result = gatedLoudness(whole, stepLength);
    analysis.loudnessRangeLu = result.rangeLu;
    if (std::isfinite(result.integratedLufs))
        analysis.loudnessLufs = result.integratedLufs;
    else
        analysis.loudnessNote = "no 400 ms block reaches BS.1770's absolute gate of -70 LUFS";
}

ChannelAnalysis Analyser::State::channelAnalysis(int channel) const
{
    const ChannelSums& sums = totals[static_cast<std::size_t>(channel)];
    const auto n = static_cast<double>(std::max<std::int64_t>(input.frames, 1));
    const double mean = sums.sum / n;
    const double meanSquare = sums.squares / n;
    const double variance = meanSquare - mean * mean;
    const double fourthMoment = sums.fourthPowers / n - 4.0 * mean * sums.cubes / n +
                                6.0 * mean * mean * meanSquare - 3.0 * mean * mean * mean * mean;

    ChannelAnalysis result;
    result.rmsDbfsSquare = meanSquare > 0.0 ? 10.0 * std::log10(meanSquare) : -std::numeric_limits<double>::infinity();
    result.rmsDbfs = result.rmsDbfsSquare + sineReferenceDb;
    result.peakDbfs = decibels(sums.peak);
    result.truePeakDbtp = decibels(sums.truePeak);
    result.crestDb = meanSquare > 0.0 ? result.peakDbfs - result.rmsDbfsSquare : 0.0;
    result.clipped = sums.clipped;
    result.dc = mean;
    result.kurtosis = variance > 0.0 ? fourthMoment / (variance * variance) : 0.0;

    result.colour = "none";
    if (segments > 0) {
        const std::vector<double> density =
            powerDensity(spectrumSums[static_cast<std::size_t>(channel)], segments, window, input.sampleRate);
        const SpectrumFit fit = fitSpectrum(density, input.sampleRate);
        result.slopeDbPerOctave = fit.slopeDbPerOctave;
        result.tones = dominantLines(density, input.sampleRate);
        result.colour = result.tones.empty() ? fit.colour : "tones";
        result.bandLowHz = fit.bandLowHz;
        result.bandHighHz = fit.bandHighHz;
        result.bandLowFound = fit.bandLowFound;
        result.bandHighFound = fit.bandHighFound;
        result.fitLowHz = fit.fitLowHz;
        result.fitHighHz = fit.fitHighHz;
        result.flatWithinDb = fit.flatWithinDb;
        result.lineAtKiloHertzDb = fit.lineAtKiloHertzDb;
        result.thirdOctave = fit.thirdOctave;
    }

    result.periodSamples = periods[static_cast<std::size_t>(channel)].period();
    // Played in a loop, only a stream of whole periods joins its end to its start unchanged.
    result.loopable = result.periodSamples && input.frames % *result.periodSamples == 0;
    return result;
}

std::vector<std::vector<double>> Analyser::State::correlation() const
{
    const std::size_t count = totals.size();
    const auto n = static_cast<double>(std::max<std::int64_t>(input.frames, 1));
    std::vector<std::vector<double>> matrix(count, std::vector<double>(count, 1.0));
    for (std::size_t a = 0; a < count; ++a)
        for (std::size_t b = a + 1; b < count; ++b) {
            const ChannelSums& x = totals[a];
            const ChannelSums& y = totals[b];
            const double meanX = x.sum / n, meanY = y.sum / n;
            const double covariance = x.products[b] / n - meanX * meanY;
            const double spread = std::sqrt((x.squares / n - meanX * meanX) * (y.squares / n - meanY * meanY));
            matrix[a][b] = matrix[b][a] = spread > 0.0 ? covariance / spread : 0.0;
        }
    return matrix;
}

Analysis Analyser::finish()
{
    State& s = *state_;
    Batch& last = s.batch;
    if (last.end() != s.input.frames || s.input.frames == 0)
        throw std::logic_error("an analysis finishes after all its frames, and once");
    if (last.end() > last.first) {
        last.nextStart = last.end();
        s.process(last);
    }
    // Nothing more can be added.
    last.first = last.end();

    Analysis analysis;
    analysis.frames = s.input.frames;
    analysis.sampleRate = s.input.sampleRate;
    analysis.channels = s.input.channels;
    analysis.durationSeconds = static_cast<double>(s.input.frames) / s.input.sampleRate;
    analysis.format = s.input.format;
    analysis.correlation = s.correlation();
    for (int c = 0; c < s.input.channels; ++c)
        analysis.perChannel.push_back(s.channelAnalysis(c));
    s.setLoudness(analysis);
    analysis.verdict = verdictOf(analysis.perChannel.front());
    return analysis;
}

Analysis analyseSamples(const AnalysisInput& input, std::span<const double> interleaved)
{
    AnalysisInput whole = input;
    whole.frames = static_cast<std::int64_t>(interleaved.size()) / std::max(input.channels, 1);
    Analyser analyser(whole);
    analyser.add(interleaved.data(), whole.frames);
    return analyser.finish();
}

} // namespace velorin
