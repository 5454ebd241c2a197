// The live level meter against IEC 61672-1's table of A and C weightings,
// the time weightings' exponential rise and sines of known level.

#include "measure/LevelMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <span>
#include <vector>

using namespace velorin;

namespace {

// Peak amplitude sets the level, so a full-scale sine is 0 dBFS and -20 dBFS peaks at 0.1. Each
// call starts at phase zero, so tones of whole cycles laid end to end join without a jump.
std::vector<float> tone(double hz, double levelDbfs, int rate, double seconds)
{
    const double amplitude = std::pow(10.0, levelDbfs / 20.0);
    std::vector<float> samples(static_cast<std::size_t>(std::lround(seconds * rate)));
    for (std::size_t n = 0; n < samples.size(); ++n)
        samples[n] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * n / rate));
    return samples;
}

// A sine's readings after the filters and Slow have settled.
MeterReadings settledReadings(double hz, double levelDbfs, int rate, double offsetDb = 0.0)
{
    LevelMeter meter(rate, 0.0, offsetDb);
    const std::vector<float> samples = tone(hz, levelDbfs, rate, 8.0);
    const std::span<const float> all(samples);
    meter.process(all.first(std::size_t(6 * rate)));
    // The reset drops the first 6 s, with the filters' transient, from Leq, but the time
    // weightings have to run on through it: starting from zero, Slow would reach only 1 - e^-2 =
    // 0.86 of the mean square in the last 2 s and read 0.63 dB low, far outside the 0.05 dB asked
    // of it.
    meter.reset();
    meter.process(all.subspan(std::size_t(6 * rate)));
    return meter.readings();
}

// IEC 61672-1 table 3's nominal frequencies (10^(n/10) kHz) and their A
// and C weightings.
struct TableRow {
    int n;
    double a;
    double c;
};
constexpr TableRow iecTable[] = {
    {-20, -70.4, -14.3}, {-19, -63.4, -11.2}, {-18, -56.7, -8.5}, {-17, -50.5, -6.2}, {-16, -44.7, -4.4},
    {-15, -39.4, -3.0},  {-14, -34.6, -2.0},  {-13, -30.2, -1.3}, {-12, -26.2, -0.8}, {-11, -22.5, -0.5},
    {-10, -19.1, -0.3},  {-9, -16.1, -0.2},   {-8, -13.4, -0.1},  {-7, -10.9, 0.0},   {-6, -8.6, 0.0},
    {-5, -6.6, 0.0},     {-4, -4.8, 0.0},     {-3, -3.2, 0.0},    {-2, -1.9, 0.0},    {-1, -0.8, 0.0},
    {0, 0.0, 0.0},       {1, 0.6, 0.0},       {2, 1.0, -0.1},     {3, 1.2, -0.2},     {4, 1.3, -0.3},
    {5, 1.2, -0.5},      {6, 1.0, -0.8},      {7, 0.5, -1.3},     {8, -0.1, -2.0},    {9, -1.1, -3.0},
    {10, -2.5, -4.4},    {11, -4.3, -6.2},    {12, -6.6, -8.5},   {13, -9.3, -11.2}};

// The exact frequency, not the rounded one: n = -16 gives 25.12 Hz, not 25.
double tableHz(const TableRow& row) { return 1000.0 * std::pow(10.0, row.n / 10.0); }

// The filters hold the curves below this share of the rate.
constexpr double highestShareOfRate = 0.45;

TEST(LevelMeter, WeightingFiltersFollowTheStandardsTable)
{
    for (const int rate : {44100, 48000, 96000}) {
        const WeightingFilter a(Weighting::a, rate), c(Weighting::c, rate), z(Weighting::z, rate);
        for (const TableRow& row : iecTable) {
            const double hz = tableHz(row);
            // Only 44.1 kHz loses a row here: its limit is 19845 Hz, just under the last row's
            // 19953 Hz, while 48 kHz reaches 21600 Hz.
            if (hz >= highestShareOfRate * rate)
                continue;
            EXPECT_NEAR(a.responseDb(hz), row.a, 0.1) << hz << " Hz at " << rate;
            EXPECT_NEAR(c.responseDb(hz), row.c, 0.1) << hz << " Hz at " << rate;
            EXPECT_NEAR(z.responseDb(hz), 0.0, 1e-12);
        }
    }
}

