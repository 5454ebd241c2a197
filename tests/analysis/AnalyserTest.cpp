#include "analysis/Analysis.h"
#include "loudness/LoudnessMeter.h"
#include "analysis/PackedSamples.h"
#include "analysis/PcmDecoding.h"
#include "analysis/Period.h"
#include "analysis/TruePeak.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <random>

using namespace velorin;

namespace {

std::vector<double> gaussianNoise(std::size_t count, double deviation, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::normal_distribution<double> normal(0.0, deviation);
    std::vector<double> samples(count);
    for (double& s : samples)
        s = normal(random);
    return samples;
}

AnalysisInput stream(int channels, int threads = 0)
{
    AnalysisInput input;
    input.sampleRate = 44100;
    input.channels = channels;
    input.threads = threads;
    return input;
}

TEST(Analyser, FiguresDoNotDependOnThreadsOrPieces)
{
    const std::vector<double> samples = gaussianNoise(2 * 300000, 0.1, 1);
    const Analysis whole = analyseSamples(stream(2, 1), samples);

    AnalysisInput input = stream(2, 8);
    input.frames = 300000;
    Analyser analyser(input);
    for (std::size_t frame = 0; frame < 300000; frame += 999)
        analyser.add(samples.data() + 2 * frame, std::min<std::int64_t>(999, 300000 - static_cast<std::int64_t>(frame)));
    // The loudness is metered apart from the pieces, by addLoudness.
    Analysis pieced = analyser.finish();
    pieced.loudnessLufs = whole.loudnessLufs;
    pieced.loudnessRangeLu = whole.loudnessRangeLu;
    EXPECT_TRUE(pieced == whole);
}

// Pieces that repeat one measured before, frame for frame, take its
// figures: every figure stays that of measuring every piece, to the last
// bit, for a file of whole periods, one of several channels and one that
// stops within a period, of samples kept as PCM, floats or doubles. The
// period is a multiple of the pieces measured at a time, as the
// generator's are; its ends are at full scale, so that runs of clipped
// samples span the joins. A period of several pieces of 8 channels is
// kept without the K-weighted squares, which would not fit the memory.
TEST(Analyser, RepeatsMeasuredOnceGiveEveryFigureOfMeasuringThemAll)
{
    struct Case {
        const char* name;
        int channels;
        // Of PCM; 32 for floats, 64 for doubles.
        int bits;
        std::size_t periodFrames;
        std::size_t periods;
        std::size_t extraFrames;
    };
    // Long enough for the pieces kept to come back in a later batch.
    constexpr std::size_t piece = std::size_t{1} << 15;
    const Case cases[] = {
        {"16-bit mono, whole periods", 1, 16, piece, 80, 0},
        {"24-bit stereo, whole periods", 2, 24, piece, 40, 0},
        {"16-bit mono, cut within a period", 1, 16, piece, 70, 20000},
        {"float stereo, whole periods", 2, 32, piece, 40, 0},
        {"double mono, cut within a period", 1, 64, piece, 70, 20000},
        {"24-bit, 8 channels, a period of 8 pieces, cut within", 8, 24, 8 * piece, 4, 70000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto width = static_cast<std::size_t>(c.channels);
        const std::size_t periodFrames = c.periodFrames;
        std::vector<double> period = gaussianNoise(periodFrames * width, 0.2, 7);
        const double steps = c.bits <= 24 ? std::ldexp(1.0, c.bits - 1) : 1.0;
        const double fullScale = c.bits <= 24 ? 1.0 - 1.0 / steps : 1.0;
        for (double& s : period)
            s = c.bits <= 24 ? std::clamp(std::round(s * steps), -steps, steps - 1.0) / steps
                : c.bits == 32 ? static_cast<float>(std::clamp(s, -1.0, 1.0))
                               : std::clamp(s, -1.0, 1.0);
        for (std::size_t i = 0; i < 2 * width; ++i) {
            period[i] = fullScale;
            period[period.size() - 1 - i] = fullScale;
        }
        std::vector<double> samples;
        for (std::size_t k = 0; k < c.periods; ++k)
            samples.insert(samples.end(), period.begin(), period.end());
        samples.insert(samples.end(), period.begin(), period.begin() + static_cast<std::ptrdiff_t>(c.extraFrames * width));

        AnalysisInput input = stream(c.channels);
        input.fullScale = fullScale;
        const Analysis once = analyseSamples(input, samples);
        input.measureRepeatsOnce = false;
        const Analysis every = analyseSamples(input, samples);
        EXPECT_TRUE(once == every);
        EXPECT_EQ(once.loudnessLufs, every.loudnessLufs);
        EXPECT_EQ(once.loudnessRangeLu, every.loudnessRangeLu);
        EXPECT_GT(once.perChannel[0].clipped, 0);
        EXPECT_EQ(once.perChannel[0].periodSamples, std::optional<std::int64_t>(periodFrames));
    }
}

// PCM of every width decodes as its bytes say, for any count of samples,
// whether taken several at a time or one by one, reading none past them.
TEST(PcmDecoding, EveryWidthAndCountDecodesAsItsBytesSay)
{
    std::mt19937 random(13);
    std::vector<unsigned char> bytes(4 * 64);
    for (unsigned char& b : bytes)
        b = static_cast<unsigned char>(random());
    for (const int width : {1, 2, 3, 4})
        for (std::size_t count = 0; count <= 64; ++count) {
            // Exactly the samples' bytes, so that the sanitizer sees a read past them.
            const std::vector<unsigned char> exact(bytes.begin(),
                                                   bytes.begin() + static_cast<std::ptrdiff_t>(count) * width);
            std::vector<double> decoded(count + 1, 7.0);
            decodePcm(exact.data(), count, width, decoded.data());
            for (std::size_t i = 0; i < count; ++i) {
                std::int64_t value = 0;
                for (int k = width - 1; k >= 0; --k)
                    value = value * 256 + bytes[i * static_cast<std::size_t>(width) + static_cast<std::size_t>(k)];
                const std::int64_t half = std::int64_t{1} << (8 * width - 1);
                value = width == 1 ? value - half : value >= half ? value - 2 * half : value;
                ASSERT_EQ(decoded[i], static_cast<double>(value) / static_cast<double>(half))
                    << width << " bytes, " << count << " samples, sample " << i;
            }
            EXPECT_EQ(decoded[count], 7.0) << "written past the samples";
        }
}

// Kept samples give back exactly what they were, in as few bytes as that
// allows, and tell a difference of one bit, a zero's sign included.
TEST(PackedSamples, KeepEverySampleBitForBitInTheFewestBytes)
{
    const std::vector<double> noise = gaussianNoise(1000, 0.2, 11);
    const auto onGrid = [&](int bits) {
        std::vector<double> samples(noise);
        const double steps = std::ldexp(1.0, bits - 1);
        // As PCM decodes, with no zero of negative sign.
        for (double& s : samples)
            s = (std::round(s * steps) + 0.0) / steps;
        samples[0] = -1.0;
        samples[1] = (steps - 1.0) / steps;
        return samples;
    };
    std::vector<double> floats(noise);
    for (double& s : floats)
        s = static_cast<float>(s);
    std::vector<double> finer = onGrid(16);
    finer[2] = std::ldexp(1.0, -16); // half a step of 16-bit PCM
    struct Case {
        const char* name;
        std::vector<double> samples;
        std::size_t bytesPerSample;
    };
    const Case cases[] = {
        {"16-bit PCM", onGrid(16), 2},  {"24-bit PCM", onGrid(24), 3}, {"finer than 16-bit PCM", finer, 3},
        {"floats", floats, 4},          {"doubles", noise, 8},         {"a negative zero", {0.5, -0.0, 0.25}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PackedSamples packed(c.samples);
        EXPECT_EQ(packed.bytes(), c.samples.size() * c.bytesPerSample);
        EXPECT_TRUE(packed.equals(0, c.samples.size(), c.samples.data()));
        EXPECT_TRUE(packed.equals(1, c.samples.size() - 1, c.samples.data() + 1));
        for (const std::size_t at : {std::size_t{0}, c.samples.size() / 2, c.samples.size() - 1}) {
            std::vector<double> changed(c.samples);
            changed[at] = std::bit_cast<double>(std::bit_cast<std::uint64_t>(changed[at]) ^ 1u);
            EXPECT_FALSE(packed.equals(0, changed.size(), changed.data())) << at;
            changed[at] = -c.samples[at];
            EXPECT_FALSE(packed.equals(0, changed.size(), changed.data())) << at;
        }
    }
}

TEST(Analyser, OnlyRunsAtFullScaleCountAsClipped)
{
    struct Case {
        std::vector<double> samples;
        std::int64_t clipped;
    };
    const double top = 32767.0 / 32768.0;
    const std::vector<Case> cases{
        {{0.1, top, 0.1, -1.0, 0.2}, 0},
        {{0.1, top, top, 0.1, -1.0, -1.0, -1.0, 0.0}, 5},
        {{top, top, top, top}, 4},
    };
    for (const Case& c : cases) {
        AnalysisInput input = stream(1);
        input.fullScale = top;
        EXPECT_EQ(analyseSamples(input, c.samples).perChannel[0].clipped, c.clipped);
    }
}

// A stream made of one random stretch repeated, cut at `frames`.
std::vector<double> repeating(std::size_t period, std::size_t frames)
{
    const std::vector<double> stretch = gaussianNoise(period, 0.2, 7);
    std::vector<double> samples(frames);
    for (std::size_t i = 0; i < frames; ++i)
        samples[i] = stretch[i % period];
    return samples;
}

TEST(PeriodFinder, FindsTheShortestExactRepetition)
{
    struct Case {
        std::size_t period;
        std::size_t frames;
        // A sample changed, counted from the end; 0 for none.
        std::size_t changedFromEnd;
        std::optional<std::int64_t> found;
    };
    const std::vector<Case> cases{
        {65536, 4 * 65536, 0, 65536},
        {65536, 3 * 65536 + 700, 0, 65536},
        {65536, 3 * 65536 + 700, 1, std::nullopt},
        {65536, 3 * 65536, 100000, std::nullopt},
        {3 * 1024, 40000, 0, 3 * 1024},
        {65536, 65536 + 1000, 0, std::nullopt},
        // Lags that are not a multiple of any block.
        {44100, 5 * 44100, 0, 44100},
        {1000, 300000, 0, 1000},
        {48, 100000, 0, 48},
        {48, 100000, 1, std::nullopt},
        {777777, 2 * 777777 + 5, 0, 777777},
    };
    for (const Case& c : cases) {
        std::vector<double> samples = repeating(c.period, c.frames);
        if (c.changedFromEnd > 0)
            samples[c.frames - c.changedFromEnd] += 1e-9;
        const Analysis analysis = analyseSamples(stream(1), samples);
        EXPECT_EQ(analysis.perChannel[0].periodSamples, c.found) << c.period << " " << c.frames;
        if (c.found) {
            EXPECT_EQ(analysis.perChannel[0].loopable, c.frames % c.period == 0) << c.period << " " << c.frames;
        }
    }
}

// A period that starts with `silent` zeros, repeated; or the zeros once
// and the rest repeated after them.
std::vector<double> silenceThenNoise(std::size_t silent, std::size_t noisy, std::size_t frames, bool silenceRepeats)
{
    const std::vector<double> noise = gaussianNoise(noisy, 0.2, 11);
    std::vector<double> samples(frames, 0.0);
    const std::size_t period = silenceRepeats ? silent + noisy : noisy;
    for (std::size_t i = silent; i < frames; ++i) {
        const std::size_t phase = silenceRepeats ? i % period : (i - silent) % period;
        samples[i] = silenceRepeats ? (phase < silent ? 0.0 : noise[phase - silent]) : noise[phase];
    }
    return samples;
}

TEST(PeriodFinder, SilenceAndConstantsDoNotRepeatButLoopsWithSilenceDo)
{
    struct Case {
        const char* what;
        std::vector<double> samples;
        std::optional<std::int64_t> found;
    };
    const std::vector<Case> cases{
        {"silence", std::vector<double>(200000, 0.0), std::nullopt},
        {"a constant", std::vector<double>(200000, 0.25), std::nullopt},
        {"a period opening with 40 silent blocks", silenceThenNoise(40 * 1024, 30000, 3 * (40 * 1024 + 30000), true),
         40 * 1024 + 30000},
        {"silence once, then a loop", silenceThenNoise(40 * 1024, 30000, 40 * 1024 + 5 * 30000, false), std::nullopt},
        {"a step, then silence", [] {
             std::vector<double> samples(100000, 0.0);
             samples[0] = 0.5;
             return samples;
         }(), std::nullopt},
    };
    for (const Case& c : cases) {
        const ChannelAnalysis channel = analyseSamples(stream(1), c.samples).perChannel[0];
        EXPECT_EQ(channel.periodSamples, c.found) << c.what;
        EXPECT_EQ(channel.loopable, c.found && c.samples.size() % static_cast<std::size_t>(*c.found) == 0) << c.what;
    }
}

// Channels repeat on their own: one with a period, one without.
TEST(PeriodFinder, EachChannelHasItsOwnPeriod)
{
    const std::vector<double> looped = repeating(1000, 300000);
    const std::vector<double> noise = gaussianNoise(300000, 0.2, 13);
    std::vector<double> interleaved;
    for (std::size_t i = 0; i < looped.size(); ++i)
        interleaved.insert(interleaved.end(), {looped[i], noise[i]});
    const Analysis analysis = analyseSamples(stream(2, 4), interleaved);
    EXPECT_EQ(analysis.perChannel[0].periodSamples, 1000);
    EXPECT_TRUE(analysis.perChannel[0].loopable);
    EXPECT_EQ(analysis.perChannel[1].periodSamples, std::nullopt);
    EXPECT_FALSE(analysis.perChannel[1].loopable);
}

// libebur128 oversamples with its own filter, so the two agree closely but
// not exactly.
TEST(TruePeak, AgreesWithLibebur128AndFindsPeaksBetweenSamples)
{
    const std::vector<double> noise = gaussianNoise(1 << 16, 0.25, 3);
    ebur128_state* meter = ebur128_init(1, 44100, EBUR128_MODE_TRUE_PEAK);
    ebur128_add_frames_double(meter, noise.data(), noise.size());
    double expected = 0.0;
    ebur128_true_peak(meter, 0, &expected);
    ebur128_destroy(&meter);
    EXPECT_NEAR(20 * std::log10(truePeak(noise.data(), static_cast<std::int64_t>(noise.size()), 1, 0)),
                20 * std::log10(expected), 0.1);

    // A quarter of the rate, sampled 45 degrees off its crests.
    std::vector<double> sine(44100);
    for (std::size_t n = 0; n < sine.size(); ++n)
        sine[n] = 0.5 * std::sin(std::numbers::pi / 2 * static_cast<double>(n) + std::numbers::pi / 4);
    const Analysis analysis = analyseSamples(stream(1), sine);
    EXPECT_NEAR(analysis.perChannel[0].peakDbfs, 20 * std::log10(0.5 / std::sqrt(2.0)), 1e-9);
    EXPECT_NEAR(analysis.perChannel[0].truePeakDbtp, 20 * std::log10(0.5), 0.1);
}

// The analyser's own K-weighting and gating against libebur128's exact
// mode over the whole stream. Noise whose level steps every few seconds
// gives the range something to measure.
TEST(Loudness, StretchesMeteredSideBySideAgreeWithOnePass)
{
    for (const int channels : {1, 2, 6}) {
        const int rate = 8000;
        const std::int64_t seconds = 300;
        ASSERT_GT(loudnessSegmentsFor(channels, rate, seconds * rate), 1);
        std::vector<double> samples = gaussianNoise(static_cast<std::size_t>(channels * seconds * rate), 0.1, 9);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] *= 1.0 + 0.5 * static_cast<double>(i / (static_cast<std::size_t>(channels) * 5 * rate) % 3);
        ebur128_state* meter = ebur128_init(static_cast<unsigned>(channels), rate, EBUR128_MODE_I | EBUR128_MODE_LRA);
        ebur128_add_frames_double(meter, samples.data(), samples.size() / static_cast<std::size_t>(channels));
        double integrated = 0.0, range = 0.0;
        ebur128_loudness_global(meter, &integrated);
        ebur128_loudness_range(meter, &range);
        ebur128_destroy(&meter);

        AnalysisInput input = stream(channels);
        input.sampleRate = rate;
        const Analysis analysis = analyseSamples(input, samples);
        EXPECT_NEAR(analysis.loudnessLufs, integrated, 0.01) << channels << " channels";
        EXPECT_NEAR(analysis.loudnessRangeLu, range, 0.1) << channels << " channels";
    }
}

// A stereo 1 kHz sine at 48 kHz through stretches of (seconds, dBFS).
std::vector<double> steppedSine(const std::vector<std::pair<double, double>>& stretches)
{
    std::vector<double> samples;
    std::size_t n = 0;
    for (const auto& [seconds, dbfs] : stretches) {
        const double amplitude = std::pow(10.0, dbfs / 20.0);
        for (const std::size_t end = n + static_cast<std::size_t>(seconds * 48000); n < end; ++n) {
            const double v = amplitude * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(n) / 48000.0);
            samples.insert(samples.end(), {v, v});
        }
    }
    return samples;
}

// BS.1770's gating done plainly: for a 1 kHz sine the K-weighting is a
// gain, which the steady case (a stereo -23 dBFS sine reads -23 LUFS) gives.
double gatedLoudnessOfSine(const std::vector<double>& stereo)
{
    const std::size_t block = 19200, step = 4800;
    std::vector<double> powers;
    for (std::size_t first = 0; 2 * (first + block) <= stereo.size(); first += step) {
        double sum = 0.0;
        for (std::size_t i = 2 * first; i < 2 * (first + block); ++i)
            sum += stereo[i] * stereo[i];
        powers.push_back(sum / block);
    }
    const double steady = std::pow(10.0, -23.0 / 10.0); // two channels of A^2/2
    const auto lufs = [&](double power) { return -23.0 + 10.0 * std::log10(power / steady); };
    const auto meanAbove = [&](double gate) {
        double sum = 0.0;
        int count = 0;
        for (const double p : powers)
            if (lufs(p) > gate) {
                sum += p;
                ++count;
            }
        return sum / count;
    };
    return lufs(meanAbove(lufs(meanAbove(-70.0)) - 10.0));
}

// EBU Tech 3341's cases 1 to 5 read -23.0 LUFS (-33.0 for the second)
// within 0.1 LU by the standard. Gated exactly they read, within 0.01 LU,
// what the plain gating gives: the steady ones -23.0 and -33.0, the others
// a little off where 400 ms blocks straddle a step in level.
TEST(Loudness, ReadsEbu3341sCasesAsExactGatingDoes)
{
    const std::vector<std::vector<std::pair<double, double>>> cases{
        {{20, -23}},
        {{20, -33}},
        {{10, -36}, {60, -23}, {10, -36}},
        {{10, -72}, {10, -36}, {60, -23}, {10, -36}, {10, -72}},
        {{20, -26}, {20.1, -20}, {20, -26}},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        AnalysisInput input = stream(2);
        input.sampleRate = 48000;
        const std::vector<double> samples = steppedSine(cases[c]);
        const double lufs = analyseSamples(input, samples).loudnessLufs;
        EXPECT_NEAR(lufs, c == 1 ? -33.0 : -23.0, c < 2 ? 0.01 : 0.1) << "case " << c + 1;
        EXPECT_NEAR(lufs, gatedLoudnessOfSine(samples), 0.01) << "case " << c + 1;
    }
}

// Below 4 kHz the K-weighting's shelf lies past Nyquist.
TEST(Loudness, IsNoneWhereBs1770DefinesNone)
{
    for (const int rate : {1000, 2000, 3000, 3999, 4000, 8000}) {
        std::vector<double> sine(static_cast<std::size_t>(10 * rate));
        for (std::size_t n = 0; n < sine.size(); ++n)
            sine[n] = 0.1 * std::sin(2.0 * std::numbers::pi * 100.0 * static_cast<double>(n) / rate);
        AnalysisInput input = stream(1);
        input.sampleRate = rate;
        const Analysis analysis = analyseSamples(input, sine);
        if (rate < 4000) {
            EXPECT_TRUE(std::isnan(analysis.loudnessLufs)) << rate << " Hz: " << analysis.loudnessLufs;
            EXPECT_NE(analysis.loudnessNote.find("4000 Hz"), std::string::npos) << rate;
        } else {
            // A -20 dBFS sine at 100 Hz, which the weighting's high-pass
            // takes about 1.2 dB off at 48 kHz, a little less at low rates
            // where the filters are warped.
            EXPECT_NEAR(analysis.loudnessLufs, -24.85, 0.6) << rate << " Hz";
            EXPECT_EQ(analysis.loudnessNote, "") << rate;
        }
    }
}

// At 48 kHz the filters are the ones BS.1770-4 prints.
TEST(Loudness, KWeightingAt48kHzIsBs1770s)
{
    const KWeighting k = kWeightingFor(48000);
    const double shelf[5] = {1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585};
    const double highPass[5] = {1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(k.shelf[i], shelf[i], 1e-9) << i;
        EXPECT_NEAR(k.highPass[i], highPass[i], 1e-9) << i;
    }
}

// Within a thousandth of a loudness unit of libebur128 at rates it
// redesigns its filters for, on noise in steps of level.
TEST(Loudness, AgreesWithLibebur128AtEveryRate)
{
    for (const int rate : {8000, 22050, 44100, 96000}) {
        std::vector<double> samples = gaussianNoise(static_cast<std::size_t>(2 * 40 * rate), 0.1, 17);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] *= 1.0 + 2.0 * static_cast<double>(i / (2 * 3 * static_cast<std::size_t>(rate)) % 4);
        ebur128_state* meter = ebur128_init(2, static_cast<unsigned long>(rate), EBUR128_MODE_I | EBUR128_MODE_LRA);
        ebur128_add_frames_double(meter, samples.data(), samples.size() / 2);
        double integrated = 0.0, range = 0.0;
        ebur128_loudness_global(meter, &integrated);
        ebur128_loudness_range(meter, &range);
        ebur128_destroy(&meter);
        AnalysisInput input = stream(2);
        input.sampleRate = rate;
        const Analysis analysis = analyseSamples(input, samples);
        EXPECT_NEAR(analysis.loudnessLufs, integrated, 0.001) << rate;
        EXPECT_NEAR(analysis.loudnessRangeLu, range, 0.001) << rate;
    }
}

