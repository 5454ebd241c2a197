#include "analysis/Analysis.h"

#include "analysis/Period.h"
#include "analysis/Spectrum.h"
#include "noise/WorkerPool.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

namespace velorin {

namespace {

constexpr double sineReferenceDb = 3.010299956639812;
// The buffer holds about this many samples, whatever the channel count, so
// that memory stays put for any stream.
constexpr std::int64_t bufferSamples = std::int64_t{1} << 20;
// True peaks are measured in pieces of this length, each on its own,
// started with enough frames before it to fill the oversampling filter, so
// that every piece gives what one pass over the stream would.
constexpr std::int64_t truePeakPieceFrames = std::int64_t{1} << 16;
constexpr std::int64_t truePeakLeadFrames = 64;
// Segments whose periodograms one task sums; fixed so that the sums are
// added in the same order with any number of threads.
constexpr std::int64_t segmentsPerTask = 4;

struct LoudnessMeter {
    ebur128_state* state;
    explicit LoudnessMeter(const AnalysisInput& input, int mode)
        : state(ebur128_init(static_cast<unsigned>(input.channels), static_cast<unsigned long>(input.sampleRate), mode))
    {
        if (state == nullptr)
            throw std::bad_alloc();
    }
    ~LoudnessMeter() { ebur128_destroy(&state); }
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;
};

// The running sums of one channel that need every sample in order.
struct ChannelSums {
    explicit ChannelSums(std::int64_t frames, int channels) : period(frames), products(static_cast<std::size_t>(channels)) {}

    double sum = 0.0;
    double squares = 0.0;
    double cubes = 0.0;
    double fourthPowers = 0.0;
    double peak = 0.0;
    std::int64_t clipped = 0;
    std::int64_t fullScaleRun = 0;
    double first = 0.0;
    double last = 0.0;
    double stepSquares = 0.0;
    PeriodFinder period;
    // Sums of this channel's samples times each later channel's.
    std::vector<double> products;
    double truePeak = 0.0;
    std::vector<double> spectrumSums;
};

double decibels(double amplitude)
{
    return amplitude > 0.0 ? 20.0 * std::log10(amplitude) : -std::numeric_limits<double>::infinity();
}

int threadsFor(const AnalysisInput& input)
{
    return input.threads > 0 ? input.threads : WorkerPool::suitableThreadCount();
}

} // namespace

struct Analyser::State {
    explicit State(const AnalysisInput& in)
        : input(in),
          pool(threadsFor(in)),
          loudness(in, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_HISTOGRAM),
          segmentOrder(welchSegmentOrder(in.frames)),
          segmentFrames(segmentOrder > 0 ? std::int64_t{1} << segmentOrder : 0),
          window(segmentOrder > 0 ? hannWindow(static_cast<int>(segmentFrames)) : std::vector<double>{})
    {
        if (in.channels < 1 || in.sampleRate < 1 || in.frames < 0)
            throw std::invalid_argument("an analysis needs a channel, a sample rate and a length");
        const std::int64_t hop = std::max<std::int64_t>(segmentFrames / 2, 1);
        capacityFrames = std::max(2 * std::max<std::int64_t>(segmentFrames, truePeakLeadFrames),
                                  bufferSamples / in.channels / hop * hop);
        buffer.resize(static_cast<std::size_t>(capacityFrames * in.channels));
        for (int c = 0; c < in.channels; ++c) {
            channels.emplace_back(in.frames, in.channels);
            channels.back().spectrumSums.assign(static_cast<std::size_t>(segmentFrames / 2 + 1), 0.0);
        }
    }

    const double* frameAt(std::int64_t frame) const
    {
        return buffer.data() + (frame - bufferStart) * input.channels;
    }

    void processBuffer();
    void measureInOrder(int channel, std::int64_t first, std::int64_t end);
    void measureTruePeaks(std::int64_t first, std::int64_t end, std::vector<double>& peaks) const;
    void sumPeriodograms(std::int64_t firstSegment, std::int64_t endSegment, std::vector<double>& sums) const;
    ChannelAnalysis channelAnalysis(int channel) const;
    std::vector<std::vector<double>> correlation() const;

