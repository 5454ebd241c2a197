// The live analyser against signals whose spectrum is known: sines at set
// levels, a naive DFT of the last frame, and level steps whose averages
// follow from the averaging's definition.

#include "NearestPoint.h"
#include "measure/LiveAnalyser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <ostream>
#include <random>
#include <span>
#include <stdexcept>
#include <vector>

using namespace velorin;

namespace {

std::vector<float> sine(double hz, double levelDbfs, int rate, std::size_t count, double phase = 0.3)
{
    const double amplitude = std::pow(10.0, levelDbfs / 20.0);
    std::vector<float> samples(count);
    for (std::size_t n = 0; n < count; ++n)
        samples[n] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * n / rate + phase));
    return samples;
}

// With averaging off the spectrum shown is the latest frame's alone, so expectations need no
// history. Fields left alone keep their defaults, among them the frame rate, which gives a hop of
// 4800 samples at 48 kHz.
LiveAnalyserSettings settingsFor(int rate, int order, int bandsPerOctave)
{
    LiveAnalyserSettings settings;
    settings.sampleRate = rate;
    settings.transformOrder = order;
    settings.bandsPerOctave = bandsPerOctave;
    settings.averaging = Averaging::off;
    return settings;
}

struct SineCase {
    int rate;
    int order;
    int bandsPerOctave;
    double hz;
    double levelDbfs;
};

void PrintTo(const SineCase& c, std::ostream* out)
{
    *out << c.rate << " Hz, 2^" << c.order << ", 1/" << c.bandsPerOctave << " octave, near " << c.hz << " Hz, "
         << c.levelDbfs << " dBFS";
}

class SineLevel : public ::testing::TestWithParam<SineCase> {};

TEST_P(SineLevel, ReadsTheSineLevelInItsBand)
{
    const SineCase c = GetParam();
    LiveAnalyser analyser(settingsFor(c.rate, c.order, c.bandsPerOctave));
    const LiveSpectrum& spectrum = analyser.spectrum();
    const std::size_t point = nearestPoint(spectrum, c.hz);
    const double centreHz = spectrum.frequencyHz[point];
    // Three frame lengths leave room for frames that stand on a full transform's length of sound.
    // The sine is put on the band's own centre, not on c.hz, so that the main lobe stays clear of
    // the edges.
    ASSERT_GT(analyser.process(sine(centreHz, c.levelDbfs, c.rate, std::size_t{3} << c.order)), 0);
    EXPECT_NEAR(spectrum.levelDb[point], c.levelDbfs, 0.1) << "at " << centreHz << " Hz";
}

// Sines at a band's centre at every resolution, rates and lengths; on the
// lines of the transform (1/0), a sine on a line. A band must be some five
// lines wide to hold the window's main lobe: at 1/48 octave and 2^16
// points, from about 250 Hz up at 48 kHz.
INSTANTIATE_TEST_SUITE_P(Bands, SineLevel,
                         ::testing::Values(SineCase{48000, 14, 1, 1000.0, -20.0}, SineCase{48000, 14, 3, 1000.0, -20.0},
                                           SineCase{44100, 14, 6, 1000.0, -6.0}, SineCase{44100, 15, 12, 2000.0, -40.0},
                                           SineCase{96000, 16, 24, 1000.0, -3.0},
                                           SineCase{48000, 16, 48, 1000.0, -20.0},
                                           SineCase{48000, 16, 48, 251.0, -20.0},
                                           SineCase{48000, 12, 0, 48000.0 / 4096 * 85, -20.0},
                                           SineCase{44100, 16, 0, 44100.0 / 65536 * 1486, -0.5}));

