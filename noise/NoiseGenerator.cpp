#include "noise/NoiseGenerator.h"

#include "noise/ChannelMixing.h"
#include "noise/CrestFactor.h"
#include "noise/Loudness.h"
#include "noise/SampleCoding.h"
#include "noise/SpectralShaping.h"
#include "noise/WorkerPool.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <utility>

namespace velorin {

namespace {

// Rounds of Gram fixing and magnitude restoring for exact magnitudes; each
// round moves the correlations closer, and they are close enough long
// before the last.
constexpr int exactMixRounds = 60;
constexpr double exactMixTolerance = 1e-3;
// The same for a lowered crest factor, which each round raises a little.
constexpr int crestMixRounds = 30;
constexpr double crestMixTolerance = 2e-4;
// The quantised RMS may move from the asked level by rounding; a level
// further off than this is corrected.
constexpr double levelToleranceDb = 0.001;
constexpr int levelCorrections = 4;
// Looks at the loudness before a target is given up as not reached: near
// the gate or with saturation each correction takes less than asked.
constexpr int mostLoudnessLooks = 8;
// How far a period below the loudness gate is raised at a time, and how
// often: from the quietest target, past what any colour's K-weighting takes.
constexpr double belowGateRiseDb = 30.0;
constexpr int mostBelowGateRises = 4;
// Frames a thread interleaves at a time.
constexpr long long interleaveStretch = 1 << 16;


struct Channels {
    int order = 0;
    std::vector<BlockBuffer<double>> data;
    std::optional<double> unloweredCrestDb;

