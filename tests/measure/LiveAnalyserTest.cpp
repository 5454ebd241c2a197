#include "measure/LiveAnalyser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

using namespace velorin;

namespace {

constexpr int rate = 48000;

std::vector<double> sine(double hz, double dbfs, double seconds)
{
    std::vector<double> samples(static_cast<std::size_t>(seconds * rate));
    const double amplitude = std::pow(10.0, dbfs / 20.0);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = amplitude * std::sin(2.0 * std::numbers::pi * hz * double(i) / rate);
    return samples;
}

double dbOf(double meanSquare) { return dbfsOfMeanSquare(meanSquare); }

// The point whose band holds `hz`.
std::size_t pointNear(const AnalyserView& view, double hz)
{
    std::size_t best = 0;
    for (std::size_t p = 0; p < view.frequenciesHz.size(); ++p)
        if (std::abs(std::log(view.frequenciesHz[p] / hz)) < std::abs(std::log(view.frequenciesHz[best] / hz)))
            best = p;
    return best;
}

} // namespace

// The level blocks are a fifth of a second, so a weighting as steep as A's
// below 100 Hz is averaged over the few hertz a block resolves.
TEST(LiveAnalyser, ReadsASineAtItsLevelUnweightedAndWeighted)
{
    const struct {
        double hz;
        double weightedWithinDb;
    } cases[] = {{31.5, 0.5}, {100.0, 0.1}, {997.0, 0.1}, {4000.0, 0.1}, {12500.0, 0.1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hz);
        LiveAnalyser analyser({rate, 16, 3, Averaging::lastFrames, 10});
        const std::vector<double> samples = sine(c.hz, -20.0, 6.0);
        analyser.add(samples.data(), static_cast<std::int64_t>(samples.size()));
        const AnalyserView& view = analyser.view();
        for (int w = 0; w < 3; ++w) {
            const double expected = -20.0 + weightingDb(meterWeightings[w], c.hz);
            const double within = w == 0 ? 0.1 : c.weightedWithinDb;
            EXPECT_NEAR(dbOf(view.levels[w].fast), expected, within) << w;
            EXPECT_NEAR(dbOf(view.levels[w].slow), expected, within) << w;
            EXPECT_NEAR(dbOf(view.levels[w].equivalent), expected, within) << w;
            EXPECT_NEAR(dbOf(view.levels[w].highest), expected, within) << w;
        }
        EXPECT_NEAR(view.averageDb[pointNear(view, c.hz)], -20.0, 0.1);
        EXPECT_EQ(view.clippedSamples, 0);
        EXPECT_NEAR(analyser.framesPerSecond(), 10.0, 1e-9);
    }
}

TEST(LiveAnalyser, WhiteNoiseRisesThreeDecibelsAnOctaveInBandsAndDrawsFlatInBins)
{
    std::mt19937 random(3);
    std::normal_distribution<double> normal(0.0, 0.1);
    std::vector<double> noise(static_cast<std::size_t>(rate * 20));
    for (double& value : noise)
        value = normal(random);
    LiveAnalyser bands({rate, 14, 1, Averaging::untilReset});
    LiveAnalyser bins({rate, 14, 0, Averaging::untilReset});
    bands.add(noise.data(), static_cast<std::int64_t>(noise.size()));
    bins.add(noise.data(), static_cast<std::int64_t>(noise.size()));
    const AnalyserView& octaves = bands.view();
    const std::size_t kilohertz = pointNear(octaves, 1000.0);
    for (int octave = -3; octave <= 3; ++octave)
        EXPECT_NEAR(octaves.averageDb[kilohertz + octave] - octaves.averageDb[kilohertz], 3.01 * octave, 0.3) << octave;
    const AnalyserView& fine = bins.view();
    EXPECT_NEAR(fine.averageDb[pointNear(fine, 200.0)], fine.averageDb[pointNear(fine, 8000.0)], 1.0);
}