// The first frame is shown a hop after the start, before a whole frame has
// come, and reads the level a whole frame would.
TEST(LiveAnalyser, TheFirstFrameComesAfterOneHopAtTheRightLevel)
{
    LiveAnalyser analyser(settingsFor(48000, 16, 3));
    const std::size_t point = nearestPoint(analyser.spectrum(), 1000.0);
    // 65536 samples make a whole frame, so the first one stands on 4800 real samples, 100 cycles
    // of the sine, and must not be pulled down by the 60736 still to come.
    ASSERT_EQ(analyser.hopSamples(), 4800);
    EXPECT_EQ(analyser.process(sine(1000.0, -20.0, 48000, 4799)), 0);
    // The one missing sample continues the sine: 0.3 plus the phase run through in 4799 samples.
    EXPECT_EQ(analyser.process(sine(1000.0, -20.0, 48000, 1, 0.3 + 2.0 * std::numbers::pi * 1000.0 * 4799 / 48000)), 1);
    EXPECT_NEAR(analyser.spectrum().levelDb[point], -20.0, 0.1);
}

// Frames not yet whole stand on less sound: they are shown, but neither
// held as peaks nor kept in the average once whole frames come.
TEST(LiveAnalyser, FramesNotYetWholeAreNeitherPeaksNorAveraged)
{
    LiveAnalyserSettings settings = settingsFor(48000, 12, 3);
    // A hop of 1024 in a frame of 4096: the frames ending at 1024, 2048 and 3072 are not yet
    // whole, and the one at 4096 is the first that is.
    settings.framesPerSecond = 48000.0 / 1024;
    settings.averaging = Averaging::running;
    LiveAnalyser atOnce(settings), resetWhenWhole(settings);
    const std::size_t point = nearestPoint(atOnce.spectrum(), 2000.0);
    std::vector<float> samples = sine(atOnce.spectrum().frequencyHz[point], -6.0, 48000, 12288);
    // Loud at first, then quieter.
    for (std::size_t n = 3072; n < samples.size(); ++n)
        samples[n] *= 0.1f;
    const std::span<const float> all(samples);
    ASSERT_EQ(atOnce.process(all.first(3072)), 3);
    EXPECT_NEAR(atOnce.spectrum().levelDb[point], -6.0, 0.5);
    EXPECT_EQ(atOnce.spectrum().peakDb[point], -std::numeric_limits<double>::infinity());
    atOnce.process(all.subspan(3072));
    resetWhenWhole.process(all.first(3072));
    // The reset throws away the average by hand at the point where the other analyser must do so
    // itself. The results agree only if it keeps the sound received so far, so that both average
    // the same nine frames, ending at 4096 to 12288.
    resetWhenWhole.reset();
    resetWhenWhole.process(all.subspan(3072));
    EXPECT_DOUBLE_EQ(atOnce.spectrum().levelDb[point], resetWhenWhole.spectrum().levelDb[point]);
    EXPECT_DOUBLE_EQ(atOnce.spectrum().peakDb[point], resetWhenWhole.spectrum().peakDb[point]);
}

// A band is the power of the lines within its edges: over a whole octave of
// bands the power is the same at any resolution.
TEST(LiveAnalyser, FinerBandsShareTheOctavesPower)
{
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<float> samples(1 << 16);
    for (float& s : samples)
        s = noise(random);
    LiveAnalyser octaves(settingsFor(48000, 16, 1));
    LiveAnalyser fine(settingsFor(48000, 16, 3));
    octaves.process(samples);
    fine.process(samples);
    const std::size_t octave = nearestPoint(octaves.spectrum(), 1000.0);
    const std::size_t third = nearestPoint(fine.spectrum(), 1000.0);
    double power = 0.0;
    // The bands centred near 794, 1000 and 1259 Hz together span the octave round 1 kHz. Powers
    // add, decibels do not, hence the conversion before the sum and back after it.
    for (std::size_t p = third - 1; p <= third + 1; ++p)
        power += std::pow(10.0, fine.spectrum().levelDb[p] / 10.0);
    EXPECT_NEAR(10.0 * std::log10(power), octaves.spectrum().levelDb[octave], 0.01);
}

