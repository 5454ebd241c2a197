/*
 * Holds the measuring library's figures against ones worked out another way: filters' own
 * formulas, published weighting tables, hand-computed decibels, and libsndfile and sox for written
 * files. The transfer function tests build a repeatable noise period, play it through a delay, a
 * gain, a filter or added noise to make a recording, and give that to a plan made from the same
 * period. Results of measuring and of reading calibrations are either a value or a problem text,
 * so the value is tested before it is used. The other tests feed octave bands, weightings,
 * calibration text and exports directly. No state is shared between tests beyond constants and
 * helper functions.
 */
#include "measure/Calibration.h"
#include "measure/Export.h"
#include "measure/Levels.h"
#include "measure/OctaveBands.h"
#include "measure/TransferFunction.h"

#include "Biquad.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <random>

using namespace velorin;

namespace {

// In hertz, used both to design the filters and to plan the measurements; the two must agree, or
// the exact responses would belong to other frequencies.
constexpr int rate = 48000;

// White noise of standard deviation 0.1, so its mean square is about 0.01 and no part of the
// spectrum is left without energy. A fixed seed repeats the same values from run to run, and
// another seed gives a sound unrelated to the first, which the tests use as foreign noise.
std::vector<double> randomPeriod(int frames, unsigned seed = 7)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0.0, 0.1);
    std::vector<double> period(frames);
    for (double& value : period)
        value = normal(random);
    return period;
}

// `delay` samples of silence, then the period repeated `repeats` times.
std::vector<double> played(const std::vector<double>& period, int repeats, int delay)
{
    std::vector<double> samples(delay, 0.0);
    for (int r = 0; r < repeats; ++r)
        samples.insert(samples.end(), period.begin(), period.end());
    return samples;
}

// Meant for the difference of two phases: 359.9999 degrees becomes -0.0001, so phases that agree
// across the wrap count as close.
double wrappedDegrees(double degrees) { return std::remainder(degrees, 360.0); }

// The filter's group delay from its formula: the phase's slope over a
// hundredth of a hertz.
double groupDelaySeconds(const Biquad& filter, double frequencyHz)
{
    constexpr double half = 0.005;
    // Dividing the two responses leaves their difference in phase as one small angle, so no
    // unwrapping is needed. The delay is minus that angle over 2π times the distance of 0.01 Hz.
    const std::complex<double> turn =
        filter.response(frequencyHz + half, rate) / filter.response(frequencyHz - half, rate);
    return -std::arg(turn) / (2.0 * std::numbers::pi * 2.0 * half);
}

} // namespace

TEST(TransferFunction, FindsAFilterExactlyAndWhereThePeriodBegins)
{
    const std::vector<double> period = randomPeriod(1 << 14);
    const Biquad filter = Biquad::peaking(1000.0, 6.0, 1.0, rate);
    // The last delay is longer than the period of 16384 samples, so the start can only be told
    // modulo the period: 20000 reads as 3616.
    for (const int delay : {0, 1, 437, 20000}) {
        SCOPED_TRACE(delay);
        // The filter runs over the silence and all the repeats in one go, so the first period
        // holds its settling. Six periods are played for four averaged, which leaves room to pass
        // over that part.
        const std::vector<double> recording = filter.run(played(period, 6, delay));
        const TransferPlan plan(period, rate);
        const TransferOrProblem result = plan.measure(recording, {4, 0});
        ASSERT_TRUE(result.measurement) << result.problem;
        const TransferMeasurement& measured = *result.measurement;
        EXPECT_EQ(measured.periodOffset, delay % (1 << 14));
        EXPECT_EQ(measured.periods, 4);
        // One point for each bin between the constant part and half the rate, both left out: 8192
        // - 1 = 8191. The 0 in the options asks for no smoothing, which would merge bins into
        // bands.
        ASSERT_EQ(measured.response.size(), std::size_t{(1 << 13) - 1});
        for (const ResponsePoint& point : measured.response) {
            const std::complex<double> exact = filter.response(point.frequencyHz, rate);
            ASSERT_NEAR(point.magnitudeDb, 20.0 * std::log10(std::abs(exact)), 1e-6) << point.frequencyHz;
            ASSERT_NEAR(wrappedDegrees(point.phaseDegrees - std::arg(exact) * 180.0 / std::numbers::pi), 0.0, 1e-4)
                << point.frequencyHz;
            // Without any noise the periods differ by rounding alone, so their agreement exceeds
            // 100 dB and the coherence is 1.
            ASSERT_GT(point.consistencyDb, 100.0);
            ASSERT_NEAR(point.coherence, 1.0, 1e-9) << point.frequencyHz;
            // The slope over two bins, which a delay changing fast bends
            // by a little.
            const double delay = groupDelaySeconds(filter, point.frequencyHz);
            // Only the filter's own delay is left here, because the response is taken from where
            // the period was found to begin; the leading silence doesn't show as a slope of the
            // phase.
            ASSERT_NEAR(point.groupDelaySeconds, delay, 3e-8) << point.frequencyHz;
        }
    }
}