TEST(LiveAnalyser, PinkCompensationRaisesBinsThreeDecibelsAnOctave)
{
    const std::vector<double> samples = sine(2000.0, -10.0, 2.0);
    LiveAnalyser plain({rate, 14, 0, Averaging::off});
    AnalyserSettings settings{rate, 14, 0, Averaging::off};
    settings.pinkCompensation = true;
    LiveAnalyser compensated(settings);
    plain.add(samples.data(), static_cast<std::int64_t>(samples.size()));
    compensated.add(samples.data(), static_cast<std::int64_t>(samples.size()));
    const std::size_t at = pointNear(plain.view(), 2000.0);
    EXPECT_NEAR(compensated.view().latestDb[at] - plain.view().latestDb[at], 3.0103, 0.01);
}

TEST(LiveAnalyser, AveragesAsAskedAndHoldsThePeak)
{
    const std::vector<double> loud = sine(1000.0, -10.0, 2.0), quiet = sine(1000.0, -30.0, 2.0);
    const struct {
        Averaging averaging;
        double expectedDb;
    } cases[] = {
        {Averaging::off, -30.0},
        {Averaging::lastFrames, -30.0},
        // Half the frames at each level: the mean of the powers.
        {Averaging::untilReset, 10.0 * std::log10((0.1 + 0.001) / 2.0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.averaging));
        LiveAnalyser analyser({rate, 12, 3, c.averaging, 4});
        analyser.add(loud.data(), static_cast<std::int64_t>(loud.size()));
        analyser.add(quiet.data(), static_cast<std::int64_t>(quiet.size()));
        const std::size_t at = pointNear(analyser.view(), 1000.0);
        EXPECT_NEAR(analyser.view().averageDb[at], c.expectedDb, 0.2);
        EXPECT_NEAR(analyser.view().peakDb[at], -10.0, 0.1);
        EXPECT_EQ(analyser.view().frames, 40);
        analyser.reset();
        EXPECT_EQ(analyser.view().frames, 0);
        EXPECT_EQ(analyser.view().peakDb[at], -400.0);
    }
    // Exponential: after five time constants of the quiet level, within 0.1 dB... of -30 dB
    // the loud level's share is e^-5 of its power, 20 dB above: 0.06 · 100 = 6.7 → -21.3 dB.
    AnalyserSettings settings{rate, 12, 3, Averaging::exponential};
    settings.timeConstantSeconds = 0.2;
    LiveAnalyser exponential(settings);
    exponential.add(loud.data(), static_cast<std::int64_t>(loud.size()));
    const std::vector<double> second = sine(1000.0, -30.0, 1.0);
    exponential.add(second.data(), static_cast<std::int64_t>(second.size()));
    const double share = std::exp(-5.0);
    EXPECT_NEAR(exponential.view().averageDb[pointNear(exponential.view(), 1000.0)],
                10.0 * std::log10(share * 0.1 + (1.0 - share) * 0.001), 0.3);
}

TEST(LiveAnalyser, CountsSamplesAtFullScale)
{
    std::vector<double> samples = sine(1000.0, 0.0, 0.5);
    for (double& value : samples)
        value = std::clamp(value * 1.5, -1.0, 1.0);
    LiveAnalyser analyser({rate, 12, 3});
    analyser.add(samples.data(), static_cast<std::int64_t>(samples.size()));
    EXPECT_GT(analyser.view().clippedSamples, std::int64_t(samples.size() / 4));
}

TEST(LiveAnalyser, TakesTheMicrophoneOutOfEveryReading)
{
    const CalibrationRead mic = parseCalibration("10 3\n30000 3\n");
    ASSERT_TRUE(mic.calibration);
    const std::vector<double> samples = sine(1000.0, -20.0, 2.0);
    LiveAnalyser plain({rate, 14, 3, Averaging::untilReset});
    LiveAnalyser calibrated({rate, 14, 3, Averaging::untilReset}, mic.calibration);
    plain.add(samples.data(), static_cast<std::int64_t>(samples.size()));
    calibrated.add(samples.data(), static_cast<std::int64_t>(samples.size()));
    const std::size_t at = pointNear(plain.view(), 1000.0);
    EXPECT_NEAR(calibrated.view().averageDb[at], plain.view().averageDb[at] - 3.0, 1e-9);
    for (int w = 0; w < 3; ++w)
        EXPECT_NEAR(dbOf(calibrated.view().levels[w].equivalent), dbOf(plain.view().levels[w].equivalent) - 3.0, 1e-9);
}