// The lines are those of a naive DFT of the last frame, Hann-windowed,
// scaled so that a sine on a line reads its own level.
TEST(LiveAnalyser, LinesMatchANaiveTransformOfTheLastFrame)
{
    constexpr int order = 9, length = 1 << order;
    std::mt19937 random(3);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> samples(length + 300);
    for (float& s : samples)
        s = noise(random);
    LiveAnalyserSettings settings = settingsFor(8000, order, 0);
    // With a hop of 100, 812 samples give 8 frames; the 12 left over belong to none.
    settings.framesPerSecond = 8000.0 / 100;
    LiveAnalyser analyser(settings);
    ASSERT_EQ(analyser.process(samples), 8);
    // Frames end after 100, 200, … 800 samples.
    const std::size_t start = 800 - length;
    for (int k = 1; k <= length / 2; k += 7) {
        std::complex<double> sum;
        for (int n = 0; n < length; ++n) {
            // The periodic Hann window, divided by length and not by length - 1; its mean is
            // exactly 0.5.
            const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / length);
            sum += double(samples[start + std::size_t(n)]) * w * std::polar(1.0, -2.0 * std::numbers::pi * k * n / length);
        }
        // A sine of amplitude A on a line sums to A times length / 2 times the window's mean of
        // 0.5; the factors undo both.
        const double amplitude = std::abs(sum) * 2.0 / length / 0.5;
        EXPECT_NEAR(analyser.spectrum().levelDb[std::size_t(k - 1)], 20.0 * std::log10(amplitude), 1e-9) << "line " << k;
        EXPECT_DOUBLE_EQ(analyser.spectrum().frequencyHz[std::size_t(k - 1)], 8000.0 * k / length);
    }
}

// Frames of one sine, each frame at its own level: the averages follow
// from their definitions, in power.
struct AveragingCase {
    Averaging averaging;
    // Bears on lastFrames: the last 2 of the powers give (16 + 64) / 2 = 40, and asking for 10
    // when only four frames have come gives 85 / 4, the mean of those there are.
    int averagedFrames;
    double timeConstantSeconds;
    double expected; // power after frames at powers 1, 4, 16, 64
};

class AveragingRule : public ::testing::TestWithParam<AveragingCase> {};

TEST_P(AveragingRule, AveragesTheFramesPowers)
{
    constexpr int order = 10, length = 1 << order, rate = 48000;
    const AveragingCase c = GetParam();
    LiveAnalyserSettings settings = settingsFor(rate, order, 0);
    // The hop equals the frame, so each call below completes exactly one frame and no frame mixes
    // two levels.
    settings.framesPerSecond = double(rate) / length;
    settings.averaging = c.averaging;
    settings.averagedFrames = c.averagedFrames;
    settings.timeConstantSeconds = c.timeConstantSeconds;
    LiveAnalyser analyser(settings);
    const double hz = double(rate) / length * 40;
    for (const double power : {1.0, 4.0, 16.0, 64.0})
        analyser.process(sine(hz, 10.0 * std::log10(power) - 40.0, rate, length));
    EXPECT_NEAR(analyser.spectrum().levelDb[39], 10.0 * std::log10(c.expected) - 40.0, 1e-6);
    EXPECT_EQ(analyser.spectrum().frames, 4);
}

const double frameSeconds = 1024.0 / 48000;
// The share of the old average left after one frame, e^(-0.0213 / 0.05) = 0.653. The exponential
// case starts from the first frame's power and not from zero: 1, then 2.04, 6.89 and 26.7.
const double kept = std::exp(-frameSeconds / 0.05);

INSTANTIATE_TEST_SUITE_P(
    Rules, AveragingRule,
    ::testing::Values(AveragingCase{Averaging::off, 8, 1.0, 64.0}, AveragingCase{Averaging::lastFrames, 2, 1.0, 40.0},
                      AveragingCase{Averaging::lastFrames, 3, 1.0, 28.0},
                      AveragingCase{Averaging::lastFrames, 10, 1.0, 85.0 / 4},
                      AveragingCase{Averaging::running, 8, 1.0, 85.0 / 4},
                      AveragingCase{Averaging::exponential, 8, 0.05,
                                    ((1.0 * kept + 4.0 * (1 - kept)) * kept + 16.0 * (1 - kept)) * kept +
                                        64.0 * (1 - kept)}));

