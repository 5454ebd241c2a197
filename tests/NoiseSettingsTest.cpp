/*
 * Checks noise periods made from settings, and the files written from them, with measurements that
 * do not rely on the generator's own figures: FFTW spectra, RMS, peak and correlation, libsndfile,
 * ffprobe and ffmpeg. Most tests fill in a NoiseSettings, let firstPeriod synthesise one repeating
 * period from a freshly seeded state, and pull out single channels for the helper functions. Tests
 * of the file itself go through writeFile, which synthesises the same period again, so a test can
 * hold samples and file side by side. The fixture resets the process-wide random state and WAV
 * header first, because the comparison with the classic writer depends on both.
 */
#include "noise/Loudness.h"
#include "noise/NoiseGenerator.h"
#include "noise/NoiseSettings.h"
#include "noise/RandomSource.h"
#include "noise/SpectralShaping.h"
#include "render/NoiseFileWriter.h"
#include "render/PinkNoiseFile.h"
#include "wave/WaveHeader.h"

#include "SoundFileSupport.h"
#include "TestSupport.h"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numeric>

using namespace velorin;

namespace {

// The settings' first period, which must be made.
NoisePeriod firstPeriod(const NoiseSettings& s, int threads = 0)
{
    // The state is local and seeded anew on each call, so equal settings must give equal periods.
    // The tests that compare a written file with a second call of this function rest on that.
    RandomState state = seededRandomState(s);
    PeriodResult r = synthesisePeriod(s, state, threads);
    // EXPECT rather than ASSERT, because gtest's fatal assertions only compile in functions
    // returning void. After a failure the caller therefore still goes on with whatever period came
    // back.
    EXPECT_EQ(r.status, PeriodStatus::made);
    // The period is a member of r, not a local variable of its own, so a plain return would copy
    // the sample buffers. The move avoids that.
    return std::move(r.period);
}

// Samples are interleaved by frame, so channel ch of frame f sits at f * channels + ch. With 3
// channels, frame 2 of channel 1 is sample 7. ch must be below p.channels.
std::vector<double> channelOf(const NoisePeriod& p, int ch)
{
    std::vector<double> v(static_cast<std::size_t>(p.frames));
    for (std::int64_t f = 0; f < p.frames; ++f)
        v[static_cast<std::size_t>(f)] = p.samples[static_cast<std::size_t>(f * p.channels + ch)];
    return v;
}

// Power of bins 0 … N/2, by FFTW rather than our own transform.
std::vector<double> powerSpectrum(const std::vector<double>& x)
{
    const int n = static_cast<int>(x.size());
    // FFTW takes a non-const input pointer, so the transform works on a copy and the caller's
    // samples stay as they are.
    std::vector<double> in(x);
    // A real transform of n points has n / 2 + 1 distinct bins, the rest being mirrored
    // conjugates. For 65536 samples that is bins 0 to 32768.
    std::vector<std::complex<double>> out(static_cast<std::size_t>(n / 2 + 1));
    // FFTW_ESTIMATE plans without touching the arrays. FFTW_MEASURE would overwrite the input,
    // which is already filled here. The cast relies on std::complex<double> having the layout of
    // fftw_complex.
    fftw_plan plan = fftw_plan_dft_r2c_1d(n, in.data(), reinterpret_cast<fftw_complex*>(out.data()), FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    std::vector<double> power(out.size());
    // FFTW does not scale its result, so these powers grow with the length of x. Callers use them
    // only in ratios or differences in which that factor drops out.
    for (std::size_t k = 0; k < out.size(); ++k)
        power[k] = std::norm(out[k]);
    return power;
}

// Least-squares slope of 10·log10(power) against log2(frequency) over bins
// [first, last]: dB per octave.
double slopePerOctave(const std::vector<double>& power, std::size_t first, std::size_t last)
{
    // first must be at least 1, since log2(0) is minus infinity, and the range needs two bins or
    // more, or the quotient below becomes 0 / 0. A bin without power would also spoil the sums.
    double sx = 0, sy = 0, sxx = 0, sxy = 0, n = 0;
    for (std::size_t k = first; k <= last; ++k) {
        const double x = std::log2(static_cast<double>(k));
        const double y = 10.0 * std::log10(power[k]);
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
        n += 1;
    }
    // Powers 1 and 0.5 in bins 1 and 2 give x = 0, 1 and y = 0, -3.01, hence (2 * -3.01 - 1 *
    // -3.01) / (2 * 1 - 1 * 1) = -3.01 dB per octave.
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

// For amplitude ratios: 0.5 gives -6.02 dB. Power ratios in these tests use 10 * log10 instead,
// and mixing the two would double or halve a result.
double db(double ratio) { return 20.0 * std::log10(ratio); }

// No mean is taken off, so a constant offset would count as level. An empty vector gives 0 / 0.
double rms(const std::vector<double>& v)
{
    return std::sqrt(std::inner_product(v.begin(), v.end(), v.begin(), 0.0) / static_cast<double>(v.size()));
}

// Normalised product at zero lag, without removing means: {1, 0} against {1, 1} gives 1 / sqrt(1 *
// 2) = 0.707. b must be at least as long as a, and a silent channel gives NaN.
double correlation(const std::vector<double>& a, const std::vector<double>& b)
{
    return std::inner_product(a.begin(), a.end(), b.begin(), 0.0) /
           std::sqrt(std::inner_product(a.begin(), a.end(), a.begin(), 0.0) *
                     std::inner_product(b.begin(), b.end(), b.begin(), 0.0));
}

// Synthesises its own period from the settings, so nothing is handed over from an earlier
// firstPeriod call. The path comes back even if writing failed; the failed expectation is then the
// only sign. Reusing a name within one test targets the same path.
std::string writeFile(const TempDir& dir, const NoiseSettings& s, const std::string& name = "noise.wav")
{
    const std::string path = dir.file(name);
    const NoisePeriod p = firstPeriod(s);
    EXPECT_EQ(writeNoiseFile(path, p, fileLayoutOf(s)).result, writeSucceeded);
    return path;
}

class NoiseSettingsTest : public ::testing::Test {
protected:
    // Tests in one process share these globals, and the classic writer moves the random state on.
    // Without the reset a result would depend on which tests ran before.
    void SetUp() override
    {
        setRandomState(initialRandomState);
        WaveHeader = WaveHeaderRecord{};
    }
    TempDir dir;
};

// The classic writer draws from the process-wide random state while the generator keeps its own.
// Both start at the same point, and matching second files show that both move on by the same
// amount per file.
TEST_F(NoiseSettingsTest, DefaultSettingsGiveTheClassicFilesFirstAndLater)
{
    NoiseSettings s;
    // One minute means six copies of the period, which matches the classic repeat count of 5: the
    // first block plus five repeats.
    s.minutes = 1;
    // Made once, outside the loop, so that the second period continues the generator's stream. A
    // generator made inside the loop would produce the first file twice.
    NoiseGenerator generator(s);
    for (const char* name : {"first.wav", "second.wav"}) {
        const std::string classic = dir.file(std::string("classic-") + name);
        ASSERT_EQ(writePinkNoiseFile(classic.c_str(), 5), writeSucceeded);
        const PeriodResult r = generator.nextPeriod();
        const std::string ours = dir.file(name);
        ASSERT_EQ(writeNoiseFile(ours, r.period, fileLayoutOf(s)).result, writeSucceeded);
        EXPECT_EQ(readBytes(ours), readBytes(classic)) << name;
    }
    EXPECT_EQ(generator.randomState().x, currentRandomState().x);
}

// Power goes as 1 / f^exponent, so each octave changes it by exponent * -3.0103 dB: 2 falls by
// 6.02 dB, 0 is flat and -2 rises by 6.02 dB.
TEST_F(NoiseSettingsTest, EachColourHasItsSlope)
{
    for (const double exponent : {-2.0, -1.0, 0.0, 0.5, 1.0, 2.0}) {
        NoiseSettings s;
        s.exponent = exponent;
        // A peak target fixes the largest sample whatever the shape of the noise, so no colour can
        // be refused for clipping. An RMS target would leave the peak to the crest factor of each
        // colour.
        s.levelTarget = LevelTarget::peak;
        s.levelDb = -1.0;
        s.format = SampleFormat::float32;
        const std::vector<double> power = powerSpectrum(channelOf(firstPeriod(s), 0));
        // The fit starts at bin 1 because bin 0 has no logarithm, and runs to the last bin, at
        // half the sample rate.
        EXPECT_NEAR(slopePerOctave(power, 1, power.size() - 1), exponent * -3.0103, 0.05) << exponent;
    }
}

TEST_F(NoiseSettingsTest, BrickWallAndButterworthBands)
{
    NoiseSettings s;
    s.sampleRate = 48000;
    s.periodOrder = 16;
    s.magnitudes = Magnitudes::exact;
    s.format = SampleFormat::float32;
    // Edges on whole bins (48000 / 65536 Hz apart).
    const double binHz = 48000.0 / 65536.0;
    // The edges come to 128 * 0.7324 = 93.75 Hz and 8192 * 0.7324 = 6000 Hz. The loop below leaves
    // bins 128 and 8192 themselves unchecked and wants exact zeros only outside them.
    s.lowCutHz = 128 * binHz;
    s.highCutHz = 8192 * binHz;
    const std::vector<double> weights = binWeights(s, 16);
    for (std::size_t k = 0; k < weights.size(); ++k) {
        if (k < 128 || k > 8192) {
            ASSERT_EQ(weights[k], 0.0) << k;
        }
    }
    const std::vector<double> brick = powerSpectrum(channelOf(firstPeriod(s), 0));
    const double inBand = brick[1000];
    // A power ratio of 1e-20 is -200 dB, which leaves room for rounding in the transforms. Only
    // bins 0 to 127, below the band, are measured here; the weights above cover both sides.
    EXPECT_LT(*std::max_element(brick.begin(), brick.begin() + 128), inBand * 1e-20);

    // From here on the same edges belong to a Butterworth filter, which has a gain of 1 / sqrt(2),
    // or -3.01 dB, at its cut-off frequency whatever its order.
    s.filterOrder = 4;
    NoiseSettings unfiltered = s;
    // A cut frequency of zero means no limit on that side, so these settings give the bare
    // spectral line the filter is measured against.
    unfiltered.lowCutHz = unfiltered.highCutHz = 0;
    const std::vector<double> line = binWeights(unfiltered, 16);
    const std::vector<double> shaped = binWeights(s, 16);
    // Dividing by the unfiltered weights removes the slope of the noise, and dividing by this
    // ratio removes any difference in overall scale. Bin 1000 lies almost three octaves inside
    // either edge, where an order 4 filter has practically no effect.
    const double scale = shaped[1000] / line[1000];
    for (const std::size_t edge : {std::size_t{128}, std::size_t{8192}})
        EXPECT_NEAR(db(shaped[edge] / line[edge] / scale), -3.0103, 0.1) << edge;
    // The file holds what the weights say.
    const std::vector<double> butterworth = powerSpectrum(channelOf(firstPeriod(s), 0));
    // Here the ratio is one of powers, so it takes 10 * log10 and the weights, which are
    // amplitudes, enter squared.
    EXPECT_NEAR(10 * std::log10(butterworth[128] / butterworth[1000] * line[1000] * line[1000] / (line[128] * line[128])),
                -3.0103, 0.1);
}

TEST_F(NoiseSettingsTest, ExactMagnitudesPutThirdOctaveBandsOnTheLine)
{
    NoiseSettings s;
    s.magnitudes = Magnitudes::exact;
    s.format = SampleFormat::float32;
    const NoisePeriod p = firstPeriod(s);
    const std::vector<double> power = powerSpectrum(channelOf(p, 0));
    const double binHz = 44100.0 / static_cast<double>(p.frames);
    std::vector<double> deviations;
    for (int band = -17; band <= 12; ++band) {
        const double centre = 1000.0 * std::pow(2.0, band / 3.0);
        // Rounding inwards keeps only bins whose centre lies within a sixth of an octave of the
        // band centre. With 524288 frames a bin is 0.0841 Hz wide, so the 1 kHz band, 890.9 to
        // 1122.5 Hz, covers bins 10592 to 13344.
        const auto lo = static_cast<std::size_t>(std::ceil(centre / std::pow(2.0, 1.0 / 6) / binHz));
        const auto hi = static_cast<std::size_t>(std::floor(centre * std::pow(2.0, 1.0 / 6) / binHz));
        double sum = 0, ideal = 0;
        for (std::size_t k = lo; k <= hi; ++k) {
            // The ideal 1 / k line is summed over the same bins as the measured power, so the
            // uneven number of bins at the band edges affects both alike and cancels in the ratio.
            sum += power[k];
            ideal += 1.0 / static_cast<double>(k);
        }
        deviations.push_back(10 * std::log10(sum / ideal));
    }
    // The spectrum has an arbitrary scale, so bands are held against their common mean. Only the
    // shape is tested here, not the level.
    const double mean = std::accumulate(deviations.begin(), deviations.end(), 0.0) / deviations.size();
    for (std::size_t b = 0; b < deviations.size(); ++b)
        EXPECT_NEAR(deviations[b], mean, 0.1) << "band " << b;
}

TEST_F(NoiseSettingsTest, LevelsHoldInTheFileForEveryReference)
{
    struct Case {
        LevelTarget target;
        LevelReference reference;
        double levelDb;
        SampleFormat format;
        Dither dither;
    };
    // The two -70 dB rows at 16 bits are the delicate ones. Undithered rounding adds about 0.007
    // dB there, which the tolerance of 0.01 dB still covers, while dither adds 0.02 dB and has to
    // be reckoned with.
    for (const Case c : {Case{LevelTarget::rms, LevelReference::sine, -20.0, SampleFormat::pcm24, Dither::tpdf},
                         Case{LevelTarget::rms, LevelReference::square, -20.0, SampleFormat::pcm16, Dither::none},
                         Case{LevelTarget::rms, LevelReference::sine, -70.0, SampleFormat::pcm16, Dither::none},
                         Case{LevelTarget::rms, LevelReference::sine, -70.0, SampleFormat::pcm16, Dither::tpdf},
                         Case{LevelTarget::peak, LevelReference::sine, -1.0, SampleFormat::pcm16, Dither::none},
                         Case{LevelTarget::peak, LevelReference::sine, 0.0, SampleFormat::pcm32, Dither::none},
                         Case{LevelTarget::rms, LevelReference::sine, -18.0, SampleFormat::float32, Dither::none}}) {
        NoiseSettings s;
        s.levelTarget = c.target;
        s.levelReference = c.reference;
        s.levelDb = c.levelDb;
        s.format = c.format;
        s.dither = c.dither;
        s.durationSeconds = 5;
        const SoundFile f = readWithSndfile(writeFile(dir, s));
        double measured;
        if (c.target == LevelTarget::peak) {
            double peak = 0;
            for (const double v : f.samples)
                peak = std::max(peak, std::abs(v));
            measured = db(peak);
        } else {
            // A full-scale sine has an RMS of 1 / sqrt(2) and a full-scale square wave one of 1.
            // An RMS of 0.0707 is thus -20 dB by the sine reference but -23 dB by the square one.
            measured = db(rms(f.samples) * (c.reference == LevelReference::sine ? std::sqrt(2.0) : 1.0));
        }
        // The level is the noise's own; TPDF dither and rounding add a
        // quarter of a step squared on top.
        const double step = std::ldexp(1.0, 1 - 8 * bytesPerSample(c.format));
        // The factor 2 is the sine reference applied to a mean square, and the dithered rows all
        // use that reference. At 16 bits the step is 2^-15, which gives -93.3 dB.
        const double ditherDb = 10 * std::log10(2 * 0.25 * step * step);
        // Independent noises add as powers, not as decibels: -70 dB and -93.3 dB together make
        // -69.98 dB. A peak target has no such correction.
        const double expected = c.dither == Dither::tpdf && c.target == LevelTarget::rms
                                    ? 10 * std::log10(std::pow(10.0, c.levelDb / 10) + std::pow(10.0, ditherDb / 10))
                                    : c.levelDb;
        EXPECT_NEAR(measured, expected, 0.01) << c.levelDb << " format " << static_cast<int>(c.format);
    }
}

TEST_F(NoiseSettingsTest, ChannelsHaveTheAskedCorrelation)
{
    struct Case {
        int channels;
        double correlation;
        Magnitudes magnitudes;
        double tolerance;
    };
    // Random magnitudes must meet the correlation almost to rounding error, while exact magnitudes
    // are given 0.01, since there each channel's spectrum is fixed as well.
    for (const Case c : {Case{2, -0.5, Magnitudes::random, 1e-9}, Case{2, 0.0, Magnitudes::random, 1e-9},
                         Case{4, 0.7, Magnitudes::random, 1e-9}, Case{8, 0.0, Magnitudes::random, 1e-9},
                         Case{2, 1.0, Magnitudes::random, 1e-9}, Case{2, 0.0, Magnitudes::exact, 0.01},
                         Case{3, 0.5, Magnitudes::exact, 0.01}}) {
        NoiseSettings s;
        s.channels = c.channels;
        s.correlation = c.correlation;
        s.magnitudes = c.magnitudes;
        s.periodOrder = 16;
        s.format = SampleFormat::float32;
        s.levelDb = -20;
        const NoisePeriod p = firstPeriod(s);
        const std::vector<double> first = channelOf(p, 0);
        // Each further channel is held against channel 0 only; pairs such as 1 and 2 are not
        // compared.
        for (int ch = 1; ch < c.channels; ++ch) {
            const std::vector<double> other = channelOf(p, ch);
            EXPECT_NEAR(correlation(first, other), c.correlation, c.tolerance) << c.channels << " channels";
            EXPECT_NEAR(db(rms(other) / rms(first)), 0.0, 1e-9);
        }
        if (c.magnitudes == Magnitudes::exact) {
            // Every channel keeps its magnitudes on the line.
            const std::vector<double> power = powerSpectrum(channelOf(p, c.channels - 1));
            // On a 1 / f line power times bin number is constant, so each product must equal that
            // of bin 1. The highest bin, 30000, has to stay below 32768, the last bin of a period
            // of order 16.
            for (const std::size_t k : {std::size_t{3}, std::size_t{300}, std::size_t{30000}})
                EXPECT_NEAR(10 * std::log10(power[k] * k / (power[1] * 1)), 0.0, 1e-6) << k;
        }
    }
}

// Lowering the crest factor changes the samples of every channel, which could disturb level,
// correlation and magnitudes. All of them are therefore measured again on the finished period.
TEST_F(NoiseSettingsTest, ALoweredCrestFactorKeepsTheCorrelation)
{
    struct Case {
        int channels;
        double correlation;
        double crestDb;
        int periodOrder;
        Magnitudes magnitudes = Magnitudes::random;
    };
    for (const Case c : {Case{2, -0.5, 7.0, 19}, Case{2, 0.5, 6.0, 19}, Case{2, 0.0, 7.0, 17}, Case{3, 0.7, 6.5, 17},
                         Case{2, 0.9, 6.0, 19}, Case{2, -0.9, 7.0, 18}, Case{2, -0.5, 7.0, 19, Magnitudes::exact},
                         Case{3, 0.5, 7.0, 16, Magnitudes::exact}}) {
        NoiseSettings s;
        s.magnitudes = c.magnitudes;
        s.channels = c.channels;
        s.correlation = c.correlation;
        s.crestDb = c.crestDb;
        s.periodOrder = c.periodOrder;
        s.format = SampleFormat::float32;
        s.levelDb = -20;
        const NoisePeriod p = firstPeriod(s);
        const std::vector<double> first = channelOf(p, 0);
        for (int ch = 0; ch < c.channels; ++ch) {
            const std::vector<double> x = channelOf(p, ch);
            double peak = 0;
            for (const double v : x)
                peak = std::max(peak, std::abs(v));
            // The crest factor is the peak over the plain RMS, without the sine reference: 7 dB
            // means a peak of 2.24 times the RMS. The level check below does apply that reference.
            EXPECT_NEAR(db(peak / rms(x)), c.crestDb, 0.2) << c.correlation << " channel " << ch;
            EXPECT_NEAR(db(rms(x) * std::sqrt(2.0)), -20.0, 0.01);
            if (ch > 0) {
                EXPECT_NEAR(correlation(first, x), c.correlation, 1e-3) << c.channels << " channels";
            }
            if (c.magnitudes == Magnitudes::exact) {
                const std::vector<double> power = powerSpectrum(x);
                // The shortest period in the table has order 16, with bins up to 32768, so bin
                // 30000 exists in every case.
                for (const std::size_t k : {std::size_t{3}, std::size_t{300}, std::size_t{30000}})
                    EXPECT_NEAR(10 * std::log10(power[k] * k / power[1]), 0.0, 1e-6) << k;
            }
        }
    }
}

TEST_F(NoiseSettingsTest, ClippingIsRefusedUnlessAllowed)
{
    NoiseSettings s;
    s.levelDb = -3.0;
    // The state is set explicitly and put back before each run, so that all three runs draw the
    // same noise.
    RandomState state = initialRandomState;
    const PeriodResult refused = synthesisePeriod(s, state);
    EXPECT_EQ(refused.status, PeriodStatus::wouldClip);
    EXPECT_GT(refused.figures.clippedSamples, 0);
    EXPECT_GT(refused.figures.clipExcessDb, 0.0);
    // A refused period comes back without bytes, so there is nothing a caller could write by
    // mistake.
    EXPECT_TRUE(refused.period.bytes.empty());

    // Lowered by the excess named, nothing clips.
    s.levelDb -= refused.figures.clipExcessDb + 0.01;
    // The excess was measured on the noise drawn from this state. Other noise has another peak and
    // might clip at the lowered level.
    state = initialRandomState;
    EXPECT_EQ(synthesisePeriod(s, state).status, PeriodStatus::made);

    s.levelDb = -3.0;
    s.allowClipping = true;
    state = initialRandomState;
    const PeriodResult saturated = synthesisePeriod(s, state);
    ASSERT_EQ(saturated.status, PeriodStatus::made);
    // Saturated samples reach full scale. The largest positive 16-bit code, 32767 / 32768, is
    // -0.0003 dB, hence the small tolerance.
    EXPECT_NEAR(saturated.figures.channels[0].peakDbfs, 0.0, 0.001);
}

TEST_F(NoiseSettingsTest, TpdfDitherErrorIsTriangularPlusRounding)
{
    NoiseSettings s;
    s.dither = Dither::tpdf;
    // At this level the samples stay far from full scale. Saturation would add an error of its own
    // and break the bound of 1.5 steps.
    s.levelDb = -40;
    const NoisePeriod p = firstPeriod(s);
    double sum = 0, sumSquares = 0, largest = 0;
    for (std::size_t i = 0; i < p.samples.size(); ++i) {
        // Codes are stored low byte first. The bytes are joined as an int, and the cast brings
        // back the sign: FF FF gives 65535, which becomes -1.
        const auto code = static_cast<std::int16_t>(p.bytes[2 * i] | (p.bytes[2 * i + 1] << 8));
        // The period keeps its samples as they were before dither and rounding, so the difference
        // from the stored code, in steps, is exactly what the two have added.
        const double error = code - p.samples[i] * 32768.0;
        sum += error;
        sumSquares += error * error;
        largest = std::max(largest, std::abs(error));
    }
    const double n = static_cast<double>(p.samples.size());
    EXPECT_NEAR(sum / n, 0.0, 0.005);
    // Triangular dither of one step each way (1/6) plus the rounding (1/12).
    EXPECT_NEAR(sumSquares / n, 0.25, 0.005);
    // The dither reaches at most one step and rounding at most half a step more.
    EXPECT_LE(largest, 1.5);
}

TEST_F(NoiseSettingsTest, SameBytesForEveryThreadCountAndSeed)
{
    NoiseSettings s;
    s.channels = 3;
    s.correlation = 0.2;
    s.dither = Dither::tpdf;
    s.format = SampleFormat::pcm24;
    s.seed = 42;
    s.periodOrder = 17;
    const std::vector<unsigned char> one = firstPeriod(s, 1).bytes;
    // Dither and several channels are switched on so that their random draws are covered too. Work
    // shared among threads must not change which draw reaches which sample.
    for (const int threads : {2, 8})
        EXPECT_EQ(firstPeriod(s, threads).bytes, one) << threads;
    // Lowering the crest factor is extra work after the noise is drawn, so it gets its own
    // comparison, including a thread count that is not a power of two.
    NoiseSettings crest = s;
    crest.crestDb = 10;
    const std::vector<unsigned char> crestOnOne = firstPeriod(crest, 1).bytes;
    for (const int threads : {2, 3, 8})
        EXPECT_EQ(firstPeriod(crest, threads).bytes, crestOnOne) << threads << " threads, crest";
    s.seed = 43;
    EXPECT_NE(firstPeriod(s, 2).bytes, one);
}

TEST_F(NoiseSettingsTest, FilesOfEveryFormatReadBackSampleForSample)
{
    struct Case {
        SampleFormat format;
        int channels;
        int sndfileFormat;
        const char* ffprobeCodec;
        const char* ffprobeLayout;
    };
    for (const Case c : {Case{SampleFormat::pcm16, 2, SF_FORMAT_PCM_16, "pcm_s16le", nullptr},
                         Case{SampleFormat::pcm24, 1, SF_FORMAT_PCM_24, "pcm_s24le", "mono"},
                         Case{SampleFormat::pcm32, 2, SF_FORMAT_PCM_32, "pcm_s32le", "stereo"},
                         Case{SampleFormat::float32, 1, SF_FORMAT_FLOAT, "pcm_f32le", "mono"},
                         Case{SampleFormat::pcm24, 6, SF_FORMAT_PCM_24, "pcm_s24le", "5.1"}}) {
        NoiseSettings s;
        s.format = c.format;
        s.channels = c.channels;
        s.sampleRate = 48000;
        s.periodOrder = 16;
        s.durationSeconds = 3.0;
        // 3 s at 48000 Hz are 144000 frames, or 2.2 periods of 65536, so the file ends partway
        // through its third copy and both the repeat and the cut are tested.
        s.cutExactly = true;
        const std::string path = writeFile(dir, s);
        const NoisePeriod p = firstPeriod(s);
        const SoundFile f = readWithSndfile(path);
        EXPECT_EQ(f.info.format & SF_FORMAT_SUBMASK, c.sndfileFormat);
        EXPECT_EQ(f.info.channels, c.channels);
        EXPECT_EQ(f.info.samplerate, 48000);
        ASSERT_EQ(f.info.frames, 144000);
        // One quantisation step of the format, 2^-15 for 16 bits, allows for rounding. Float files
        // have no such step and get only the 1e-7 added below.
        const double step = c.format == SampleFormat::float32 ? 0.0 : std::ldexp(1.0, 1 - 8 * (c.format == SampleFormat::pcm16 ? 2 : c.format == SampleFormat::pcm24 ? 3 : 4));
        for (std::size_t i = 0; i < f.samples.size(); ++i) {
            // Both sides are interleaved, so the index wraps after frames times channels samples,
            // where the next copy begins.
            const double expected = p.samples[i % p.samples.size()];
            ASSERT_NEAR(f.samples[i], expected, step + 1e-7) << i;
        }
        // A second independent reader, which must be installed where the tests run. Its whole
        // output goes into the failure message.
        const std::string probe = commandOutput("ffprobe -v error -show_entries stream=codec_name,channels,channel_layout,sample_rate "
                                                "-of default=noprint_wrappers=1 " + quoted(path));
        EXPECT_NE(probe.find(std::string("codec_name=") + c.ffprobeCodec), std::string::npos) << probe;
        EXPECT_NE(probe.find("channels=" + std::to_string(c.channels)), std::string::npos) << probe;
        // A plain PCM header names no speakers; an extensible one does.
        if (c.ffprobeLayout) {
            EXPECT_NE(probe.find(std::string("channel_layout=") + c.ffprobeLayout), std::string::npos) << probe;
        }
    }
}

TEST_F(NoiseSettingsTest, LengthRules)
{
    struct Case {
        int rate;
        int minutes;
        std::optional<double> duration;
        bool cut;
        std::int64_t frames;
    };
    // Minutes give five periods each plus one, 1000 minutes making 5001 and not the 5047 that
    // would fill the time. A duration takes precedence over minutes and is rounded up to whole
    // periods: 90 s at 44100 Hz are 7.57 periods, so 8. Only with the cut set is it exact, 90 *
    // 44100 = 3969000.
    for (const Case c : {Case{44100, 10, {}, false, 51 * 524288LL}, Case{44100, 1000, {}, false, 5001 * 524288LL},
                         Case{48000, 1, {}, false, 6 * 524288LL}, Case{96000, 1, {}, false, 6 * 1048576LL},
                         Case{44100, 10, 90.0, false, 8 * 524288LL}, Case{44100, 10, 90.0, true, 3969000},
                         Case{48000, 10, 8 * 3600.0, false, 2637 * 524288LL}}) {
        NoiseSettings s;
        s.sampleRate = c.rate;
        s.minutes = c.minutes;
        s.durationSeconds = c.duration;
        s.cutExactly = c.cut;
        EXPECT_EQ(fileFrames(s), c.frames) << c.rate << " " << c.minutes;
    }
}

TEST_F(NoiseSettingsTest, FadesAreRaisedCosines)
{
    NoiseSettings s;
    s.format = SampleFormat::float32;
    s.durationSeconds = 20;
    s.fadeInSeconds = 1;
    s.fadeOutSeconds = 2;
    const SoundFile f = readWithSndfile(writeFile(dir, s));
    const NoisePeriod p = firstPeriod(s);
    const auto frames = static_cast<std::size_t>(f.info.frames);
    // The one-second fade spans 44100 frames. Its gain is 0 at frame 0, 0.146 at 11025, 0.5 at
    // 22050 and just under 1 at 44099.
    for (const std::size_t i : {std::size_t{0}, std::size_t{11025}, std::size_t{22050}, std::size_t{44099}})
        EXPECT_NEAR(f.samples[i], p.samples[i] * (0.5 - 0.5 * std::cos(M_PI * i / 44100.0)), 1e-7) << i;
    EXPECT_FLOAT_EQ(f.samples[44100], static_cast<float>(p.samples[44100]));
    // The fade-out is counted back from the last frame, so 44100 frames before it is the middle of
    // the 88200-frame fade, where the gain is 0.5. This frame lies beyond the first period, hence
    // the modulo.
    const std::size_t tail = frames - 1 - 44100;
    EXPECT_NEAR(f.samples[tail], p.samples[tail % p.samples.size()] * (0.5 - 0.5 * std::cos(M_PI * 44100 / 88200.0)),
                1e-7);
    // The fade ends on the last frame itself, not one past it, so the file closes on an exact
    // zero.
    EXPECT_EQ(f.samples[frames - 1], 0.0);
}

// Band power of the 1/3-octave bands from 31.5 Hz to 16 kHz, in dB.
std::vector<double> thirdOctaveLevels(const std::vector<double>& power, double binHz)
{
    std::vector<double> levels;
    for (int band = -15; band <= 12; ++band) {
        const double centre = 1000.0 * std::pow(2.0, band / 3.0);
        const auto lo = static_cast<std::size_t>(std::ceil(centre / std::pow(2.0, 1.0 / 6) / binHz));
        const auto hi = static_cast<std::size_t>(std::floor(centre * std::pow(2.0, 1.0 / 6) / binHz));
        // hi is the last bin inside the band, and the end iterator must point one past it. The
        // power vector therefore has to reach beyond the top edge of the 16 kHz band.
        levels.push_back(10 * std::log10(std::accumulate(power.begin() + lo, power.begin() + hi + 1, 0.0)));
    }
    return levels;
}

TEST_F(NoiseSettingsTest, LoudnessTargetAsFfmpegMeasuresIt)
{
    NoiseSettings s;
    s.sampleRate = 48000;
    s.lowCutHz = 500;
    s.highCutHz = 2000;
    s.filterOrder = 4;
    s.levelTarget = LevelTarget::loudness;
    s.levelDb = -23;
    s.durationSeconds = 60;
    const std::string path = writeFile(dir, s);
    // ffmpeg writes the filter's report to standard error, so it is redirected into the captured
    // output.
    const std::string report = commandOutput("ffmpeg -hide_banner -nostats -i " + quoted(path) +
                                             " -af ebur128 -f null - 2>&1");
    // The filter prints running values before its summary, and each carries the same label. The
    // last occurrence is the integrated loudness of the whole file.
    const std::size_t at = report.rfind("I:");
    ASSERT_NE(at, std::string::npos) << report;
    EXPECT_NEAR(std::stod(report.substr(at + 2)), -23.0, 0.1) << report.substr(at, 30);
}

// describe prints the loudness the levelling measured last instead of
// measuring the period once more: it must be the period's own.
TEST_F(NoiseSettingsTest, TheLoudnessTheLevellingGivesIsThatOfThePeriod)
{
    for (const int channels : {1, 3}) {
        SCOPED_TRACE(channels);
        NoiseSettings s;
        s.channels = channels;
        s.levelTarget = LevelTarget::loudness;
        s.levelDb = -31;
        const PeriodResult made = NoiseGenerator(s).nextPeriod();
        ASSERT_TRUE(made.figures.loopedLufs);
        // Compared for exact equality: the figure must be the same double a new measurement gives,
        // not merely a close one.
        EXPECT_EQ(*made.figures.loopedLufs, loopedLoudness(made.period));
        EXPECT_NEAR(*made.figures.loopedLufs, -31.0, 0.001);
    }
    // Without a loudness target the figure stays empty, so callers have to test it before using
    // it.
    EXPECT_FALSE(NoiseGenerator(NoiseSettings{}).nextPeriod().figures.loopedLufs);
}

TEST_F(NoiseSettingsTest, CrestFactorLoweredWithTheSpectrumKept)
{
    NoiseSettings s;
    s.sampleRate = 48000;
    s.format = SampleFormat::float32;
    s.lowCutHz = 10;
    s.highCutHz = 22400;
    s.filterOrder = 4;
    s.levelDb = -18.5;
    // The reference spectrum is taken while no crest factor is set. Both passes below start again
    // from the settings, so the 10 dB result does not build on the 12 dB one.
    const std::vector<double> before = powerSpectrum(channelOf(firstPeriod(s), 0));
    for (const double crest : {12.0, 10.0}) {
        s.crestDb = crest;
        const std::vector<double> x = channelOf(firstPeriod(s), 0);
        double peak = 0;
        for (const double v : x)
            peak = std::max(peak, std::abs(v));
        EXPECT_NEAR(db(peak / rms(x)), crest, 0.1);
        EXPECT_NEAR(db(rms(x) * std::sqrt(2.0)), -18.5, 0.01);
        const std::vector<double> a = thirdOctaveLevels(before, 48000.0 / x.size());
        const std::vector<double> b = thirdOctaveLevels(powerSpectrum(x), 48000.0 / x.size());
        // Index 10 is band -5, near 315 Hz and well inside the filter. Taking its change as the
        // offset leaves only differences in shape between the bands.
        const double offset = b[10] - a[10];
        for (std::size_t band = 0; band < a.size(); ++band)
            EXPECT_NEAR(b[band] - a[band], offset, 0.2) << "band " << band;
    }
}

TEST_F(NoiseSettingsTest, ProblemsNameTheirSetting)
{
    struct Case {
        // A plain function pointer is enough, because lambdas without captures convert to it.
        void (*change)(NoiseSettings&);
        SettingField field;
    };
    // Each change breaks a single rule, so exactly one problem is expected. A correlation of -0.5
    // is refused for three channels although two channels may have it, and the 20 s fade is longer
    // than even one whole 11.9 s period.
    for (const Case c : {Case{[](NoiseSettings& s) { s.exponent = 2.5; }, SettingField::colour},
                         Case{[](NoiseSettings& s) { s.highCutHz = 30000; }, SettingField::band},
                         Case{[](NoiseSettings& s) { s.lowCutHz = 500, s.highCutHz = 400; }, SettingField::band},
                         Case{[](NoiseSettings& s) { s.filterOrder = 3; }, SettingField::filterOrder},
                         Case{[](NoiseSettings& s) { s.sampleRate = 7999; }, SettingField::sampleRate},
                         Case{[](NoiseSettings& s) { s.periodOrder = 26; }, SettingField::period},
                         Case{[](NoiseSettings& s) { s.channels = 9; }, SettingField::channels},
                         Case{[](NoiseSettings& s) { s.channels = 3, s.correlation = -0.5; }, SettingField::correlation},
                         Case{[](NoiseSettings& s) { s.format = SampleFormat::float32, s.dither = Dither::tpdf; },
                              SettingField::format},
                         Case{[](NoiseSettings& s) { s.durationSeconds = 25 * 3600.0; }, SettingField::length},
                         Case{[](NoiseSettings& s) { s.durationSeconds = 5, s.fadeOutSeconds = 20; }, SettingField::fades}}) {
        NoiseSettings s;
        c.change(s);
        const auto problems = settingProblems(s);
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].field, c.field) << problems[0].message;
    }
    EXPECT_TRUE(settingProblems(NoiseSettings{}).empty());
}

} // namespace
