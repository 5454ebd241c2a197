#include "analysis/Analysis.h"

#include "analysis/Period.h"
#include "analysis/Spectrum.h"
#include "analysis/TruePeak.h"
#include "noise/UsableCpus.h"
#include "noise/WorkerPool.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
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
// Kept from one batch for the next: the steps, runs and true peaks of a
// piece look back at the frames before it.
constexpr std::int64_t leadFrames = truePeakHistory;
// Segments whose periodograms one task sums.
constexpr std::int64_t segmentsPerTask = 2;

// What one channel's samples add up to, over a piece or the whole stream.
struct ChannelSums {
    double sum = 0.0;
    double squares = 0.0;
    double cubes = 0.0;
    double fourthPowers = 0.0;
    double stepSquares = 0.0;
    double peak = 0.0;
    double truePeak = 0.0;
    std::int64_t clipped = 0;
    // Sums of this channel's samples times each channel's.
    std::vector<double> products;
    std::vector<BlockHash> blocks;

    void add(const ChannelSums& piece)
    {
        sum += piece.sum;
        squares += piece.squares;
        cubes += piece.cubes;
        fourthPowers += piece.fourthPowers;
        stepSquares += piece.stepSquares;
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

// Pieces are many and independent, so every CPU the process may use pays,
// but for the one the caller reads and decodes the next batch on.
int threadsFor(const AnalysisInput& input)
{
    return input.threads > 0 ? input.threads : std::max(1, usableCpuCount() - 1);
}

struct PieceFigures {
    std::vector<ChannelSums> channels;
};

// Frames of the stream from `start` on, of which those from `first` on are
// new; the ones before are kept for the segments and leads that reach back.
struct Batch {
    std::vector<double> samples;
    std::int64_t start = 0;
    std::int64_t first = 0;
    std::int64_t frames = 0;
    std::int64_t end() const { return start + frames; }
};

} // namespace

struct Analyser::State {
    explicit State(const AnalysisInput& in)
        : input(checked(in)),
          pool(threadsFor(in)),
          segmentOrder(welchSegmentOrder(in.frames)),
          segmentFrames(segmentOrder > 0 ? std::int64_t{1} << segmentOrder : 0),
          window(segmentOrder > 0 ? hannWindow(static_cast<int>(segmentFrames)) : std::vector<double>{}),
          sines(segmentOrder > 0 ? segmentSineTable(segmentOrder) : std::vector<double>{}),
          newFramesPerBatch(std::max<std::int64_t>(1, batchSamples / in.channels / pieceFrames) * pieceFrames),
          totals(static_cast<std::size_t>(in.channels)),
          spectrumSums(static_cast<std::size_t>(in.channels),
                       std::vector<double>(static_cast<std::size_t>(segmentFrames / 2 + 1), 0.0))
    {
        for (int c = 0; c < in.channels; ++c)
            periods.emplace_back(in.frames);
        const std::int64_t capacity = newFramesPerBatch + std::max(segmentFrames, leadFrames);
        for (Batch& batch : batches)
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
    std::int64_t segmentsEndingBy(std::int64_t end) const
    {
        return segmentOrder > 0 && end >= segmentFrames ? (end - segmentFrames) / (segmentFrames / 2) + 1 : 0;
    }

    void handOver();
    void process(const Batch& batch);
    PieceFigures measurePiece(const Batch& batch, std::int64_t first, std::int64_t end) const;
    std::vector<double> sumPeriodograms(const Batch& batch, std::int64_t firstSegment, std::int64_t endSegment) const;
    ChannelAnalysis channelAnalysis(int channel) const;
    std::vector<std::vector<double>> correlation() const;

    AnalysisInput input;
    WorkerPool pool;
    int segmentOrder;
    std::int64_t segmentFrames;
    std::vector<double> window;
    std::vector<double> sines;
    std::int64_t newFramesPerBatch;

    // One batch fills while the other is measured.
    Batch batches[2];
    int filling = 0;
    std::optional<BackgroundTask> measuring;

    // Waits for the batch being measured; rethrows what its measuring threw.
    void finishMeasuring()
    {
        if (measuring) {
            measuring->wait();
            measuring.reset();
        }
    }

    // Touched only by the batch being measured.
    std::int64_t segments = 0;
    std::vector<ChannelSums> totals;
    std::vector<PeriodFinder> periods;
    std::vector<std::vector<double>> spectrumSums;
    std::vector<double> firstFrame;
    std::vector<double> lastFrame;
};

PieceFigures Analyser::State::measurePiece(const Batch& batch, std::int64_t first, std::int64_t end) const
{
    const int stride = input.channels;
    PieceFigures figures;
    std::vector<ChannelSums>& sums = figures.channels;
    sums.resize(static_cast<std::size_t>(stride));
    for (int c = 0; c < stride; ++c) {
        ChannelSums& s = sums[static_cast<std::size_t>(c)];
        s.products.assign(static_cast<std::size_t>(stride), 0.0);
        const double* x = frameAt(batch, first) + c;
        const std::int64_t count = end - first;
        // The steps and runs reach back before the piece, where there is a before.
        double previous = first > 0 ? x[-stride] : x[0];
        const auto atFullScale = [&](std::int64_t i) { return first + i >= 0 && std::abs(x[i * stride]) >= input.fullScale; };
        bool previousAtFull = atFullScale(-1);
        bool twoBackAtFull = atFullScale(-2);
        for (std::int64_t i = 0; i < count; ++i) {
            const double v = x[i * stride];
            const double v2 = v * v;
            s.sum += v;
            s.squares += v2;
            s.cubes += v2 * v;
            s.fourthPowers += v2 * v2;
            s.peak = std::max(s.peak, std::abs(v));
            s.stepSquares += (v - previous) * (v - previous);
            previous = v;
            // Only runs clip: a sample at full scale counts when the one
            // before is too, and the run's first sample with its second.
            const bool atFull = std::abs(v) >= input.fullScale;
            if (atFull && previousAtFull)
                s.clipped += twoBackAtFull ? 1 : 2;
            twoBackAtFull = previousAtFull;
            previousAtFull = atFull;
            for (int other = c + 1; other < stride; ++other)
                s.products[static_cast<std::size_t>(other)] += v * x[i * stride + other - c];
        }
        s.blocks = hashBlocks(x, end - first, stride, periods[static_cast<std::size_t>(c)].prefixFrames());
        s.truePeak = truePeak(x, end - first, stride, static_cast<int>(std::min<std::int64_t>(truePeakHistory, first)));
    }
    return figures;
}

std::vector<double> Analyser::State::sumPeriodograms(const Batch& batch, std::int64_t firstSegment,
                                                     std::int64_t endSegment) const
{
    const std::size_t bins = static_cast<std::size_t>(segmentFrames / 2 + 1);
    std::vector<double> sums(bins * static_cast<std::size_t>(input.channels), 0.0);
    PeriodogramWork work(segmentOrder, sines);
    for (std::int64_t segment = firstSegment; segment < endSegment; ++segment)
        for (int c = 0; c < input.channels; ++c)
            work.addSegment(frameAt(batch, segment * segmentFrames / 2), input.channels, c, window,
                            sums.data() + bins * static_cast<std::size_t>(c));
    return sums;
}

void Analyser::State::process(const Batch& batch)
{
    const std::int64_t first = batch.first;
    const std::int64_t end = batch.end();
    const std::int64_t endSegment = std::max(segments, segmentsEndingBy(end));

    std::vector<std::function<void()>> tasks;
    // The longer tasks first, so that no thread starts one late.
    std::vector<std::int64_t> groupStarts;
    for (std::int64_t s = segments; s < endSegment; s = (s / segmentsPerTask + 1) * segmentsPerTask)
        groupStarts.push_back(s);
    std::vector<std::vector<double>> groupSums(groupStarts.size());
    for (std::size_t g = 0; g < groupStarts.size(); ++g)
        tasks.emplace_back([&, g] {
            const std::int64_t groupEnd = std::min(endSegment, (groupStarts[g] / segmentsPerTask + 1) * segmentsPerTask);
            groupSums[g] = sumPeriodograms(batch, groupStarts[g], groupEnd);
        });
    const std::int64_t pieces = (end - first + pieceFrames - 1) / pieceFrames;
    std::vector<PieceFigures> pieceSums(static_cast<std::size_t>(pieces));
    for (std::int64_t p = 0; p < pieces; ++p)
        tasks.emplace_back([&, p] {
            const std::int64_t pieceFirst = first + p * pieceFrames;
            pieceSums[static_cast<std::size_t>(p)] = measurePiece(batch, pieceFirst, std::min(end, pieceFirst + pieceFrames));
        });
    pool.forEach(static_cast<int>(tasks.size()), [&](int i) { tasks[static_cast<std::size_t>(i)](); });

    const std::size_t bins = static_cast<std::size_t>(segmentFrames / 2 + 1);
    for (std::size_t c = 0; c < totals.size(); ++c) {
        for (const PieceFigures& piece : pieceSums) {
            totals[c].add(piece.channels[c]);
            periods[c].add(piece.channels[c].blocks);
        }
        for (const auto& group : groupSums)
            for (std::size_t k = 0; k < bins; ++k)
                spectrumSums[c][k] += group[bins * c + k];
    }
    if (first == 0)
        firstFrame.assign(frameAt(batch, 0), frameAt(batch, 1));
    lastFrame.assign(frameAt(batch, end - 1), frameAt(batch, end));
    segments = endSegment;
}

// The full batch goes to be measured, and the other starts with the frames
// that segments and leads still need from it.
void Analyser::State::handOver()
{
    Batch& full = batches[filling];
    finishMeasuring();
    Batch& next = batches[1 - filling];
    const std::int64_t nextSegmentStart = segmentsEndingBy(full.end()) * (segmentFrames / 2);
    const std::int64_t lead = leadFrames;
    const std::int64_t keepFrom =
        std::max(full.start, segmentOrder > 0 ? std::min(nextSegmentStart, full.end() - lead) : full.end() - lead);
    std::copy(full.samples.begin() + (keepFrom - full.start) * input.channels,
              full.samples.begin() + full.frames * input.channels, next.samples.begin());
    next.start = keepFrom;
    next.first = full.end();
    next.frames = full.end() - keepFrom;
    measuring.emplace([this, &full] { process(full); });
    filling = 1 - filling;
}

Analyser::Analyser(const AnalysisInput& input) : state_(std::make_unique<State>(input)) {}

Analyser::~Analyser()
{
    // The members the measuring uses are gone once State is.
    state_->measuring.reset();
}

void Analyser::add(const double* interleaved, std::int64_t frames)
{
    State& s = *state_;
    Batch* batch = &s.batches[s.filling];
    frames = std::min(frames, s.input.frames - batch->end());
    while (frames > 0) {
        const std::int64_t room = std::min(frames, batch->first + s.newFramesPerBatch - batch->end());
        std::copy(interleaved, interleaved + room * s.input.channels,
                  batch->samples.begin() + batch->frames * s.input.channels);
        batch->frames += room;
        interleaved += room * s.input.channels;
        frames -= room;
        if (batch->end() == batch->first + s.newFramesPerBatch) {
            s.handOver();
            batch = &s.batches[s.filling];
        }
    }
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
        const SpectrumFit fit = fitSpectrum(
            powerDensity(spectrumSums[static_cast<std::size_t>(channel)], segments, window, input.sampleRate),
            input.sampleRate);
        result.slopeDbPerOctave = fit.slopeDbPerOctave;
        result.colour = fit.colour;
        result.bandLowHz = fit.bandLowHz;
        result.bandHighHz = fit.bandHighHz;
        result.fitLowHz = fit.fitLowHz;
        result.fitHighHz = fit.fitHighHz;
        result.flatWithinDb = fit.flatWithinDb;
        result.lineAtKiloHertzDb = fit.lineAtKiloHertzDb;
        result.thirdOctave = fit.thirdOctave;
    }