// A recording that holds some other sound, or the period beside a louder
// one, gives no response; the period through a filter and with noise of
// its own beside it gives one.
TEST(TransferFunction, ARecordingOfAnotherSoundIsRefused)
{
    const int frames = 1 << 14;
    const std::vector<double> period = randomPeriod(frames);
    const std::vector<double> other = randomPeriod(frames, 8);
    const TransferPlan plan(period, rate);
    // Half the measured noise plus the other sound at a chosen gain, both through one filter. A
    // gain of 0.05 puts the other sound 20 dB below the wanted one, and a gain of 1 puts it 6 dB
    // above, so the cases lie well to each side of the decision.
    const auto mixed = [&](double otherGain) {
        std::vector<double> recording = played(period, 6, 300);
        const std::vector<double> beside = played(other, 6, 300);
        for (std::size_t i = 0; i < recording.size(); ++i)
            recording[i] = 0.5 * recording[i] + otherGain * beside[i];
        return Biquad::peaking(200.0, -12.0, 0.7, rate).run(recording);
    };
    const std::string refusal = "the recording does not hold the noise that played: ";
    for (const double otherGain : {0.0, 0.05})
        EXPECT_TRUE(plan.measure(mixed(otherGain), {4, 3}).measurement) << otherGain;
    // Silence is the caller's to name.
    EXPECT_TRUE(plan.measure(std::vector<double>(6 * frames, 0.0), {4, 3}).measurement);
    // The last recording is a tiny constant: not silence, which is let through above, but nothing
    // of the noise either, so it must be refused like the foreign sounds.
    for (const std::vector<double>& recording : {played(other, 6, 300), mixed(1.0), std::vector<double>(6 * frames, 1e-5)}) {
        const TransferOrProblem result = plan.measure(recording, {4, 3});
        EXPECT_FALSE(result.measurement);
        EXPECT_TRUE(result.problem.starts_with(refusal)) << result.problem;
    }
}

// Two channels of one recording: the measured one through a filter and
// a gain, the loopback wired straight back; the recording starts anywhere
// in the loop, so either may have crossed a period boundary first.
TEST(TransferFunction, TheDelayAfterALoopbackIsExactRoundThePeriod)
{
    constexpr int frames = 1 << 14;
    const std::vector<double> period = randomPeriod(frames);
    const TransferPlan plan(period, rate);
    const Biquad filter = Biquad::peaking(3000.0, -9.0, 2.0, rate);
    // The delay is the difference modulo the period. Third case: 16404 - 16379 = 25, though only
    // the measured channel has passed a whole period. Last case: 37 - 1137 = -1100, which reads as
    // 16384 - 1100 = 15284.
    const struct {
        int measuredDelay;
        int loopbackDelay;
        std::int64_t expected;
    } cases[] = {
        {1137, 37, 1100},
        {37, 37, 0},
        {frames + 20, frames - 5, 25},
        {frames - 1, 0, frames - 1},
        // Leading its loopback, a channel reads a period less the lead.
        {37, 1137, frames - 1100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.measuredDelay);
        std::vector<double> measured = filter.run(played(period, 4, c.measuredDelay));
        // Inverted and 12 dB down, so the delay has to be found whatever the channel's polarity
        // and level.
        for (double& value : measured)
            value *= -0.25;
        // One period more than the measured channel has, so that the resize below cuts it to
        // length in every case. With four, a channel that starts later would be the longer one and
        // the loopback would be padded with silence.
        std::vector<double> loopback = played(period, 5, c.loopbackDelay);
        loopback.resize(measured.size());
        EXPECT_EQ(plan.delayAfter(measured, loopback), c.expected);
    }
}

TEST(TransferFunction, ReadsAGainAsItsLevelAndTheImpulseAtTheDelay)
{
    const std::vector<double> period = randomPeriod(1 << 12);
    const TransferPlan plan(period, rate);
    // The 100 silent samples fall into the first period, which therefore isn't a clean repeat.
    // Three periods for the two averaged let it be left out, as the tolerances of 1e-9 below need.
    std::vector<double> recording = played(period, 3, 100);
    const double gain = std::pow(10.0, -6.0 / 20.0);
    for (double& value : recording)
        value *= gain;
    // Taken in step with the period's own start, the delay shows in the impulse.
    const TransferOrProblem result = plan.measureAt(recording, 0, {2, 3});
    ASSERT_TRUE(result.measurement);
    const TransferMeasurement& measured = *result.measurement;
    for (const ResponsePoint& point : measured.response) {
        ASSERT_NEAR(point.magnitudeDb, -6.0, 1e-9) << point.frequencyHz;
        // 100 samples at 48 kHz are 2.083 ms, the same at every frequency, because the start was
        // given and not searched for.
        ASSERT_NEAR(point.groupDelaySeconds, 100.0 / rate, 1e-12) << point.frequencyHz;
    }
    // Full scale is a sine's mean square of 0.5, hence the factor 2: noise of mean square 0.01 is
    // at -17 dB, and the gain makes it -23. The 0.2 dB allow for a period of 4096 random values
    // not having a mean square of exactly 0.01.
    EXPECT_NEAR(measured.levelDbfs, 10.0 * std::log10(2.0 * 0.01) - 6.0, 0.2);
    ASSERT_EQ(measured.impulse.size(), period.size());
    const auto peak = std::max_element(measured.impulse.begin(), measured.impulse.end());
    // A pure delay with a gain is a single spike: it stands at sample 100 and its height is the
    // gain, 0.501.
    EXPECT_EQ(peak - measured.impulse.begin(), 100);
    EXPECT_NEAR(*peak, gain, 1e-9);
    EXPECT_NEAR(measured.deviationDb, 0.0, 1e-9);
}

TEST(TransferFunction, TellsHowFarThePeriodsAgree)
{
    const std::vector<double> period = randomPeriod(1 << 12);
    std::vector<double> recording = played(period, 8, 0);
    // As long as the whole recording and not one period repeated, so each period gets different
    // noise. Noise that repeated with the period would pass as part of the response.
    const std::vector<double> noise = randomPeriod(static_cast<int>(recording.size()), 99);
    // Noise 20 dB below the signal, per period: averaging 8 of them leaves
    // the mean's energy about 100 times each period's difference from it.
    for (std::size_t i = 0; i < recording.size(); ++i)
        recording[i] += 0.1 * noise[i];
    const TransferOrProblem result = TransferPlan(period, rate).measureAt(recording, 0, {8, 1});
    ASSERT_TRUE(result.measurement);
    for (const ResponsePoint& point : result.measurement->response) {
        // In whole octaves the lowest bands hold just a few bins, 11.7 Hz apart, and their figures
        // scatter too much for a tolerance of 3 dB.
        if (point.frequencyHz > 200.0) {
            EXPECT_NEAR(point.consistencyDb, 20.0, 3.0) << point.frequencyHz;
        }
    }
}