    long long length() const { return 1LL << order; }
    std::vector<double*> pointers()
    {
        std::vector<double*> p;
        for (auto& c : data)
            p.push_back(c.data());
        return p;
    }
};

RandomState channelStart(RandomState start, const NoiseSettings& s, int order, int channel)
{
    return randomStateAfter(start, drawsPerChannel(s.magnitudes, order) * static_cast<std::uint64_t>(channel));
}

// In the packed spectrum bins 1 … N/2 − 1 stand for two bins of the full
// spectrum each, DC and Nyquist for one.
double parsevalWeight(long long element, long long nyquistBin)
{
    const long long bin = element / 2;
    return bin == 0 || bin == nyquistBin ? 1.0 : 2.0;
}

void mixExactChannels(Channels& c, const std::vector<double>& weights, double correlation, WorkerPool& pool)
{
    const long long elements = c.length() + 2;
    const long long nyquistBin = c.length() / 2;
    for (int round = 0; round < exactMixRounds; ++round) {
        const Matrix gram = gramMatrix(c.pointers(), elements, parsevalWeight, nyquistBin, pool);
        if (correlationError(gram, correlation) < exactMixTolerance)
            break;
        mixToGram(c.pointers(), elements, gram, targetGram(gram, correlation), pool);
        pool.forEach(static_cast<int>(c.data.size()), [&](int ch) {
            restoreMagnitudes(c.data[static_cast<std::size_t>(ch)].data(), c.order, weights, pool);
        });
    }
}

void mixTimeChannels(Channels& c, double correlation, WorkerPool& pool)
{
    const Matrix gram = gramMatrix(c.pointers(), c.length(), nullptr, 0, pool);
    mixToGram(c.pointers(), c.length(), gram, targetGram(gram, correlation), pool);
}

// Lowering each channel's crest factor moves their correlation a little,
// so mixing and lowering alternate until it holds; each lowering ends on
// the magnitudes the channels had at first, so exact magnitudes stay exact.
void lowerCrest(Channels& c, const NoiseSettings& s, WorkerPool& pool)
{
    // One table for every round's transforms.
    const BlockBuffer<double> table = sineTable(c.order, pool);
    if (s.channels == 1) {
        const CrestLowering crest = lowerCrestFactor(c.data, c.order, *s.crestDb, table.data(), pool);
        if (!crest.lowered)
            c.unloweredCrestDb = crest.ownCrestDb;
        return;
    }
    const ChannelMagnitudes magnitudes = binMagnitudesOf(c.data, c.order, table.data(), pool);
    const CrestLowering crest = lowerCrestFactor(c.data, c.order, *s.crestDb, magnitudes, table.data(), pool);
    if (!crest.lowered) {
        c.unloweredCrestDb = crest.ownCrestDb;
        return;
    }
    for (int round = 0; round < crestMixRounds; ++round) {
        const Matrix gram = gramMatrix(c.pointers(), c.length(), nullptr, 0, pool);
        if (correlationError(gram, s.correlation) < crestMixTolerance)
            return;
        mixToGram(c.pointers(), c.length(), gram, targetGram(gram, s.correlation), pool);
        lowerCrestFactor(c.data, c.order, *s.crestDb, magnitudes, table.data(), pool);
    }
}

// Channels are made side by side: one channel's passes alone leave most
// cores of a large machine idle, and each channel's data is its own.
Channels synthesiseChannels(const NoiseSettings& s, RandomState start, WorkerPool& pool, const CancelCheck& cancel)
{
    Channels c;
    c.order = periodOrderOf(s);
    const std::vector<double> weights = binWeights(s, c.order, cancel);
    c.data.resize(static_cast<std::size_t>(s.channels));
    // One table for all the channels and transforms; a single channel of
    // white noise makes its own beside the noise instead.
    const bool tableShared = s.channels > 1 || s.magnitudes == Magnitudes::exact;
    const BlockBuffer<double> table = tableShared ? sineTable(c.order, pool) : BlockBuffer<double>{};
    pool.forEach(s.channels, [&](int ch) {
        const RandomState from = channelStart(start, s, c.order, ch);
        c.data[static_cast<std::size_t>(ch)] =
            s.magnitudes == Magnitudes::exact
                ? exactMagnitudeSpectrum(c.order, from, weights, pool)
                : shapedWhiteNoise(c.order, from, weights, pool, tableShared ? table.data() : nullptr);
    });
    if (s.magnitudes == Magnitudes::exact) {
        if (s.channels > 1)
            mixExactChannels(c, weights, s.correlation, pool);
        pool.forEach(s.channels, [&](int ch) {
            inverseRealTransform(c.data[static_cast<std::size_t>(ch)].data(), c.order, table.data(), pool);
        });
    } else if (s.channels > 1) {
        mixTimeChannels(c, s.correlation, pool);
    }
    if (s.crestDb)
        lowerCrest(c, s, pool);
    return c;
}

// Each channel's sum runs in order on one thread and the channels are added
// in order, so the level comes out the same for any number of threads.
double meanSquare(const Channels& c, WorkerPool& pool)
{
    std::vector<double> sums(c.data.size());
    pool.forEach(static_cast<int>(c.data.size()), [&](int ch) {
        const BlockBuffer<double>& channel = c.data[static_cast<std::size_t>(ch)];
        double sum = 0.0;
        for (long long k = 0; k < c.length(); ++k)
            sum += channel[k] * channel[k];
        sums[static_cast<std::size_t>(ch)] = sum;
    });
    double total = 0.0;
    for (const double sum : sums)
        total += sum;
    return total / static_cast<double>(c.length() * static_cast<long long>(c.data.size()));
}

double largestMagnitude(const Channels& c, WorkerPool& pool)
{
    const auto count = static_cast<int>(c.data.size());
    std::vector<double> peaks(c.data.size());
    pool.forEach(count, [&](int ch) {
        const BlockBuffer<double>& channel = c.data[static_cast<std::size_t>(ch)];
        double peak = 0.0;
        for (long long k = 0; k < c.length(); ++k)
            peak = std::max(peak, std::abs(channel[k]));
        peaks[static_cast<std::size_t>(ch)] = peak;
    });
    return *std::max_element(peaks.begin(), peaks.end());
}

// The amplitude of the sine whose RMS the asked level is, as a fraction of
// full scale: 10^(L/20), or √2 times that for a full-scale square.
double sineAmplitude(const NoiseSettings& s)
{
    const double a = std::pow(10.0, s.levelDb / 20.0);
    return s.levelReference == LevelReference::square ? a * std::sqrt(2.0) : a;
}

// The gain from the signal to the format's steps.
double levelGain(const NoiseSettings& s, const Channels& c, WorkerPool& pool)
{
    const double fullScale = formatFullScale(s.format);
    if (s.levelTarget == LevelTarget::peak) {
        const double peak = std::min(fullScale * std::pow(10.0, s.levelDb / 20.0), largestCode(s.format));
        return peak / largestMagnitude(c, pool);
    }
    // fullScale · a / √(2 · mean square): a sine of amplitude a has the
    // block's RMS.
    const double meanSquareTimesTwo = 2.0 * meanSquare(c, pool);
    const double peakOfEquivalentSine = std::sqrt(meanSquareTimesTwo);
    return fullScale * sineAmplitude(s) / peakOfEquivalentSine;
}

// Frames are interleaved a stretch at a time on every thread, and each
// stretch of the channels is given back to the system once copied, so that
// the channels and the interleaved period together take little more memory
// than either.
NoisePeriod interleave(const NoiseSettings& s, Channels& c, double gain, WorkerPool& pool)
{
    NoisePeriod p;
    p.sampleRate = s.sampleRate;
    p.channels = s.channels;
    p.format = s.format;
    p.frames = c.length();
    const double toFullScale = 1.0 / formatFullScale(s.format);
    p.samples.resize(static_cast<std::size_t>(p.frames * p.channels));
    const int channels = p.channels;
    const long long stretches = (p.frames + interleaveStretch - 1) / interleaveStretch;
    pool.forEach(static_cast<int>(stretches), [&](int stretch) {
        const long long first = stretch * interleaveStretch;
        const long long end = std::min<long long>(p.frames, first + interleaveStretch);
        for (int ch = 0; ch < channels; ++ch) {
            BlockBuffer<double>& from = c.data[static_cast<std::size_t>(ch)];
            for (long long k = first; k < end; ++k)
                p.samples[static_cast<std::size_t>(k * channels + ch)] = gain * from[k] * toFullScale;
            releaseMemory(from.data() + first, from.data() + end);
        }
    });
    c.data.clear();
    return p;
}

void scaleSamples(NoisePeriod& p, double factor, WorkerPool& pool)
{
    pool.forRanges(static_cast<int>(p.samples.size()), [&](int first, int end) {
        for (int i = first; i < end; ++i)
            p.samples[static_cast<std::size_t>(i)] *= factor;
    });
}

// Before saturation: clipping must not raise the gain.
double rmsOf(const CodeStatistics& stats, const NoisePeriod& p)
{
    return std::sqrt(stats.unsaturatedSumOfSquares() / static_cast<double>(p.samples.size()));
}

// Rescales the samples until the truncated RMS is the asked one: at low
// levels truncation moves it by more than the level's precision. Takes the
// statistics of the samples as they come and returns those of the samples
// as they are left.
CodeStatistics correctQuantisedLevel(const NoiseSettings& s, NoisePeriod& p, CodeStatistics stats, WorkerPool& pool)
{
    const double target = formatFullScale(s.format) * sineAmplitude(s) / std::sqrt(2.0);
    for (int round = 0; round < levelCorrections; ++round) {
        const double measured = rmsOf(stats, p);
        if (measured <= 0.0 || std::abs(20.0 * std::log10(measured / target)) <= levelToleranceDb)
            return stats;
        scaleSamples(p, target / measured, pool);
        stats = codeStatistics(p, pool);
    }
    return stats;
}

ChannelFigures figuresOf(const CodeStatistics::Channel& c, std::int64_t count, double fullScale, bool dithered)
{
    const auto db = [](double ratio) { return 20.0 * std::log10(ratio); };
    const auto rmsDbfs = [&](double sumOfSquares) {
        return db(std::sqrt(sumOfSquares / static_cast<double>(count)) * std::sqrt(2.0) / fullScale);
    };
    const double rms = std::sqrt(c.sumOfSquares / static_cast<double>(count));
    ChannelFigures figures{rmsDbfs(c.sumOfSquares), db(c.peak / fullScale), db(c.peak / rms), {}, {}};
    if (dithered) {
        figures.noiseRmsDbfs = rmsDbfs(c.noiseSumOfSquares);
        figures.ditherRmsDbfs = rmsDbfs(c.errorSumOfSquares);
    }
    return figures;
}

std::vector<ChannelFigures> figuresOf(const CodeStatistics& stats, const NoisePeriod& p)
{
    std::vector<ChannelFigures> figures;
    for (const CodeStatistics::Channel& c : stats.channels)
        figures.push_back(figuresOf(c, p.frames, formatFullScale(p.format), !p.dither.empty()));
    return figures;
}

struct MatchedLoudness {
    // The loudness of the period as it is left, as the last look measured
    // it; none where BS.1770 gives none (more than eight channels, a rate
    // below 4000 Hz).
    std::optional<double> lufs;
    CodeStatistics stats;
    bool reached = true;
};

// A look at the loudness, and the statistics of the samples taken on the
// threads it leaves (it keeps one busy for each channel) for when it is the
// last look.
MatchedLoudness lookWithStatistics(const NoisePeriod& p, WorkerPool& pool, const CancelCheck& cancel)
{
    MatchedLoudness look;
    BackgroundTask counting([&] {
        WorkerPool leftOver(std::max(1, pool.threadCount() - p.channels), cancel);
        look.stats = codeStatistics(p, leftOver);
    });
    look.lufs = loopedLoudness(p, cancel);
    counting.wait();
    return look;
}

// Loudness is a level in dB like any other, so a gain of the difference
// moves it there; a second look, usually the last, takes up what
// quantisation moved. A period whose every block lies below the absolute
// gate has no loudness to move from: a quiet target starts from an RMS level
// whose K-weighted blocks may all fall below -70 LUFS (far below for brown
// noise), so it is raised until some pass; the values are not yet
// quantised, so nothing is lost on the way.
MatchedLoudness matchLoudness(const NoiseSettings& s, NoisePeriod& p, WorkerPool& pool, const CancelCheck& cancel)
{
    bool likelyLast = false;
    for (int looks = 1, rises = 0;; ++looks) {
        MatchedLoudness look = likelyLast ? lookWithStatistics(p, pool, cancel)
                                          : MatchedLoudness{loopedLoudness(p, cancel), {}};
        const bool belowGate = look.lufs && std::isinf(*look.lufs);
        const bool done = !look.lufs || (!belowGate && std::abs(*look.lufs - s.levelDb) <= levelToleranceDb);
        if (done || looks == mostLoudnessLooks || (belowGate && rises == mostBelowGateRises)) {
            if (!likelyLast)
                look.stats = codeStatistics(p, pool);
            look.reached = done;
            return look;
        }
        rises += belowGate ? 1 : 0;
        likelyLast = !belowGate;
        scaleSamples(p, std::pow(10.0, (belowGate ? belowGateRiseDb : s.levelDb - *look.lufs) / 20.0), pool);
    }
}

// The samples levelled as the settings ask, their statistics, and whether
// the level is too quiet for the format: most samples, made at the asked
// gain and truncated, would be 0; the level is then left as made.
struct Levelled {
    CodeStatistics stats;
    bool tooQuiet = false;
    std::optional<double> loopedLufs;
    bool loudnessUnreached = false;
};

// The level set on the quantised samples: the loudness matched, an RMS
// without dither corrected for truncation. With dither the level is the
// noise's own, the dither added on top.
Levelled setQuantisedLevel(const NoiseSettings& s, NoisePeriod& p, WorkerPool& pool, const CancelCheck& cancel)
{
    Levelled levelled;
    if (s.levelTarget == LevelTarget::loudness) {
        MatchedLoudness matched = matchLoudness(s, p, pool, cancel);
        levelled.loopedLufs = matched.lufs;
        levelled.loudnessUnreached = !matched.reached;
        levelled.stats = std::move(matched.stats);
    } else {
        levelled.stats = codeStatistics(p, pool);
    }
    levelled.tooQuiet = 2 * levelled.stats.belowOneStep() > static_cast<std::int64_t>(p.samples.size());
    if (!levelled.tooQuiet && s.levelTarget == LevelTarget::rms && s.dither == Dither::none)
        levelled.stats = correctQuantisedLevel(s, p, std::move(levelled.stats), pool);
    return levelled;
}

constexpr double cutStepDb = 0.01;
constexpr int mostCutSteps = 200;

// The smallest cut in steps of 0.01 dB at which the samples, made again at
// the lowered level, stay in range. For a level in dBFS the excess of the
// loudest sample is where it lies, give or take the rounding of the lowered
// level. A loudness held back by saturation was raised past that, so the
// excess only bounds the cut from above: where a step less writes too, the
// cut is bisected below it.
double smallestCutWithoutClipping(const NoiseSettings& s, const NoisePeriod& p, double excessDb, WorkerPool& pool,
                                  const CancelCheck& cancel)
{
    const auto writes = [&](long long steps) {
        const double cut = static_cast<double>(steps) * cutStepDb;
        NoiseSettings lowered = s;
        lowered.levelDb -= cut;
        NoisePeriod trial = p;
        scaleSamples(trial, std::pow(10.0, -cut / 20.0), pool);
        return setQuantisedLevel(lowered, trial, pool, cancel).stats.clipping.samples == 0;
    };
    auto steps = static_cast<long long>(std::max(0.0, std::floor(excessDb / cutStepDb) - 1.0));
    for (int tried = 0; tried < mostCutSteps && !writes(steps); ++tried)
        ++steps;
    if (s.levelTarget == LevelTarget::loudness && steps > 0 && writes(steps - 1)) {
        // The samples as they are, no cut, clip.
        --steps;
        for (long long clips = 0; steps - clips > 1;) {
            const long long middle = (clips + steps) / 2;
            (writes(middle) ? steps : clips) = middle;
        }
    }
    return static_cast<double>(steps) * cutStepDb;
}

// How much louder the level must be for at most half the samples to be
// below one step: the median magnitude brought to one step, rounded up.
double riseToCarry(const NoisePeriod& p)
{
    std::vector<double> magnitudes(p.samples.size());
    const double fullScale = formatFullScale(p.format);
    std::transform(p.samples.begin(), p.samples.end(), magnitudes.begin(),
                   [fullScale](double v) { return std::abs(v) * fullScale; });
    const auto middle = magnitudes.begin() + static_cast<std::ptrdiff_t>(magnitudes.size() / 2);
    std::nth_element(magnitudes.begin(), middle, magnitudes.end());
    return std::ceil(-20.0 * std::log10(*middle) / cutStepDb) * cutStepDb;
}

} // namespace

PeriodFigures measurePeriod(const NoisePeriod& p)
{
    WorkerPool pool(WorkerPool::suitableThreadCount(static_cast<std::int64_t>(p.samples.size())));
    const CodeStatistics stats = codeStatistics(p, pool);
    PeriodFigures figures;
    figures.channels = figuresOf(stats, p);
    figures.clippedSamples = stats.clipping.samples;
    figures.clipExcessDb = stats.clipping.excessDb;
    return figures;
}

namespace {

// Near the gate the blocks that pass change with the level.
constexpr double nearGateLufs = -60.0;

std::string loudnessProblem(double targetLufs, const PeriodFigures& figures)
{
    char text[300];
    const double reached = figures.loopedLufs.value_or(-std::numeric_limits<double>::infinity());
    if (figures.clippedSamples > 0 && std::isfinite(reached))
        std::snprintf(text, sizeof text,
                      "%.2f LUFS cannot be set: saturation at full scale holds the loudness back at %.3f LUFS",
                      targetLufs, reached);
    else if (targetLufs < nearGateLufs)
        std::snprintf(text, sizeof text,
                      "%.2f LUFS cannot be set: this near BS.1770's absolute gate of -70 LUFS the period's quieter "
                      "400 ms blocks fall below it, and the loudness of the rest does not settle; ask for a louder "
                      "level",
                      targetLufs);
    else
        std::snprintf(text, sizeof text, "%.2f LUFS cannot be set: the period's loudness does not settle (%.3f LUFS)",
                      targetLufs, reached);
    return text;
}

} // namespace

std::string periodProblem(const NoiseSettings& s, const PeriodResult& result)
{
    char text[200];
    switch (result.status) {
    case PeriodStatus::made:
        return {};
    case PeriodStatus::wouldClip:
        std::snprintf(text, sizeof text, "%lld %s would clip; lower the level by at least %.2f dB",
                      static_cast<long long>(result.figures.clippedSamples),
                      result.figures.clippedSamples == 1 ? "sample" : "samples", result.figures.levelCutDb);
        break;
    case PeriodStatus::tooQuiet:
        std::snprintf(text, sizeof text,
                      "the level is too quiet for %d-bit PCM: most samples would be 0; the quietest that works is "
                      "%.2f %s",
                      8 * bytesPerSample(s.format), result.figures.quietestLevelDb,
                      s.levelTarget == LevelTarget::loudness ? "LUFS" : "dBFS");
        break;
    case PeriodStatus::loudnessUnreached:
        return loudnessProblem(s.levelDb, result.figures);
    }
    return text;
}

RandomState seededRandomState(const NoiseSettings& settings)
{
    if (!settings.seed)
        return initialRandomState;
    // SplitMix64 spreads neighbouring seeds over the whole state space.
    std::uint64_t z = *settings.seed + 0x9E3779B97F4A7C15u;
    const auto next = [&z] {
        z += 0x9E3779B97F4A7C15u;
        std::uint64_t r = z;
        r = (r ^ (r >> 30)) * 0xBF58476D1CE4E5B9u;
        r = (r ^ (r >> 27)) * 0x94D049BB133111EBu;
        return r ^ (r >> 31);
    };
    // Each state must be a non-zero residue of its prime modulus.
    const auto state = [&](RandomComponent c) {
        return static_cast<std::int32_t>(1 + next() % static_cast<std::uint64_t>(c.modulus - 1));
    };
    const std::int32_t x = state(xComponent);
    const std::int32_t y = state(yComponent);
    return {x, y, state(zComponent)};
}

NoiseGenerator::NoiseGenerator(NoiseSettings settings)
    : settings_(std::move(settings)), state_(seededRandomState(settings_))
{
}

PeriodResult NoiseGenerator::nextPeriod(const CancelCheck& cancel, PeriodBytes bytes)
{
    return synthesisePeriod(settings_, state_, 0, cancel, bytes);
}

PeriodResult synthesisePeriod(const NoiseSettings& s, RandomState& startState, int threadCount,
                              const CancelCheck& cancel, PeriodBytes bytes)
{
    const std::int64_t samples = (std::int64_t{1} << periodOrderOf(s)) * s.channels;
    WorkerPool pool(threadCount > 0 ? threadCount : WorkerPool::suitableThreadCount(samples), cancel);
    Channels channels = synthesiseChannels(s, startState, pool, cancel);
    const int order = channels.order;
    // Advanced only once the period is made, so that a cancel leaves it.
    RandomState state = channelStart(startState, s, order, s.channels);

    const double gain = levelGain(s, channels, pool);
    PeriodResult result;
    result.period = interleave(s, channels, gain, pool);
    if (s.dither == Dither::tpdf) {
        result.period.dither = tpdfDither(state, result.period.samples.size(), pool);
        state = randomStateAfter(state, 2 * static_cast<std::uint64_t>(result.period.samples.size()));
    }
    result.figures.ownCrestDb = channels.unloweredCrestDb;
    const Levelled levelled = setQuantisedLevel(s, result.period, pool, cancel);
    const CodeStatistics& stats = levelled.stats;
    result.figures.loopedLufs = levelled.loopedLufs;
    result.figures.clippedSamples = stats.clipping.samples;
    result.figures.clipExcessDb = stats.clipping.excessDb;
    if (levelled.tooQuiet) {
        result.status = PeriodStatus::tooQuiet;
        result.figures.quietestLevelDb = s.levelDb + riseToCarry(result.period);
        startState = state;
        return result;
    }
    if (stats.clipping.samples > 0 && !s.allowClipping) {
        result.status = PeriodStatus::wouldClip;
        result.figures.levelCutDb =
            smallestCutWithoutClipping(s, result.period, stats.clipping.excessDb, pool, cancel);
        startState = state;
        return result;
    }
    if (levelled.loudnessUnreached) {
        result.status = PeriodStatus::loudnessUnreached;
        startState = state;
        return result;
    }
    if (bytes == PeriodBytes::encoded)
        result.period.bytes = encodeSamples(result.period, 0, result.period.frames, pool);
    result.figures.channels = figuresOf(stats, result.period);
    startState = state;
    return result;
}

} // namespace velorin