TEST(LiveAnalyser, ResetStartsTheAverageAgain)
{
    constexpr int order = 10, length = 1 << order, rate = 48000;
    LiveAnalyserSettings settings = settingsFor(rate, order, 0);
    settings.framesPerSecond = double(rate) / length;
    settings.averaging = Averaging::running;
    LiveAnalyser analyser(settings);
    const double hz = double(rate) / length * 40;
    // Kept in the average, these three frames would hold it at about -11.2 dB after the quiet one,
    // and the peak at -10.
    analyser.process(sine(hz, -10.0, rate, 3 * length));
    analyser.reset();
    analyser.process(sine(hz, -30.0, rate, length));
    EXPECT_NEAR(analyser.spectrum().levelDb[39], -30.0, 1e-6);
    EXPECT_NEAR(analyser.spectrum().peakDb[39], -30.0, 1e-6);
    EXPECT_EQ(analyser.spectrum().frames, 1);
}

TEST(LiveAnalyser, PeaksHoldTheHighestLevelUntilReset)
{
    constexpr int order = 10, length = 1 << order, rate = 48000;
    LiveAnalyserSettings settings = settingsFor(rate, order, 3);
    settings.framesPerSecond = double(rate) / length;
    LiveAnalyser analyser(settings);
    analyser.process(sine(1000.0, -6.0, rate, 2 * length));
    analyser.process(sine(1000.0, -26.0, rate, 2 * length));
    const std::size_t point = nearestPoint(analyser.spectrum(), 1000.0);
    EXPECT_NEAR(analyser.spectrum().levelDb[point], -26.0, 0.2);
    EXPECT_NEAR(analyser.spectrum().peakDb[point], -6.0, 0.2);
    // Only frames after this count: the earlier -6 dB must not come back with the next quiet
    // frame.
    analyser.resetPeaks();
    analyser.process(sine(1000.0, -26.0, rate, length));
    EXPECT_NEAR(analyser.spectrum().peakDb[point], -26.0, 0.2);
}

TEST(LiveAnalyser, SpectrogramRowsAreEachFramesOwnLevelsNewestFirst)
{
    constexpr int order = 10, length = 1 << order, rate = 48000;
    LiveAnalyserSettings settings = settingsFor(rate, order, 0);
    settings.framesPerSecond = double(rate) / length;
    // Running, so that a row holding the average would show: over the four frames that is about
    // -25.6 dB, not the -20 of the newest.
    settings.averaging = Averaging::running;
    settings.spectrogramRows = 3;
    LiveAnalyser analyser(settings);
    const double hz = double(rate) / length * 40;
    for (const double level : {-50.0, -40.0, -30.0, -20.0})
        analyser.process(sine(hz, level, rate, length));
    // Four frames into three rows push out the oldest, -50 dB.
    ASSERT_EQ(analyser.spectrogramRowsFilled(), 3);
    EXPECT_NEAR(analyser.spectrogramRow(0)[39], -20.0, 1e-4);
    EXPECT_NEAR(analyser.spectrogramRow(1)[39], -30.0, 1e-4);
    EXPECT_NEAR(analyser.spectrogramRow(2)[39], -40.0, 1e-4);
    EXPECT_EQ(analyser.spectrogramRow(0).size(), analyser.spectrum().frequencyHz.size());
}

// Lines of equal power per octave (amplitude falling as 1/sqrt(f), as
// pink noise's) draw flat once compensated.
TEST(LiveAnalyser, PinkCompensationDrawsPinkLinesFlat)
{
    constexpr int order = 12, length = 1 << order, rate = 48000;
    LiveAnalyserSettings settings = settingsFor(rate, order, 0);
    settings.pinkCompensation = true;
    LiveAnalyser analyser(settings);
    const std::vector<int> lines{10, 40, 160, 640};
    std::vector<float> samples(length, 0.0f);
    for (const int k : lines) {
        const std::vector<float> part = sine(double(rate) / length * k, -20.0 - 10.0 * std::log10(k), rate, length);
        for (std::size_t n = 0; n < samples.size(); ++n)
            samples[n] += part[n];
    }
    analyser.process(samples);
    const double first = analyser.spectrum().levelDb[std::size_t(lines.front() - 1)];
    for (const int k : lines)
        EXPECT_NEAR(analyser.spectrum().levelDb[std::size_t(k - 1)], first, 1e-6) << "line " << k;
}

