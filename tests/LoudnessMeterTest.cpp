#include "loudness/LoudnessMeter.h"
#include "noise/Loudness.h"
#include "noise/NoiseGenerator.h"
#include "noise/SampleCoding.h"
#include "noise/WorkerPool.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace velorin {
namespace {

// libebur128 as the levelling used it: integrated and range modes, which
// keep 3 s of K-weighted audio, every channel placed by its weight.
ebur128_state* libebur128Meter(int channels, int rate)
{
    ebur128_state* meter = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate),
                                        EBUR128_MODE_I | EBUR128_MODE_LRA);
    const std::vector<double> weights = speakerWeights(channels, 0);
    for (int ch = 0; ch < channels; ++ch)
        ebur128_set_channel(meter, static_cast<unsigned>(ch),
                            weights[static_cast<std::size_t>(ch)] == 0.0    ? EBUR128_UNUSED
                            : weights[static_cast<std::size_t>(ch)] == 1.0 ? EBUR128_CENTER
                                                                           : EBUR128_LEFT_SURROUND);
    return meter;
}

double libebur128Loudness(const std::vector<double>& interleaved, int channels, int rate)
{
    ebur128_state* meter = libebur128Meter(channels, rate);
    ebur128_add_frames_double(meter, interleaved.data(), interleaved.size() / static_cast<std::size_t>(channels));
    double lufs = 0.0;
    ebur128_loudness_global(meter, &lufs);
    ebur128_destroy(&meter);
    return lufs;
}

// libebur128's meters of the stream's stretches cut on whole 100 ms steps,
// gated together.
double libebur128SegmentsLoudness(const std::vector<double>& interleaved, int channels, int rate, int segments)
{
    const auto frames = static_cast<std::int64_t>(interleaved.size()) / channels;
    const std::int64_t step = rate / 10;
    std::vector<ebur128_state*> meters;
    for (int s = 0; s < segments; ++s) {
        const std::int64_t first = frames / segments * s / step * step;
        const std::int64_t end = s + 1 == segments ? frames : frames / segments * (s + 1) / step * step;
        meters.push_back(libebur128Meter(channels, rate));
        ebur128_add_frames_double(meters.back(), interleaved.data() + first * channels,
                                  static_cast<std::size_t>(end - first));
    }
    double lufs = 0.0;
    ebur128_loudness_global_multiple(meters.data(), meters.size(), &lufs);
    for (ebur128_state*& meter : meters)
        ebur128_destroy(&meter);
    return lufs;
}

// Each channel through BlockSums in uneven stretches, as a caller feeding
// it from a file would.
double meterLoudness(const std::vector<double>& interleaved, int channels, int rate)
{
    const KWeighting weighting = kWeightingFor(rate);
    const auto frames = static_cast<std::int64_t>(interleaved.size()) / channels;
    std::vector<std::vector<double>> sums;
    for (int ch = 0; ch < channels; ++ch) {
        std::vector<double> channel;
        for (std::int64_t f = 0; f < frames; ++f)
            channel.push_back(interleaved[static_cast<std::size_t>(f * channels + ch)]);
        BlockSums meter(rate);
        for (std::int64_t at = 0, count = 1; at < frames; at += count, count = count * 7 % 30011 + 1)
            meter.add(weighting, channel.data() + at, std::min(count, frames - at));
        sums.push_back(meter.sums());
    }
    return integratedLoudness(blockEnergiesOf(sums, speakerWeights(channels, 0), stepFrames(rate)));
}

// Noise whose level steps every few seconds, so that the relative gate
// leaves blocks out, and some silence that the absolute gate leaves out.
std::vector<double> steppedNoise(int channels, int rate, double seconds, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0.0, 0.05);
    const auto frames = static_cast<std::int64_t>(seconds * rate);
    std::vector<double> samples(static_cast<std::size_t>(frames * channels));
    for (std::int64_t f = 0; f < frames; ++f) {
        const std::int64_t stretch = f / (rate * 3 / 2) % 5;
        const double gain = stretch == 4 ? 0.0 : std::pow(10.0, -6.0 * static_cast<double>(stretch) / 20.0);
        for (int ch = 0; ch < channels; ++ch)
            samples[static_cast<std::size_t>(f * channels + ch)] = gain * normal(random);
    }
    return samples;
}