    AnalysisInput input;
    WorkerPool pool;
    LoudnessMeter loudness;
    int segmentOrder;
    std::int64_t segmentFrames;
    std::vector<double> window;
    std::int64_t segments = 0;
    std::int64_t capacityFrames = 0;
    std::vector<double> buffer;
    // Global index of the buffer's first frame, and how many it holds.
    std::int64_t bufferStart = 0;
    std::int64_t bufferFrames = 0;
    // Frames every in-order figure has taken.
    std::int64_t measuredEnd = 0;
    std::vector<ChannelSums> channels;
    bool finished = false;
};

void Analyser::State::measureInOrder(int channel, std::int64_t first, std::int64_t end)
{
    ChannelSums& sums = channels[static_cast<std::size_t>(channel)];
    const int stride = input.channels;
    const double* samples = frameAt(first) + channel;
    const std::int64_t count = end - first;
    double previous = first == 0 && count > 0 ? samples[0] : sums.last;
    if (first == 0 && count > 0)
        sums.first = samples[0];
    for (std::int64_t i = 0; i < count; ++i) {
        const double x = samples[i * stride];
        const double x2 = x * x;
        sums.sum += x;
        sums.squares += x2;
        sums.cubes += x2 * x;
        sums.fourthPowers += x2 * x2;
        sums.peak = std::max(sums.peak, std::abs(x));
        if (std::abs(x) >= input.fullScale) {
            // Only runs count: a single full-scale sample may be a true peak.
            ++sums.fullScaleRun;
            sums.clipped += sums.fullScaleRun == 2 ? 2 : sums.fullScaleRun > 2 ? 1 : 0;
        } else {
            sums.fullScaleRun = 0;
        }
        sums.stepSquares += (x - previous) * (x - previous);
        previous = x;
        for (int other = channel + 1; other < stride; ++other)
            sums.products[static_cast<std::size_t>(other)] += x * samples[i * stride + other - channel];
    }
    sums.last = previous;
    sums.period.add(samples, count, stride);
}

void Analyser::State::measureTruePeaks(std::int64_t first, std::int64_t end, std::vector<double>& peaks) const
{
    const LoudnessMeter meter(input, EBUR128_MODE_TRUE_PEAK);
    const std::int64_t lead = std::min(truePeakLeadFrames, first);
    if (lead > 0)
        ebur128_add_frames_double(meter.state, frameAt(first - lead), static_cast<std::size_t>(lead));
    ebur128_add_frames_double(meter.state, frameAt(first), static_cast<std::size_t>(end - first));
    peaks.resize(static_cast<std::size_t>(input.channels));
    for (int c = 0; c < input.channels; ++c)
        ebur128_prev_true_peak(meter.state, static_cast<unsigned>(c), &peaks[static_cast<std::size_t>(c)]);
}

void Analyser::State::sumPeriodograms(std::int64_t firstSegment, std::int64_t endSegment,
                                      std::vector<double>& sums) const
{
    const std::size_t bins = static_cast<std::size_t>(segmentFrames / 2 + 1);
    sums.assign(bins * static_cast<std::size_t>(input.channels), 0.0);
    PeriodogramWork work(segmentOrder);
    for (std::int64_t segment = firstSegment; segment < endSegment; ++segment)
        for (int c = 0; c < input.channels; ++c)
            work.addSegment(frameAt(segment * segmentFrames / 2), input.channels, c, window,
                            sums.data() + bins * static_cast<std::size_t>(c));
}

void Analyser::State::processBuffer()
{
    const std::int64_t first = measuredEnd;
    const std::int64_t end = bufferStart + bufferFrames;
    const std::int64_t hop = segmentFrames / 2;
    const std::int64_t endSegment =
        segmentOrder > 0 && end >= segmentFrames ? std::max(segments, (end - segmentFrames) / hop + 1) : segments;

    std::vector<std::function<void()>> tasks;
    tasks.emplace_back([&] { ebur128_add_frames_double(loudness.state, frameAt(first), static_cast<std::size_t>(end - first)); });
    for (int c = 0; c < input.channels; ++c)
        tasks.emplace_back([this, c, first, end] { measureInOrder(c, first, end); });
    const std::int64_t pieces = (end - first + truePeakPieceFrames - 1) / truePeakPieceFrames;
    std::vector<std::vector<double>> peaks(static_cast<std::size_t>(pieces));
    for (std::int64_t p = 0; p < pieces; ++p)
        tasks.emplace_back([&, p] {
            const std::int64_t pieceFirst = first + p * truePeakPieceFrames;
            measureTruePeaks(pieceFirst, std::min(end, pieceFirst + truePeakPieceFrames), peaks[static_cast<std::size_t>(p)]);
        });
    std::vector<std::int64_t> groupStarts;
    for (std::int64_t s = segments; s < endSegment; s = (s / segmentsPerTask + 1) * segmentsPerTask)
        groupStarts.push_back(s);
    std::vector<std::vector<double>> groupSums(groupStarts.size());
    for (std::size_t g = 0; g < groupStarts.size(); ++g)
        tasks.emplace_back([&, g] {
            const std::int64_t groupEnd = std::min(endSegment, (groupStarts[g] / segmentsPerTask + 1) * segmentsPerTask);
            sumPeriodograms(groupStarts[g], groupEnd, groupSums[g]);
        });
    pool.forEach(static_cast<int>(tasks.size()), [&](int i) { tasks[static_cast<std::size_t>(i)](); });

    const std::size_t bins = static_cast<std::size_t>(segmentFrames / 2 + 1);
    for (int c = 0; c < input.channels; ++c) {
        ChannelSums& sums = channels[static_cast<std::size_t>(c)];
        for (const auto& piece : peaks)
            sums.truePeak = std::max(sums.truePeak, piece[static_cast<std::size_t>(c)]);
        for (const auto& group : groupSums)
            for (std::size_t k = 0; k < bins; ++k)
                sums.spectrumSums[k] += group[bins * static_cast<std::size_t>(c) + k];
    }
    segments = endSegment;
    measuredEnd = end;

    // Keep what the next segment and the next true-peak lead need.
    const std::int64_t keepFrom = std::max(bufferStart, std::min(segments * hop, end - truePeakLeadFrames));
    std::copy(buffer.begin() + (keepFrom - bufferStart) * input.channels, buffer.begin() + bufferFrames * input.channels,
              buffer.begin());
    bufferFrames = end - keepFrom;
    bufferStart = keepFrom;
}

Analyser::Analyser(const AnalysisInput& input) : state_(std::make_unique<State>(input)) {}

Analyser::~Analyser() = default;

void Analyser::add(const double* interleaved, std::int64_t frames)
{
    State& s = *state_;
    frames = std::min(frames, s.input.frames - (s.bufferStart + s.bufferFrames));
    while (frames > 0) {
        const std::int64_t room = std::min(frames, s.capacityFrames - s.bufferFrames);
        std::copy(interleaved, interleaved + room * s.input.channels, s.buffer.begin() + s.bufferFrames * s.input.channels);
        s.bufferFrames += room;
        interleaved += room * s.input.channels;
        frames -= room;
        if (s.bufferFrames == s.capacityFrames)
            s.processBuffer();
    }
}

ChannelAnalysis Analyser::State::channelAnalysis(int channel) const
{
    const ChannelSums& sums = channels[static_cast<std::size_t>(channel)];
    const auto n = static_cast<double>(std::max<std::int64_t>(input.frames, 1));
    const double mean = sums.sum / n;
    const double meanSquare = sums.squares / n;
    const double variance = meanSquare - mean * mean;
    const double fourthMoment = sums.fourthPowers / n - 4.0 * mean * sums.cubes / n +
                                6.0 * mean * mean * meanSquare - 3.0 * mean * mean * mean * mean;

    ChannelAnalysis result;
    const double rmsDb = 10.0 * std::log10(meanSquare);
    result.rmsDbfsSquare = meanSquare > 0.0 ? rmsDb : -std::numeric_limits<double>::infinity();
    result.rmsDbfs = result.rmsDbfsSquare + sineReferenceDb;
    result.peakDbfs = decibels(sums.peak);
    result.truePeakDbtp = decibels(sums.truePeak);
    result.crestDb = meanSquare > 0.0 ? result.peakDbfs - result.rmsDbfsSquare : 0.0;
    result.clipped = sums.clipped;
    result.dc = mean;
    result.kurtosis = variance > 0.0 ? fourthMoment / (variance * variance) : 0.0;

    if (segments > 0) {
        const SpectrumFit fit = fitSpectrum(powerDensity(sums.spectrumSums, segments, window, input.sampleRate), input.sampleRate);
        result.slopeDbPerOctave = fit.slopeDbPerOctave;
        result.colour = fit.colour;
        result.bandLowHz = fit.bandLowHz;
        result.bandHighHz = fit.bandHighHz;
        result.fitLowHz = fit.fitLowHz;
        result.fitHighHz = fit.fitHighHz;
        result.flatWithinDb = fit.flatWithinDb;
        result.lineAtKiloHertzDb = fit.lineAtKiloHertzDb;
        result.thirdOctave = fit.thirdOctave;
    } else {
        result.colour = "none";
    }

    result.periodSamples = sums.period.period();
    // A repeating stream loops when it holds whole periods; any other when
    // the step from its end to its start is no larger than its usual steps.
    const double joinStep = sums.first - sums.last;
    const double typicalStepSquare = sums.stepSquares / std::max(n - 1.0, 1.0);
    result.loopable = result.periodSamples ? input.frames % *result.periodSamples == 0
                                           : joinStep * joinStep <= 9.0 * typicalStepSquare;
    return result;
}

std::vector<std::vector<double>> Analyser::State::correlation() const
{
    const int count = input.channels;
    const auto n = static_cast<double>(std::max<std::int64_t>(input.frames, 1));
    std::vector<std::vector<double>> matrix(static_cast<std::size_t>(count), std::vector<double>(static_cast<std::size_t>(count), 1.0));
    for (int a = 0; a < count; ++a)
        for (int b = a + 1; b < count; ++b) {
            const ChannelSums& x = channels[static_cast<std::size_t>(a)];
            const ChannelSums& y = channels[static_cast<std::size_t>(b)];
            const double meanX = x.sum / n, meanY = y.sum / n;
            const double covariance = x.products[static_cast<std::size_t>(b)] / n - meanX * meanY;
            const double spread = std::sqrt((x.squares / n - meanX * meanX) * (y.squares / n - meanY * meanY));
            const double r = spread > 0.0 ? covariance / spread : 0.0;
            matrix[static_cast<std::size_t>(a)][static_cast<std::size_t>(b)] = r;
            matrix[static_cast<std::size_t>(b)][static_cast<std::size_t>(a)] = r;
        }
    return matrix;
}

Analysis Analyser::finish()
{
    State& s = *state_;
    if (s.finished)
        throw std::logic_error("an analysis finishes once");
    if (s.bufferStart + s.bufferFrames != s.input.frames)
        throw std::logic_error("an analysis finishes after all its frames");
    s.finished = true;
    if (s.bufferStart + s.bufferFrames > s.measuredEnd)
        s.processBuffer();

    Analysis analysis;
    analysis.frames = s.input.frames;
    analysis.sampleRate = s.input.sampleRate;
    analysis.channels = s.input.channels;
    analysis.durationSeconds = static_cast<double>(s.input.frames) / s.input.sampleRate;
    analysis.format = s.input.format;
    if (ebur128_loudness_global(s.loudness.state, &analysis.loudnessLufs) != EBUR128_SUCCESS)
        analysis.loudnessLufs = -std::numeric_limits<double>::infinity();
    if (ebur128_loudness_range(s.loudness.state, &analysis.loudnessRangeLu) != EBUR128_SUCCESS)
        analysis.loudnessRangeLu = 0.0;
    analysis.correlation = s.correlation();
    for (int c = 0; c < s.input.channels; ++c)
        analysis.perChannel.push_back(s.channelAnalysis(c));
    analysis.verdict = verdictOf(analysis.perChannel.front());
    return analysis;
}

Analysis analyseSamples(const AnalysisInput& input, const std::vector<double>& interleaved)
{
    AnalysisInput whole = input;
    whole.frames = static_cast<std::int64_t>(interleaved.size()) / std::max(input.channels, 1);
    Analyser analyser(whole);
    analyser.add(interleaved.data(), whole.frames);
    return analyser.finish();
}

} // namespace velorin