    result.periodSamples = periods[static_cast<std::size_t>(channel)].period();
    // A repeating stream loops when it holds whole periods; any other when
    // the step from its end to its start is no larger than its usual steps.
    const double joinStep = firstFrame[static_cast<std::size_t>(channel)] - lastFrame[static_cast<std::size_t>(channel)];
    const double typicalStepSquare = sums.stepSquares / std::max(n - 1.0, 1.0);
    result.loopable = result.periodSamples ? input.frames % *result.periodSamples == 0
                                           : joinStep * joinStep <= 9.0 * typicalStepSquare;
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
    Batch& last = s.batches[s.filling];
    if (last.end() != s.input.frames || s.input.frames == 0)
        throw std::logic_error("an analysis finishes after all its frames, and once");
    s.finishMeasuring();
    if (last.end() > last.first)
        s.process(last);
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
    analysis.verdict = verdictOf(analysis.perChannel.front());
    return analysis;
}

void addLoudness(Analysis& analysis, const FrameReader& read)
{
    const std::optional<LoudnessFigures> figures =
        measureLoudness(analysis.channels, analysis.sampleRate, analysis.frames, read,
                        loudnessSegmentsFor(analysis.channels, analysis.sampleRate, analysis.frames));
    const double none = -std::numeric_limits<double>::infinity();
    analysis.loudnessLufs = figures ? figures->integratedLufs : none;
    analysis.loudnessRangeLu = figures ? figures->rangeLu : 0.0;
}

Analysis analyseSamples(const AnalysisInput& input, const std::vector<double>& interleaved)
{
    AnalysisInput whole = input;
    whole.frames = static_cast<std::int64_t>(interleaved.size()) / std::max(input.channels, 1);
    Analyser analyser(whole);
    analyser.add(interleaved.data(), whole.frames);
    Analysis analysis = analyser.finish();
    const auto channels = static_cast<std::size_t>(whole.channels);
    const FrameReader read = [&](std::int64_t first, std::int64_t count, double* out) {
        std::copy_n(interleaved.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(first) * channels),
                    static_cast<std::size_t>(count) * channels, out);
        return true;
    };
    addLoudness(analysis, read);
    return analysis;
}

} // namespace velorin