// A sine at every frequency of the table, up to what the rate carries,
// reads its weighted level through the meter, the highest ones too.
TEST(LevelMeter, SinesReadTheirWeightedLevels)
{
    for (const int rate : {44100, 48000, 96000})
        for (const TableRow& row : iecTable) {
            const double hz = tableHz(row);
            if (hz >= highestShareOfRate * rate)
                continue;
            LevelMeter meter(rate, 0.0, 0.0);
            const std::vector<float> samples = tone(hz, -20.0, rate, 2.5);
            const std::span<const float> all(samples);
            // Half a second lets the filters settle and the reset takes it out of Leq, which then
            // covers 2 s. At 12.6 Hz that is about 25 cycles, so a part cycle at the end can shift
            // the mean square by at most 1/(2 pi 25), or 0.6 %, which is the 0.03 dB allowed on Z.
            meter.process(all.first(std::size_t(rate / 2)));
            meter.reset();
            meter.process(all.subspan(std::size_t(rate / 2)));
            const MeterReadings readings = meter.readings();
            EXPECT_NEAR(readings[Weighting::z].leqDb, -20.0, 0.03) << hz << " Hz at " << rate;
            EXPECT_NEAR(readings[Weighting::a].leqDb, -20.0 + row.a, 0.1) << hz << " Hz at " << rate;
            EXPECT_NEAR(readings[Weighting::c].leqDb, -20.0 + row.c, 0.1) << hz << " Hz at " << rate;
        }
}

TEST(LevelMeter, CalibratedKiloHertzSineReadsItsLevelInEveryWeighting)
{
    // -26 dBFS plus the offset of 120 dB makes 94 dB. All three weightings are 0 dB at 1 kHz, so
    // one figure serves them all. The RMS in dBFS leaves the offset out.
    const MeterReadings readings = settledReadings(1000.0, -26.0, 44100, 120.0);
    for (const Weighting weighting : {Weighting::z, Weighting::a, Weighting::c}) {
        EXPECT_NEAR(readings[weighting].leqDb, 94.0, 0.01);
        EXPECT_NEAR(readings[weighting].slowDb, 94.0, 0.05);
        EXPECT_NEAR(readings[weighting].fastDb, 94.0, 0.05);
    }
    EXPECT_NEAR(readings.rmsDbfs, -26.0, 0.05);
}

// From silence, Fast reaches 1 - 1/e of the mean square in 125 ms and Slow
// in 1 s; the maximum stays after the sound has gone.
TEST(LevelMeter, FastAndSlowRiseWithTheirTimeConstants)
{
    const int rate = 48000;
    // 10 log10(0.632) = -1.99 dB, so both meters should read about -11.99 dB.
    const double rise = 10.0 * std::log10(1.0 - std::exp(-1.0));
    LevelMeter fast(rate, 0.0, 0.0), slow(rate, 0.0, 0.0);
    fast.process(tone(1000.0, -10.0, rate, fastSeconds));
    slow.process(tone(1000.0, -10.0, rate, slowSeconds));
    EXPECT_NEAR(fast.readings()[Weighting::z].fastDb, -10.0 + rise, 0.05);
    EXPECT_NEAR(slow.readings()[Weighting::z].slowDb, -10.0 + rise, 0.05);
    // A further second is eight Fast time constants and brings it to within 0.002 dB of -10. The
    // second of silence then takes it down by e^-8, 34.7 dB, to about -44.7 dB, while the maximum
    // keeps the -10.
    fast.process(tone(1000.0, -10.0, rate, 1.0));
    fast.process(std::vector<float>(rate, 0.0f));
    EXPECT_LT(fast.readings()[Weighting::z].fastDb, -40.0);
    EXPECT_NEAR(fast.readings()[Weighting::z].maxDb, -10.0, 0.05);
}