// The blocks are added in libebur128's order, those that wrap round its
// ring included, so the loudness is its own to the last bit: at rates
// whose steps do not divide its ring evenly, with every weight.
TEST(LoudnessMeter, IsLibebur128sToTheLastBit)
{
    struct Case {
        int channels;
        int rate;
        double seconds;
    };
    for (const Case c : {Case{1, 44100, 20.0}, Case{2, 48000, 13.3}, Case{6, 11025, 31.0}, Case{8, 96000, 7.9},
                         Case{5, 8000, 12.0}, Case{3, 22050, 0.35}}) {
        SCOPED_TRACE(::testing::Message() << c.channels << " channels at " << c.rate << " Hz");
        const std::vector<double> samples = steppedNoise(c.channels, c.rate, c.seconds, 5u + static_cast<unsigned>(c.rate));
        EXPECT_EQ(meterLoudness(samples, c.channels, c.rate), libebur128Loudness(samples, c.channels, c.rate));
    }
}

// The levelling's looped loudness is libebur128's of the period played
// twice, so that a level set to it gives the same samples.
TEST(LoudnessMeter, LoopedLoudnessIsLibebur128sOfThePeriodTwice)
{
    struct Case {
        int channels;
        int rate;
        SampleFormat format;
        Dither dither;
    };
    for (const Case c : {Case{1, 44100, SampleFormat::pcm16, Dither::none}, Case{6, 48000, SampleFormat::pcm24, Dither::tpdf},
                         Case{8, 44100, SampleFormat::pcm16, Dither::none}, Case{2, 96000, SampleFormat::float32, Dither::none},
                         Case{1, 8000, SampleFormat::pcm16, Dither::tpdf}}) {
        SCOPED_TRACE(::testing::Message() << c.channels << " channels at " << c.rate << " Hz");
        NoiseSettings s;
        s.channels = c.channels;
        s.sampleRate = c.rate;
        s.format = c.format;
        s.dither = c.dither;
        s.periodSeconds = 3.0;
        s.levelTarget = LevelTarget::loudness;
        s.levelDb = -23.0;
        const PeriodResult made = NoiseGenerator(s).nextPeriod();
        ASSERT_EQ(made.status, PeriodStatus::made);
        WorkerPool pool(4);
        std::vector<double> twice = quantisedValues(made.period, pool);
        twice.insert(twice.end(), twice.begin(), twice.end());
        const std::optional<double> looped = loopedLoudness(made.period);
        ASSERT_TRUE(looped);
        EXPECT_EQ(*looped, libebur128Loudness(twice, c.channels, c.rate));
    }
}

// A stream cut into segments, each channel of each measured apart, gives
// what libebur128's meters of the segments, gated together, give.
TEST(LoudnessMeter, SegmentsMeasuredApartAreLibebur128sSegments)
{
    const int channels = 6, rate = 22050;
    const std::vector<double> samples = steppedNoise(channels, rate, 47.0, 9);
    const auto frames = static_cast<std::int64_t>(samples.size()) / channels;
    const ChannelReader apart = [&](std::int64_t first, std::int64_t count, const std::vector<double*>& out) {
        for (std::int64_t f = 0; f < count; ++f)
            for (int ch = 0; ch < channels; ++ch)
                out[static_cast<std::size_t>(ch)][f] = samples[static_cast<std::size_t>((first + f) * channels + ch)];
    };
    for (const int segments : {1, 3, 7}) {
        const std::optional<double> ours = integratedLoudnessOf(channels, rate, frames, apart, segments);
        ASSERT_TRUE(ours) << segments;
        EXPECT_EQ(*ours, libebur128SegmentsLoudness(samples, channels, rate, segments)) << segments << " segments";
    }
}

TEST(LoudnessMeter, NoBlockAboveTheGateIsMinusInfinity)
{
    const std::vector<double> silence(2 * 48000 * 2, 0.0);
    EXPECT_EQ(meterLoudness(silence, 2, 48000), -INFINITY);
    const std::vector<double> tooShort = steppedNoise(1, 48000, 0.39, 3);
    EXPECT_EQ(meterLoudness(tooShort, 1, 48000), -INFINITY);
}

} // namespace
} // namespace velorin