// A recording as people make them: the noise (played on from where it
// was after a pause) between stretches of silence, or a burst of another
// sound over it. Only whole periods of the noise's steady part are
// averaged, so the response is the filter's, exact.
TEST(TransferFunction, AveragesOnlyPeriodsThatHoldTheNoise)
{
    constexpr int frames = 1 << 14;
    const std::vector<double> period = randomPeriod(frames);
    const Biquad filter = Biquad::peaking(2000.0, -8.0, 1.5, rate);
    struct Stretch {
        double periods;
        bool noise;
    };
    // Every case offers four whole periods in one place only. In the pause case the first stretch
    // of 2.2 periods is too short, so the averaged ones must come from the second, which starts at
    // 0.4 + 2.2 + 0.6 = 3.2. In the burst case the 3.5 periods before it are too few, and the rest
    // starts at 3.5 + 0.05 = 3.55.
    const struct {
        const char* name;
        std::vector<Stretch> stretches;
        // Where a burst of another sound falls, in periods; negative for none.
        double burstAt;
        // The stretch of the recording, in periods, the averaged ones must lie in.
        double heldFrom, heldTo;
    } cases[] = {
        {"silence after", {{5.5, true}, {3.0, false}}, -1.0, 0.0, 5.5},
        {"silence before and after", {{2.3, false}, {6.2, true}, {2.0, false}}, -1.0, 2.3, 8.5},
        {"a pause", {{0.4, false}, {2.2, true}, {0.6, false}, {5.4, true}}, -1.0, 3.2, 8.6},
        {"a burst", {{9.0, true}}, 3.5, 3.55, 9.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> recording;
        // Counts the samples of noise alone, so that silence doesn't advance it. After the pause
        // the noise goes on 0.2 of a period in, and as the pause isn't a whole number of periods,
        // the second stretch lies at another offset than the first.
        std::size_t played = 0;
        for (const Stretch& stretch : c.stretches)
            for (int i = 0; i < int(stretch.periods * frames); ++i)
                recording.push_back(stretch.noise ? period[played++ % frames] : 0.0);
        // Filtered as one signal, so the filter settles at each start of the noise and rings on
        // into each silence, as a real system would.
        recording = filter.run(recording);
        // Added after the filter, as a sound in the room rather than one that was played. It lasts
        // 819 samples at three times the noise's amplitude, enough to spoil any average that holds
        // it.
        if (c.burstAt >= 0.0) {
            const std::vector<double> burst = randomPeriod(int(0.05 * frames), 3);
            for (std::size_t i = 0; i < burst.size(); ++i)
                recording[std::size_t(c.burstAt * frames) + i] += 3.0 * burst[i];
        }
        const TransferOrProblem result = TransferPlan(period, rate).measure(recording, {4, 0});
        ASSERT_TRUE(result.measurement) << result.problem;
        const TransferMeasurement& measured = *result.measurement;
        EXPECT_EQ(measured.periods, 4);
        EXPECT_GE(measured.firstAveragedFrame, std::int64_t(c.heldFrom * frames));
        // Both ends of the averaged span are checked, so no period may reach into silence or into
        // the burst.
        EXPECT_LE(measured.firstAveragedFrame + 4 * frames, std::int64_t(c.heldTo * frames));
        for (const ResponsePoint& point : measured.response)
            ASSERT_NEAR(point.magnitudeDb, filter.magnitudeDb(point.frequencyHz, rate), 1e-4) << point.frequencyHz;
    }
}

// Played whole, the noise gives every period it holds, wherever it lies
// in the recording.
TEST(TransferFunction, FindsEveryWholePeriodOfTheNoiseToTheSample)
{
    constexpr int frames = 1 << 14;
    const std::vector<double> period = randomPeriod(frames);
    // Starts at the first sample, just after it, and to either side of 4096, a quarter of the
    // period, so a search by coarse steps would show itself as an offset that is off by a few
    // samples.
    for (const int before : {0, 1, 1000, 4095, 4097}) {
        SCOPED_TRACE(before);
        std::vector<double> recording = played(period, 5, before);
        // The 3000 silent samples are less than a period, so the end of the noise falls inside the
        // last stretch of that length and must not cost the fifth period.
        recording.resize(recording.size() + 3000, 0.0);
        const TransferOrProblem result = TransferPlan(period, rate).measure(recording, {4, 0});
        ASSERT_TRUE(result.measurement) << result.problem;
        EXPECT_EQ(result.measurement->periodsHoldingNoise, 5);
        // Five periods are found and four averaged. The first is the one passed over, so with 1000
        // samples before the noise the average starts at 1000 + 16384 = 17384.
        EXPECT_EQ(result.measurement->firstAveragedFrame, before + frames);
    }
}

// Noise beside the period at a known ratio: the coherence is the share of
// the energy that repeats, SNR / (1 + SNR), raised by what noise leaves in
// a mean of n periods, 1/n of its own energy.
TEST(TransferFunction, TheCoherenceIsTheShareOfTheEnergyThatRepeats)
{
    constexpr int frames = 1 << 14, periods = 16;
    const std::vector<double> period = randomPeriod(frames);
    const TransferPlan plan(period, rate);
    for (const double snrDb : {0.0, 10.0, 20.0}) {
        SCOPED_TRACE(snrDb);
        const double snr = std::pow(10.0, snrDb / 10.0);
        std::vector<double> recording = played(period, periods, 0);
        const std::vector<double> noise = randomPeriod(static_cast<int>(recording.size()), 99);
        // The squares of the two weights add up to 1, so the total energy stays the same whatever
        // the ratio, and the ratio between the two parts is the one asked for.
        for (std::size_t i = 0; i < recording.size(); ++i)
            recording[i] = std::sqrt(snr / (1.0 + snr)) * recording[i] + std::sqrt(1.0 / (1.0 + snr)) * noise[i];
        const TransferOrProblem result = plan.measureAt(recording, 0, {periods, 3});
        ASSERT_TRUE(result.measurement);
        // With 16 periods, 0 dB gives 1.0625 / 2 = 0.531, 10 dB gives 10.0625 / 11 = 0.915 and 20
        // dB gives 100.0625 / 101 = 0.991.
        const double expected = (snr + 1.0 / periods) / (snr + 1.0);
        int checked = 0;
        for (const ResponsePoint& point : result.measurement->response)
            if (point.frequencyHz > 1000.0) {
                EXPECT_NEAR(point.coherence, expected, 0.03) << point.frequencyHz;
                ++checked;
            }
        // Guards the loop above against passing because no band was looked at.
        EXPECT_GT(checked, 10);
    }
}

TEST(TransferFunction, RefusesARecordingWithoutAWholePeriod)
{
    const std::vector<double> period = randomPeriod(1 << 10);
    // 1000 samples are 24 short of the period of 1024. They are silent as well, but the problem
    // named must be the length.
    const TransferOrProblem result = TransferPlan(period, rate).measure(std::vector<double>(1000, 0.0), {});
    EXPECT_FALSE(result.measurement);
    EXPECT_NE(result.problem.find("no whole period"), std::string::npos);
}

TEST(FractionalOctaves, BandsAreCentredOnOneKilohertzAndHoldTheirBins)
{
    // With bins 1 Hz apart a bin's number is its frequency, and the limits below can be read as
    // hertz.
    const double binHz = 1.0;
    for (const int n : {1, 3, 6, 12, 24, 48}) {
        SCOPED_TRACE(n);
        const std::vector<Band> bands = fractionalOctaveBands(20000, binHz, n);
        ASSERT_FALSE(bands.empty());
        std::int64_t next = bands.front().firstBin;
        bool hasKiloHertz = false;
        for (const Band& band : bands) {
            // Bands may not overlap, but a gap is allowed: low down, a narrow band can fall
            // between two bins and hold none.
            EXPECT_GE(band.firstBin, next);
            // A band reaches half its width to each side, with the lower edge part of it and the
            // upper edge not. The third octave at 1 kHz runs from 890.9 to 1122.5 Hz, so it holds
            // bins 891 to 1122 and its endBin is 1123.
            EXPECT_GE(band.firstBin * binHz, band.centreHz * std::exp2(-0.5 / n) - 1e-9);
            EXPECT_LT((band.endBin - 1) * binHz, band.centreHz * std::exp2(0.5 / n));
            hasKiloHertz = hasKiloHertz || std::abs(band.centreHz - 1000.0) < 1e-9;
            next = band.endBin;
        }
        EXPECT_TRUE(hasKiloHertz);
        // endBin is one past the last bin, so the top band takes in bin 20000 itself.
        EXPECT_EQ(bands.back().endBin, 20001);
    }
}

// Both bases: bands side by side over the range asked, centred as their
// convention says (IEC 61260-1's base ten moves even fractions half a band
// off 1 kHz; base two centres every fraction on it).
TEST(FractionalOctaves, BothBasesLieSideBySideOnTheirCentres)
{
    // ratio is what the convention calls an octave: 10^0.3 = 1.9953 in base ten, exactly 2 in base
    // two. For sixths in base ten the first centre above 1 kHz is half a band up, 1000 · 10^0.025
    // = 1059.25 Hz.
    const struct {
        OctaveBase base;
        int bandsPerOctave;
        double ratio;
        double firstAboveKiloHertzHz;
    } cases[] = {
        {OctaveBase::ten, 1, std::pow(10.0, 0.3), 1000.0},
        {OctaveBase::ten, 3, std::pow(10.0, 0.3), 1000.0},
        {OctaveBase::ten, 6, std::pow(10.0, 0.3), 1000.0 * std::pow(10.0, 0.025)},
        {OctaveBase::two, 3, 2.0, 1000.0},
        {OctaveBase::two, 6, 2.0, 1000.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bandsPerOctave);
        const std::vector<OctaveBand> bands = octaveBands(c.bandsPerOctave, c.base, 20.0, 20000.0);
        ASSERT_GE(bands.size(), 2u);
        // The bands at both ends reach past the range, so the range asked for is covered without a
        // cut band.
        EXPECT_LT(bands.front().lowHz, 20.0);
        EXPECT_GT(bands.back().highHz, 20000.0);
        for (std::size_t i = 0; i < bands.size(); ++i) {
            EXPECT_NEAR(bands[i].highHz / bands[i].lowHz, std::pow(c.ratio, 1.0 / c.bandsPerOctave), 1e-12);
            if (i > 0) {
                EXPECT_NEAR(bands[i].lowHz, bands[i - 1].highHz, 1e-9 * bands[i].lowHz);
            }
        }
        // The small allowance lets a centre of 1 kHz that came out a rounding error low still
        // count as 1 kHz.
        const auto above = std::find_if(bands.begin(), bands.end(),
                                        [](const OctaveBand& band) { return band.centreHz >= 1000.0 - 1e-9; });
        ASSERT_NE(above, bands.end());
        EXPECT_NEAR(above->centreHz, c.firstAboveKiloHertzHz, 1e-9);
    }
    // IEC 61260-1's third octaves at the nominal 20 Hz and 12.5 kHz.
    const std::vector<OctaveBand> thirds = octaveBands(3, OctaveBase::ten, 19.0, 13000.0);
    // Third octaves in base ten step by a tenth of a decade: 17 steps below 1 kHz are 1000 ·
    // 10^-1.7 = 19.953 Hz, and 11 above are 1000 · 10^1.1 = 12589.25 Hz.
    EXPECT_NEAR(thirds.front().centreHz, 19.953, 0.001);
    EXPECT_NEAR(thirds.back().centreHz, 12589.25, 0.01);
}

TEST(FractionalOctaves, SmoothingIsOneOverOneToFortyEightOrNone)
{
    // "none" is a value of its own, 0, while an empty optional means the text was refused. The
    // refusals cover a fraction out of range, a missing part, trailing text, a sign and another
    // case of letters.
    const struct {
        const char* text;
        std::optional<int> expected;
    } cases[] = {{"none", 0}, {"1/1", 1}, {"1/3", 3}, {"1/48", 48}, {"1/49", std::nullopt}, {"1/0", std::nullopt},
                 {"1/", std::nullopt}, {"3", std::nullopt}, {"1/3x", std::nullopt}, {"1/-3", std::nullopt},
                 {"", std::nullopt}, {"None", std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(parseSmoothing(c.text), c.expected) << c.text;
}

// IEC 61672-1:2013 table 3, at the exact base-ten frequencies 1000 · 10^(n/10).
TEST(Weightings, MatchTheStandardsTable)
{
    // n counts tenths of a decade from 1 kHz, so the row with -10 is 100 Hz, where A takes off
    // 19.1 dB and C 0.3 dB. The table has one decimal, which sets the tolerance below.
    const struct {
        int n;
        double a;
        double c;
    } rows[] = {{-20, -70.4, -14.3}, {-19, -63.4, -11.2}, {-18, -56.7, -8.5}, {-17, -50.5, -6.2}, {-16, -44.7, -4.4},
                {-15, -39.4, -3.0},  {-14, -34.6, -2.0},  {-13, -30.2, -1.3}, {-12, -26.2, -0.8}, {-11, -22.5, -0.5},
                {-10, -19.1, -0.3},  {-9, -16.1, -0.2},   {-8, -13.4, -0.1},  {-7, -10.9, 0.0},   {-6, -8.6, 0.0},
                {-5, -6.6, 0.0},     {-4, -4.8, 0.0},     {-3, -3.2, 0.0},    {-2, -1.9, 0.0},    {-1, -0.8, 0.0},
                {0, 0.0, 0.0},       {1, 0.6, 0.0},       {2, 1.0, -0.1},     {3, 1.2, -0.2},     {4, 1.3, -0.3},
                {5, 1.2, -0.5},      {6, 1.0, -0.8},      {7, 0.5, -1.3},     {8, -0.1, -2.0},    {9, -1.1, -3.0},
                {10, -2.5, -4.4},    {11, -4.3, -6.2},    {12, -6.6, -8.5},   {13, -9.3, -11.2}};
    for (const auto& row : rows) {
        const double f = 1000.0 * std::pow(10.0, row.n / 10.0);
        EXPECT_NEAR(weightingDb(Weighting::a, f), row.a, 0.1) << f;
        EXPECT_NEAR(weightingDb(Weighting::c, f), row.c, 0.1) << f;
        EXPECT_EQ(weightingDb(Weighting::z, f), 0.0);
    }
    // Names are taken in small or capital letters, but only as one whole name: "AC" isn't read as
    // its first letter.
    EXPECT_EQ(weightingNamed("a"), Weighting::a);
    EXPECT_EQ(weightingNamed("C"), Weighting::c);
    EXPECT_EQ(weightingNamed("Z"), Weighting::z);
    EXPECT_EQ(weightingNamed("AC"), std::nullopt);
}

TEST(TimeWeightings, RiseAsTheirTimeConstantsSayAndKeepLeqAndMaximum)
{
    for (const double tau : {fastSeconds, slowSeconds}) {
        TimeWeighting meter(tau);
        // A step from silence to a mean square of 1, in 1 ms pieces.
        for (int i = 0; i < std::lround(tau * 1000.0); ++i)
            meter.add(1.0, 0.001);
        // After one time constant a step has risen to 1 - 1/e = 0.632. Agreement to 1e-9 needs the
        // exact exponential for each piece; a straight-line step of 1 ms would miss by far more.
        EXPECT_NEAR(meter.meanSquare(), 1.0 - std::exp(-1.0), 1e-9) << tau;
        for (int i = 0; i < std::lround(tau * 1000.0); ++i)
            meter.add(0.0, 0.001);
        // As long silent as it was loud, so the plain average over time is 0.5 whatever the time
        // constant. The maximum stays where the rise ended, while the running value has decayed to
        // 0.632 · 0.368 = 0.233.
        EXPECT_NEAR(meter.equivalentMeanSquare(), 0.5, 1e-9);
        EXPECT_NEAR(meter.highestMeanSquare(), 1.0 - std::exp(-1.0), 1e-9);
        EXPECT_NEAR(meter.meanSquare(), (1.0 - std::exp(-1.0)) * std::exp(-1.0), 1e-9);
    }
    // A full-scale sine has a mean square of 0.5, and that is the zero of the scale.
    EXPECT_NEAR(dbfsOfMeanSquare(0.5), 0.0, 1e-12);
}

TEST(MicCalibrationFile, ReadsPointsAndSensitivityAsMeasurementProgramsDo)
{
    // One text mixes what such files contain: a quoted sensitivity, a line of column names, a
    // comment, and fields parted by tabs, commas or spaces. The last line has two commas in a row,
    // and the empty field between them is skipped, so 2.5 is the gain.
    const CalibrationRead read = parseCalibration("\"Sens Factor =-1.007dB, SERNO: 7023456\"\r\n"
                                                  "Frequency  dB  Phase\n"
                                                  "20\t-1.5\t3.0\r\n"
                                                  "* a comment\n"
                                                  "100, 0.5\n"
                                                  "  1000 0 \n"
                                                  "+1e4,,2.5,-12\n");
    ASSERT_TRUE(read.calibration) << read.problem;
    const MicCalibration& mic = *read.calibration;
    ASSERT_EQ(mic.points.size(), 4u);
    EXPECT_EQ(mic.points[0].phaseDegrees, 3.0);
    EXPECT_EQ(mic.points[1].phaseDegrees, std::nullopt);
    EXPECT_EQ(mic.points[3].frequencyHz, 10000.0);
    EXPECT_EQ(mic.points[3].gainDb, 2.5);
    EXPECT_EQ(mic.sensitivityDb, -1.007);
    EXPECT_EQ(mic.sensitivityHz, std::nullopt);
    // Held beyond the ends, straight on a log axis between points.
    EXPECT_EQ(mic.gainDbAt(5.0), -1.5);
    EXPECT_EQ(mic.gainDbAt(20000.0), 2.5);
    // The geometric mean of 1 and 10 kHz, 3162 Hz, is halfway on a log axis, so the gain is
    // halfway between 0 and 2.5 dB. On a linear axis it would be about 0.6 dB.
    EXPECT_NEAR(mic.gainDbAt(std::sqrt(1000.0 * 10000.0)), 1.25, 1e-12);
    EXPECT_NEAR(mic.gainDbAt(100.0), 0.5, 1e-12);

    // A star also begins comments, as above, but one followed by a frequency in Hz and a number is
    // the sensitivity and where it was taken.
    const CalibrationRead star = parseCalibration("*1000Hz -38.6\n10 1\n20 2\n");
    ASSERT_TRUE(star.calibration);
    EXPECT_EQ(star.calibration->sensitivityDb, -38.6);
    EXPECT_EQ(star.calibration->sensitivityHz, 1000.0);
}

// The phase is taken out where the file gives one, interpolated among the
// points that do; a file without any leaves it as it was.
TEST(MicCalibrationFile, ItsPhaseIsTakenOutWhereItGivesOne)
{
    // First case: at 1 kHz the phase is halfway from 10 to -30, so -10 is taken out and 10
    // remains; at 20 kHz the last -30 is held, and 170 + 30 = 200 comes back as -160. In the
    // second case a single point gives a phase, which then holds everywhere and has no slope, so
    // the delay stays 0.
    const struct {
        const char* text;
        double phaseAt1kHz;
        double phaseAt20kHz;
        // Its phase's slope taken out: -20 degrees a decade is a delay of
        // 20 / (f ln 10) / 360 seconds at f.
        double groupDelayAt1kHz;
    } cases[] = {
        {"100 0 10\n10000 0 -30\n", 10.0, 170.0 + 30.0 - 360.0, -20.0 / (1000.0 * std::log(10.0)) / 360.0},
        {"100 0\n1000 0 20\n10000 0\n", -20.0, 170.0 - 20.0, 0.0},
        {"100 0\n10000 0\n", 0.0, 170.0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const CalibrationRead read = parseCalibration(c.text);
        ASSERT_TRUE(read.calibration) << read.problem;
        std::vector<ResponsePoint> response{{1000.0, 0.0, 0.0, 0.0}, {20000.0, 0.0, 170.0, 0.0}};
        // Changes the points in place. Phase and group delay have to be corrected together, or the
        // delay would no longer be the slope of the phase beside it.
        subtractMicrophone(response, *read.calibration);
        EXPECT_NEAR(response[0].phaseDegrees, c.phaseAt1kHz, 1e-9);
        EXPECT_NEAR(response[1].phaseDegrees, c.phaseAt20kHz, 1e-9);
        EXPECT_NEAR(response[0].groupDelaySeconds, c.groupDelayAt1kHz, 1e-10);
        EXPECT_EQ(response[1].groupDelaySeconds, 0.0) << "held beyond the last point";
    }
}

// A file written where the comma marks decimals, read where its lines
// tell so: another separator parts their fields.
TEST(MicCalibrationFile, ReadsDecimalCommas)
{
    // Empty braces stand for a phase or a sensitivity that the file doesn't give, which must stay
    // distinct from one of 0.
    const struct {
        const char* text;
        std::vector<CalibrationPoint> points;
        std::optional<double> sensitivityDb;
    } cases[] = {
        {"20,0;-0,857\n20000,0;1,5\n", {{20.0, -0.857, {}}, {20000.0, 1.5, {}}}, {}},
        {"Freq\tdB\n20,0\t-0,857\t12,5\n1000\t0\n", {{20.0, -0.857, 12.5}, {1000.0, 0.0, {}}}, {}},
        {"\"Sens Factor =-1,007dB, SERNO: 7\"\n20 -0,5\n40 1\n", {{20.0, -0.5, {}}, {40.0, 1.0, {}}}, -1.007},
        {"*1000Hz -38,6\n20;+0,25;-3\n40,5 ; 1,75\n", {{20.0, 0.25, -3.0}, {40.5, 1.75, {}}}, -38.6},
        // Commas alone between the fields stay separators.
        {"20.5,3.1\n100,0.5,-2\n", {{20.5, 3.1, {}}, {100.0, 0.5, -2.0}}, {}},
        // Fields after the phase, as a CSV of measure's has, are left.
        {"20,1,3,150,0.9\n40 -1 4 150 nonsense\n", {{20.0, 1.0, 3.0}, {40.0, -1.0, 4.0}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const CalibrationRead read = parseCalibration(c.text);
        ASSERT_TRUE(read.calibration) << read.problem;
        const std::vector<CalibrationPoint>& points = read.calibration->points;
        // Asserted before the loop, which indexes both lists by the length of one.
        ASSERT_EQ(points.size(), c.points.size());
        for (std::size_t i = 0; i < points.size(); ++i) {
            // Compared exactly: the figure read with a decimal comma must be the same double as
            // the literal with a point.
            EXPECT_EQ(points[i].frequencyHz, c.points[i].frequencyHz);
            EXPECT_EQ(points[i].gainDb, c.points[i].gainDb);
            EXPECT_EQ(points[i].phaseDegrees, c.points[i].phaseDegrees);
        }
        EXPECT_EQ(read.calibration->sensitivityDb, c.sensitivityDb);
    }
}

TEST(MicCalibrationFile, SaysWhatWasRead)
{
    const CalibrationRead star = parseCalibration("*1000Hz -38.6\n10 1\n15 1\n20000 2\n");
    ASSERT_TRUE(star.calibration);
    // Only the first and last points are named, from 1000 Hz up in kHz, with no more digits than
    // the figure needs. The second file has no sensitivity, and its summary leaves that part out.
    EXPECT_EQ(calibrationSummary(*star.calibration), "3 points from 10 Hz to 20 kHz, sensitivity -38.6 dB at 1 kHz");
    const CalibrationRead plain = parseCalibration("20.5 1\n21000 2\n");
    ASSERT_TRUE(plain.calibration);
    EXPECT_EQ(calibrationSummary(*plain.calibration), "2 points from 20.5 Hz to 21 kHz");
}

TEST(MicCalibrationFile, RefusesWithTheLineAtFault)
{
    const struct {
        const char* text;
        const char* problem;
    } cases[] = {
        {"", "holds no calibration points"},
        {"just words\nand more words\n", "holds no calibration points"},
        {"header\n100 1\n", "line 2: the only calibration point"},
        {"100 1\n200 2\n150 3\n", "line 3: the frequencies must rise, but this point is not above the one on line 2"},
        {"100 1\n100 2\n", "line 2: the frequencies must rise"},
        {"100 1\n200\n", "line 2: the frequency must be followed by a gain"},
        {"100 1\n200 dB\n", "line 2: the gain in dB must be a number from -100 to 100, not \"dB\""},
        {"100 1\n200x 1\n", "line 2: the frequency in Hz must be a number from 0.001 to 1000000, not \"200x\""},
        {"0 1\n200 1\n", "line 1: the frequency in Hz must be a number from 0.001 to 1000000, not \"0\""},
        {"-5 1\n200 1\n", "line 1: the frequency in Hz must be a number from 0.001 to 1000000, not \"-5\""},
        {"1e999 1\n", "line 1: the frequency in Hz must be a number from 0.001 to 1000000, not \"1e999\""},
        {"5e-316 4\n22 4\n", "line 1: the frequency in Hz must be"},
        {"100 1\n200 1e999\n", "line 2: the gain in dB must be a number from -100 to 100, not \"1e999\""},
        {"100 1e308\n400 0\n", "line 1: the gain in dB must be a number from -100 to 100, not \"1e308\""},
        {"100 nan\n400 0\n", "line 1: the gain is not a number (NaN or infinite)"},
        {"100 1 nan\n400 0\n", "line 1: the phase is not a number (NaN or infinite)"},
        {"100 1 -inf\n400 0\n", "line 1: the phase is not a number (NaN or infinite)"},
        {"100 1 0\nNaN 0\n", "line 2: the frequency is not a number (NaN or infinite)"},
        {"100 1 1e308\n400 0\n", "line 1: the phase in degrees must be"},
        {"\"Sens Factor =nan dB\"\n100 1\n400 0\n", "line 1: the sensitivity is not a number (NaN or infinite)"},
        {"*1000Hz 1e300\n100 1\n400 0\n", "line 1: the sensitivity in dB must be a number"},
        {"*0Hz -38\n100 1\n400 0\n", "line 1: the sensitivity's frequency in Hz must be a number"},
        // Commas that may mark decimals or part the fields.
        {"20,0;-0,857\n30,5, 1\n", "line 2: its commas both mark decimals and separate the fields"},
        {"20,0 -0.857\n", "line 1: it mixes decimal points and decimal commas"},
        {"1,000 -0.5\n", "line 1: it mixes decimal points and decimal commas"},
        {"20,0;-0,8,5\n", "line 1: \"-0,8,5\" holds more than one decimal comma"},
    };
    for (const auto& c : cases) {
        const CalibrationRead read = parseCalibration(c.text);
        EXPECT_FALSE(read.calibration) << c.text;
        EXPECT_NE(read.problem.find(c.problem), std::string::npos) << c.text << " gave: " << read.problem;
    }
}

TEST(MicCalibrationFile, RefusesWhatIsNoFile)
{
    const TempDir dir;
    EXPECT_NE(readCalibrationFile(dir.file("missing.txt")).problem.find("No such file"), std::string::npos);
    // On Linux a directory can be opened like a file and fails only when read, so a test of the
    // opening alone wouldn't refuse it.
    EXPECT_FALSE(readCalibrationFile(dir.path()).calibration);
}

TEST(Exports, FrdAndCsvHoldOnePointALine)
{
    // A delay no neighbouring bins tell is an empty field.
    const std::vector<ResponsePoint> response{{20.0, -1.25, 10.5, 80.0, 0.25, std::nan("")},
                                              {1000.0, 0.0, -3.0, 150.0, 1.0, -0.0015}};
    // Three columns parted by spaces: the frequency in its shortest form, the magnitude with four
    // decimals and the phase with three. Consistency, coherence and delay are for the CSV alone.
    EXPECT_EQ(responseFrd(response), "20 -1.2500 10.500\n1000 0.0000 -3.000\n");
    // The delay is held in seconds and written in milliseconds: -0.0015 becomes -1.50000. Where it
    // is NaN the comma before it still stands, so each line keeps its six fields.
    EXPECT_EQ(responseCsv(response), "frequency_hz,magnitude_db,phase_deg,consistency_db,coherence,group_delay_ms\n"
                                     "20,-1.2500,10.500,80.0,0.25000,\n1000,0.0000,-3.000,150.0,1.00000,-1.50000\n");
}

// However large or close the figures, their text holds them whole: as the
// C library prints them with the decimals asked for, or in the fewest
// digits that read back as the figure.
TEST(Exports, NumbersAreWrittenWhole)
{
    for (const double value : {1e308, -1.7976931348623157e308, 1e46, 123456.789, -0.5, 0.0}) {
        SCOPED_TRACE(value);
        // Large enough for the longest value here: the largest double has 309 digits before the
        // point, and sign, point and two decimals make 313 characters.
        char printed[400];
        std::snprintf(printed, sizeof printed, "%.2f", value);
        EXPECT_EQ(fixedText(value, 2), printed);
        EXPECT_EQ(std::strtod(numberText(value).c_str(), nullptr), value) << numberText(value);
    }
    EXPECT_EQ(fixedText(-0.125, 1), "-0.1");
    EXPECT_EQ(numberText(22050.0), "22050");
    EXPECT_EQ(numberText(1e-9), "1e-09");
    // Every bin of a 2^25-sample period at 384 kHz reads back as itself.
    const double binHz = 384000.0 / double(1 << 25);
    for (std::int64_t k = (1 << 24) - 1000; k < (1 << 24); ++k)
        ASSERT_EQ(std::strtod(numberText(double(k) * binHz).c_str(), nullptr), double(k) * binHz) << k;
}

TEST(Exports, TheImpulseIsAFloatWaveThatLibsndfileReads)
{
    const TempDir dir;
    const std::vector<double> impulse{1.0, -0.5, 0.25, 0.0, 1e-3};
    const std::string path = dir.file("impulse.wav");
    // An empty string means the file was written; otherwise the text says what went wrong, as for
    // the missing folder at the end of this test.
    ASSERT_EQ(saveFloatWave(path, impulse, 44100), "");
    // Zeroed because libsndfile wants the format field to be 0 when a file is opened for reading;
    // the call then fills in the rest.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.frames, 5);
    std::vector<double> read(5);
    sf_readf_double(file, read.data(), 5);
    sf_close(file);
    // The file holds 32-bit floats, so a value such as 1e-3 comes back rounded. The expected one
    // is rounded the same way, and the comparison can be exact.
    for (std::size_t i = 0; i < impulse.size(); ++i)
        EXPECT_EQ(read[i], static_cast<double>(static_cast<float>(impulse[i])));
    EXPECT_NE(saveFloatWave(dir.file("no/such/folder.wav"), impulse, 44100), "");
}

// A recording of any number of inputs as a float file sox reads without a
// warning, as libsndfile does.
TEST(Exports, ARecordingOfSeveralChannelsIsAFloatWaveSoxReads)
{
    if (std::system("sox --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "sox is not installed";
    const TempDir dir;
    for (const int channels : {1, 2, 6}) {
        SCOPED_TRACE(channels);
        const std::string path = dir.file("recording" + std::to_string(channels) + ".wav");
        // The samples are interleaved, and their number must be a multiple of the channel count:
        // 300 frames of six channels are 1800 values.
        ASSERT_EQ(saveFloatWave(path, std::vector<double>(channels * 300, 0.25), 48000, channels), "");
        const std::string read = commandOutput("sox " + quoted(path) + " -n stat 2>&1");
        EXPECT_EQ(read.find("WARN"), std::string::npos) << read;
        const std::size_t samples = read.find("Samples read:");
        ASSERT_NE(samples, std::string::npos) << read;
        // sox counts the samples of all channels together, while libsndfile's frames below count
        // each channel's, hence 1800 in one and 300 in the other.
        EXPECT_EQ(std::stol(read.substr(samples + std::strlen("Samples read:"))), channels * 300) << read;
        SF_INFO info{};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        sf_close(file);
        EXPECT_EQ(info.channels, channels);
        EXPECT_EQ(info.frames, 300);
    }
}

// A sine of a whole number of cycles a period reads as the weightings say
// at its frequency.
TEST(TransferFunction, WeightsTheLevelAsAnSplMeterDoes)
{
    const int frames = 1 << 14;
    // The frequencies are 99.6, 999.0 and 8001 Hz: A takes off much at the first, next to nothing
    // at the second and about a decibel at the third. Whole cycles keep the sine in a single bin,
    // so one weighting applies to all its energy.
    for (const int cycles : {34, 341, 2731}) {
        const double hz = double(cycles) * rate / frames;
        std::vector<double> period(frames);
        for (int i = 0; i < frames; ++i)
            period[i] = 0.1 * std::sin(2.0 * std::numbers::pi * cycles * i / frames);
        const TransferOrProblem result = TransferPlan(period, rate).measureAt(played(period, 2, 0), 0, {2, 3});
        ASSERT_TRUE(result.measurement);
        // An amplitude of 0.1 has a mean square of 0.005, and against a full-scale sine's 0.5 that
        // is 0.01, or -20 dB.
        EXPECT_NEAR(result.measurement->levelDbfs, -20.0, 1e-9) << hz;
        EXPECT_NEAR(result.measurement->levelDbfsA, -20.0 + weightingDb(Weighting::a, hz), 1e-9) << hz;
        EXPECT_NEAR(result.measurement->levelDbfsC, -20.0 + weightingDb(Weighting::c, hz), 1e-9) << hz;
    }
}