TEST(LiveAnalyser, CalibrationShiftsEveryLevel)
{
    const int rate = 48000, order = 14;
    LiveAnalyserSettings settings = settingsFor(rate, order, 3);
    LiveAnalyser plain(settings);
    // The offset is added and the microphone's own gain taken off: 94 + 1 = 95 dB at 1 kHz and 94
    // - 2.5 = 91.5 dB at 4 kHz. The two sines lie on either side of the 1500 Hz step.
    settings.levelOffsetDb = 94.0;
    settings.microphoneGainDb = [](double hz) { return hz > 1500.0 ? 2.5 : -1.0; };
    LiveAnalyser calibrated(settings);
    std::vector<float> samples = sine(1000.0, -20.0, rate, 1 << order);
    const std::vector<float> high = sine(4000.0, -30.0, rate, 1 << order);
    for (std::size_t n = 0; n < samples.size(); ++n)
        samples[n] += high[n];
    plain.process(samples);
    calibrated.process(samples);
    const std::size_t low = nearestPoint(plain.spectrum(), 1000.0), upper = nearestPoint(plain.spectrum(), 4000.0);
    EXPECT_NEAR(calibrated.spectrum().levelDb[low] - plain.spectrum().levelDb[low], 95.0, 1e-9);
    EXPECT_NEAR(calibrated.spectrum().levelDb[upper] - plain.spectrum().levelDb[upper], 91.5, 1e-9);
}

// IEC 61260-1's nominal centres, to the digits its table prints.
TEST(LiveAnalyser, ThirdOctaveCentresAreTheStandardsOnes)
{
    LiveAnalyser analyser(settingsFor(48000, 16, 3));
    const std::vector<double>& centres = analyser.spectrum().frequencyHz;
    for (const double nominal : {20.0, 31.5, 63.0, 125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0, 16000.0}) {
        const double centre = centres[nearestPoint(analyser.spectrum(), nominal)];
        EXPECT_NEAR(centre / nominal, 1.0, 0.02) << nominal;
    }
    // Half a third octave is a factor of 10^0.05 = 1.122, so this is the last band's upper edge
    // and must stay below half the rate: a band centred on 19953 Hz ends at 22387 Hz and fits.
    EXPECT_LT(centres.back() * std::pow(10.0, 0.05), 24000.0);
}

TEST(LiveAnalyser, RefusesSettingsNoFrontEndOffers)
{
    // Each change is made alone on otherwise default settings, so that a refusal comes from that
    // field.
    const auto refused = [](auto change) {
        LiveAnalyserSettings settings;
        change(settings);
        // The braces matter: LiveAnalyser(settings) as a statement would declare a new variable
        // called settings instead of building an analyser from this one.
        EXPECT_THROW(LiveAnalyser{settings}, std::invalid_argument);
    };
    refused([](LiveAnalyserSettings& s) { s.sampleRate = 0; });
    refused([](LiveAnalyserSettings& s) { s.transformOrder = 7; });
    refused([](LiveAnalyserSettings& s) { s.transformOrder = 21; });
    refused([](LiveAnalyserSettings& s) { s.bandsPerOctave = 2; });
    refused([](LiveAnalyserSettings& s) { s.framesPerSecond = 0.0; });
    // NaN fails every ordered comparison, so a plain test for values at or below zero lets it
    // through; it needs a check of its own or one written the other way round.
    refused([](LiveAnalyserSettings& s) { s.framesPerSecond = std::nan(""); });
    refused([](LiveAnalyserSettings& s) { s.averagedFrames = 0; });
    refused([](LiveAnalyserSettings& s) { s.timeConstantSeconds = -1.0; });
    refused([](LiveAnalyserSettings& s) { s.spectrogramRows = 0; });
}

} // namespace