// Stretches weighted side by side give each one's sums and squares as it
// gives alone, to the last bit: pieces of a stream and of its channels,
// one at the stream's start (with less to settle over), a shorter last one,
// and noise that stops, so that the filters' states fall below where they
// are flushed to zero.
TEST(Loudness, StretchesWeightedTogetherGiveEachOnesOwnSums)
{
    constexpr int rate = 48000;
    constexpr std::int64_t piece = 20000;
    constexpr int channels = 2;
    constexpr std::int64_t frames = 11 * piece - 1234;
    std::vector<double> samples = gaussianNoise(static_cast<std::size_t>(channels * frames), 0.1, 3);
    std::fill(samples.begin() + channels * 4 * piece, samples.begin() + channels * 7 * piece, 0.0);
    std::vector<ChannelStretch> stretches;
    for (std::int64_t first = 0; first < frames; first += piece)
        for (int c = 0; c < channels; ++c)
            stretches.push_back({samples.data() + first * channels + c, channels, first, std::min(frames, first + piece)});
    const KWeighting k = kWeightingFor(rate);
    std::vector<std::vector<double>> squares;
    const auto together = settledStepSums(k, stretches, stepFrames(rate), settlingFrames(rate), &squares);
    ASSERT_EQ(together.size(), stretches.size());
    for (std::size_t s = 0; s < stretches.size(); ++s) {
        std::vector<std::vector<double>> ownSquares;
        const auto alone = settledStepSums(k, {stretches[s]}, stepFrames(rate), settlingFrames(rate), &ownSquares);
        EXPECT_TRUE(alone[0] == together[s]) << "stretch " << s;
        EXPECT_TRUE(ownSquares[0] == squares[s]) << "stretch " << s;
        std::vector<std::vector<double>> summed = stepSumsOf({{&squares[s], stretches[s].first, stretches[s].end}}, stepFrames(rate));
        EXPECT_TRUE(summed[0] == alone[0]) << "stretch " << s;
    }
    // Before the silence, where no state is flushed while it settles, each
    // is also what the one filter gives that runs from the settling frames on.
    for (std::size_t s = 0; s < stretches.size() && stretches[s].first < 4 * piece; ++s) {
        const ChannelStretch& one = stretches[s];
        const std::int64_t settle = std::min(one.first, settlingFrames(rate));
        KWeightingState state;
        weightedStepSums(k, state, one.samples - settle * one.stride, one.stride, one.first - settle, one.first,
                         stepFrames(rate));
        EXPECT_TRUE(weightedStepSums(k, state, one.samples, one.stride, one.first, one.end, stepFrames(rate)) ==
                    together[s])
            << "stretch " << s;
    }
    std::vector<SquaredStretch> squared;
    for (std::size_t s = 0; s < stretches.size(); ++s)
        squared.push_back({&squares[s], stretches[s].first, stretches[s].end});
    EXPECT_TRUE(stepSumsOf(squared, stepFrames(rate)) == together);
}

TEST(Analyser, NamesTheColourOfAPowerLaw)
{
    // White noise, and white noise summed into brown.
    std::vector<double> white = gaussianNoise(1 << 20, 0.1, 5);
    std::vector<double> brown(white.size());
    double sum = 0.0;
    for (std::size_t i = 0; i < white.size(); ++i)
        brown[i] = sum = 0.999 * sum + 0.01 * white[i];
    EXPECT_EQ(analyseSamples(stream(1), white).perChannel[0].colour, "white");
    EXPECT_EQ(analyseSamples(stream(1), brown).perChannel[0].colour, "brown");
}

} // namespace