// Leq over a chosen time stops there; without one it runs on.
TEST(LevelMeter, LeqRunsForTheChosenTime)
{
    const int rate = 48000;
    LevelMeter chosen(rate, 2.0, 0.0), open(rate, 0.0, 0.0);
    for (LevelMeter* meter : {&chosen, &open}) {
        meter->process(tone(1000.0, -20.0, rate, 2.0));
        // As much silence as sound halves the open meter's mean square, 3.01 dB down to -23.01 dB;
        // the chosen one had its 2 s before the silence began.
        meter->process(std::vector<float>(2 * rate, 0.0f));
    }
    EXPECT_NEAR(chosen.readings()[Weighting::z].leqDb, -20.0, 0.01);
    EXPECT_TRUE(chosen.readings().leqComplete);
    EXPECT_NEAR(chosen.readings().leqSeconds, 2.0, 0.002);
    EXPECT_NEAR(open.readings()[Weighting::z].leqDb, -20.0 - 10.0 * std::log10(2.0), 0.01);
    EXPECT_FALSE(open.readings().leqComplete);
}

TEST(LevelMeter, ClippingShowsForASecondAfterAFullScaleSample)
{
    // A second is 8000 samples here. The last full-scale sample is followed by 1 + 7200 samples,
    // still within the second, then by 1600 more, which makes 8801 and passes it.
    const int rate = 8000;
    LevelMeter meter(rate, 0.0, 0.0);
    meter.process(tone(100.0, -1.0, rate, 0.5));
    EXPECT_FALSE(meter.readings().clipping);
    const std::vector<float> clip{0.5f, 1.0f, -1.0f, 0.2f};
    meter.process(clip);
    EXPECT_TRUE(meter.readings().clipping);
    EXPECT_EQ(meter.readings().clippedSamples, 2);
    meter.process(std::vector<float>(rate * 9 / 10, 0.0f));
    EXPECT_TRUE(meter.readings().clipping);
    meter.process(std::vector<float>(rate / 5, 0.0f));
    EXPECT_FALSE(meter.readings().clipping);
}

TEST(LevelMeter, LogLinesHoldEveryReadingUnderItsHeader)
{
    EXPECT_EQ(levelLogHeader(true),
              "time_s,LZF_db_spl,LZS_db_spl,LZeq_db_spl,LZFmax_db_spl,LAF_db_spl,LAS_db_spl,LAeq_db_spl,"
              "LAFmax_db_spl,LCF_db_spl,LCS_db_spl,LCeq_db_spl,LCFmax_db_spl,clipping\n");
    EXPECT_EQ(levelLogHeader(false).substr(0, 16), "time_s,LZF_dbfs,");
    MeterReadings readings;
    // Each group is Fast, Slow, Leq and maximum, and the groups stand in the header's order Z, A,
    // C. The -20.126 shows that the line rounds to two places.
    readings.weighted[0] = {-20.0, -20.5, -21.25, -3.0};
    readings.weighted[1] = {-23.0, -23.5, -24.0, -6.0};
    readings.weighted[2] = {-20.126, -20.5, -21.0, -3.0};
    readings.clipping = true;
    EXPECT_EQ(levelLogLine(1.5, readings),
              "1.500,-20.00,-20.50,-21.25,-3.00,-23.00,-23.50,-24.00,-6.00,-20.13,-20.50,-21.00,-3.00,1\n");
    // A level of minus infinity leaves its field empty, so the columns after it stay in place.
    readings.weighted[1].leqDb = -std::numeric_limits<double>::infinity();
    EXPECT_NE(levelLogLine(0.0, readings).find(",-23.50,,-6.00,"), std::string::npos);
}

} // namespace
