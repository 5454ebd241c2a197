// SPDX-License-Identifier: GPL-3.0-or-later
#include "acoustics/BandFilter.h"
#include "acoustics/RoomAcoustics.h"
#include "acoustics/Waterfall.h"

#include "DecayingNoise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <numbers>
#include <random>
#include <utility>

using namespace velorin;

namespace {

constexpr int rate = 48000;

double slopingT60(double hz)
{
    // 1.6 s at 63 Hz to 0.8 s at 8 kHz, straight on log frequency.
    return 1.6 * std::pow(std::max(hz, 20.0) / 63.0, -std::log(2.0) / std::log(8000.0 / 63.0));
}

struct DecayCase {
    const char* name;
    DecayingNoise noise;
    int bandsPerOctave;
};

std::ostream& operator<<(std::ostream& out, const DecayCase& c) { return out << c.name; }

DecayingNoise noiseOf(double t60, double floorDb, double seconds, std::function<double(double)> byFrequency = {})
{
    DecayingNoise noise;
    noise.t60Seconds = t60;
    noise.t60ByFrequency = std::move(byFrequency);
    noise.floorDb = floorDb;
    noise.seconds = seconds;
    return noise;
}

const DecayCase decayCases[] = {
    {"OneT60Octaves", noiseOf(1.0, -60.0, 3.5), 1},
    {"OneT60ThirdOctaves", noiseOf(1.0, -60.0, 3.5), 3},
    {"T60ByBandOctaves", noiseOf(0.0, -60.0, 3.5, slopingT60), 1},
    {"T60ByBandThirdOctaves", noiseOf(0.0, -60.0, 3.5, slopingT60), 3},
    // Nine seconds of floor after the decay, which must not lengthen it.
    {"LongFloorAfterAShortDecay", noiseOf(0.5, -60.0, 10.0), 1},
};

constexpr unsigned seeds = 6;

// A single noise decay fluctuates by itself, the less the more values of
// the band's energy the decay holds, its bandwidth times its time: these
// hold the largest of ten seeds with a margin.
double t30Tolerance(double bt) { return std::max(0.03, 2.0 / std::sqrt(bt)); }
double t20Tolerance(double bt) { return std::max(0.04, 3.6 / std::sqrt(bt)); }
double edtTolerance(double bt) { return std::max(0.04, 4.5 / std::sqrt(bt)); }

double truthOf(const DecayingNoise& noise, double hz)
{
    return noise.t60ByFrequency ? noise.t60ByFrequency(hz) : noise.t60Seconds;
}

// 10·log10 of the energy before `seconds` over the energy after, of an
// exponential decay of `t60`, and the share before.
double clarityOf(double t60, double seconds)
{
    const double after = std::pow(10.0, -6.0 * seconds / t60);
    return 10.0 * std::log10((1.0 - after) / after);
}
double definitionOf(double t60, double seconds) { return 1.0 - std::pow(10.0, -6.0 * seconds / t60); }

} // namespace

class KnownDecays : public ::testing::TestWithParam<DecayCase> {};

TEST_P(KnownDecays, GiveTheirReverberationTimesInEveryBandLongEnoughToTell)
{
    const DecayCase& c = GetParam();
    const std::vector<RoomBand> edges = roomBands(c.bandsPerOctave);
    std::vector<double> t30Sum(edges.size(), 0.0), t20Sum(edges.size(), 0.0);
    for (unsigned seed = 1; seed <= seeds; ++seed) {
        SCOPED_TRACE(seed);
        const AcousticsOrProblem room = roomAcoustics(c.noise.samples(seed), rate, {c.bandsPerOctave});
        ASSERT_TRUE(room.acoustics) << room.problem;
        EXPECT_NEAR(room.acoustics->onsetSeconds, c.noise.delaySeconds, 0.001);
        ASSERT_EQ(room.acoustics->bands.size(), edges.size());
        for (std::size_t b = 0; b < edges.size(); ++b) {
            const BandAcoustics& band = room.acoustics->bands[b];
            SCOPED_TRACE(band.centreHz);
            EXPECT_EQ(band.centreHz, edges[b].centreHz);
            const double truth = truthOf(c.noise, band.centreHz);
            const double bt = (band.highHz - band.lowHz) * truth;
            // Below twice Jacobsen's bound a single decay may fall either side of it.
            if (bt < 32.0)
                continue;
            ASSERT_TRUE(band.t30Seconds.known()) << band.t30Seconds.whyNone;
            ASSERT_TRUE(band.t20Seconds.known()) << band.t20Seconds.whyNone;
            EXPECT_NEAR(band.t30Seconds.value / truth, 1.0, t30Tolerance(bt));
            EXPECT_NEAR(band.t20Seconds.value / truth, 1.0, t20Tolerance(bt));
            if (bt >= 1000.0) {
                EXPECT_NEAR(band.edtSeconds.value / truth, 1.0, edtTolerance(bt));
            }
            if (bt >= 100.0) {
                EXPECT_NEAR(band.decayRangeDb, -c.noise.floorDb, 5.0);
            }
            t30Sum[b] += band.t30Seconds.value / truth;
            t20Sum[b] += band.t20Seconds.value / truth;
        }
    }
    // Where the band holds many values the seeds' mean shows any bias.
    for (std::size_t b = 0; b < edges.size(); ++b)
        if ((edges[b].highHz - edges[b].lowHz) * truthOf(c.noise, edges[b].centreHz) >= 700.0) {
            EXPECT_NEAR(t30Sum[b] / seeds, 1.0, 0.015) << edges[b].centreHz;
            EXPECT_NEAR(t20Sum[b] / seeds, 1.0, 0.02) << edges[b].centreHz;
        }
}

INSTANTIATE_TEST_SUITE_P(Made, KnownDecays, ::testing::ValuesIn(decayCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An exponential decay's clarity and definition follow from its T60; the
// whole response and the widest bands hold enough values to show them.
TEST(RoomAcoustics, GivesTheClarityAndDefinitionOfAKnownDecay)
{
    for (const DecayCase& c : decayCases) {
        if (c.noise.t60ByFrequency)
            continue;
        SCOPED_TRACE(c.name);
        const AcousticsOrProblem room = roomAcoustics(c.noise.samples(1), rate, {c.bandsPerOctave});
        ASSERT_TRUE(room.acoustics) << room.problem;
        std::vector<std::pair<BandAcoustics, double>> checked{{room.acoustics->broadband, 0.3}};
        for (const BandAcoustics& band : room.acoustics->bands)
            if (band.highHz - band.lowHz >= 1000.0 * c.bandsPerOctave)
                checked.emplace_back(band, 1.0);
        const double t60 = c.noise.t60Seconds;
        for (const auto& [band, toleranceDb] : checked) {
            SCOPED_TRACE(band.centreHz);
            EXPECT_NEAR(band.c50Db.value, clarityOf(t60, 0.050), toleranceDb) << band.c50Db.whyNone;
            EXPECT_NEAR(band.c80Db.value, clarityOf(t60, 0.080), toleranceDb) << band.c80Db.whyNone;
            EXPECT_NEAR(band.d50.value, definitionOf(t60, 0.050), toleranceDb / 20.0) << band.d50.whyNone;
        }
        EXPECT_NEAR(room.acoustics->broadband.t30Seconds.value / t60, 1.0, 0.02);
        EXPECT_NEAR(room.acoustics->broadband.edtSeconds.value / t60, 1.0, 0.04);
    }
}

// A floor 40 dB down leaves room for T20 (35 dB) but not for T30 (45).
TEST(RoomAcoustics, AFigureWhoseRangeTheDecayDoesNotSpanIsNoneAndSaysWhy)
{
    const AcousticsOrProblem room = roomAcoustics(noiseOf(1.0, -40.0, 3.5).samples(1), rate, {1});
    ASSERT_TRUE(room.acoustics) << room.problem;
    for (const BandAcoustics& band : room.acoustics->bands) {
        SCOPED_TRACE(band.centreHz);
        EXPECT_FALSE(band.t30Seconds.known());
        EXPECT_TRUE(std::isnan(band.t30Seconds.value));
        EXPECT_NE(band.t30Seconds.whyNone.find("T30 needs 45 dB"), std::string::npos) << band.t30Seconds.whyNone;
        if (band.centreHz >= 250.0) {
            EXPECT_NEAR(band.t20Seconds.value, 1.0, t20Tolerance((band.highHz - band.lowHz) * 1.0));
        }
    }
}

// A cable rings no longer than the band filters do, and the whole response
// not at all: one sample over digital silence, over a floor 90 dB down, and
// through a sound card's high-pass at 5 Hz, whose tail is the only decay.
TEST(RoomAcoustics, ACableGivesNoDecayButTheReason)
{
    const double pole = std::exp(-2.0 * std::numbers::pi * 5.0 / rate);
    for (const auto& [floorRms, highPass] : {std::pair{0.0, false}, std::pair{3e-5, false}, std::pair{3e-5, true}}) {
        SCOPED_TRACE(floorRms);
        SCOPED_TRACE(highPass);
        std::mt19937 random(3);
        std::normal_distribution<double> normal(0.0, floorRms);
        std::vector<double> impulse(2 * rate, 0.0);
        impulse[960] = 0.8;
        if (highPass) {
            // y[n] = (1 + pole)/2 · (x[n] - x[n-1]) + pole · y[n-1]
            double previousIn = 0.0, previousOut = 0.0;
            for (double& s : impulse) {
                const double out = (1.0 + pole) / 2.0 * (s - previousIn) + pole * previousOut;
                previousIn = s, previousOut = out, s = out;
            }
        }
        for (double& s : impulse)
            s += floorRms > 0.0 ? normal(random) : 0.0;
        const AcousticsOrProblem room = roomAcoustics(impulse, rate, {3});
        ASSERT_TRUE(room.acoustics) << room.problem;
        std::vector<BandAcoustics> bands = room.acoustics->bands;
        bands.push_back(room.acoustics->broadband);
        for (const BandAcoustics& band : bands) {
            SCOPED_TRACE(band.centreHz);
            for (const RoomFigure* figure :
                 {&band.edtSeconds, &band.t20Seconds, &band.t30Seconds, &band.c50Db, &band.c80Db, &band.d50}) {
                EXPECT_FALSE(figure->known()) << figure->value;
                EXPECT_FALSE(figure->whyNone.empty());
            }
        }
    }
}

TEST(RoomAcoustics, RefusesAResponseWithoutSound)
{
    const struct {
        std::vector<double> impulse;
        const char* problem;
    } cases[] = {
        {std::vector<double>(48000, 0.0), "silent"},
        {std::vector<double>(48000, std::nan("")), "no number"},
        {std::vector<double>(100, 0.5), "too short"},
    };
    for (const auto& c : cases) {
        const AcousticsOrProblem room = roomAcoustics(c.impulse, rate, {1});
        EXPECT_FALSE(room.acoustics);
        EXPECT_NE(room.problem.find(c.problem), std::string::npos) << room.problem;
    }
}

// The bilinear transform maps the analogue Butterworth band-pass onto the
// digital one at the prewarped frequency, so their magnitudes agree there.
TEST(BandPassFilter, IsTheButterworthBandPassOfOrderThree)
{
    for (const RoomBand& band : roomBands(3)) {
        for (const int sampleRate : {44100, 48000, 96000}) {
            const BandPassFilter filter(band.lowHz, band.highHz, sampleRate);
            const auto warped = [&](double hz) { return std::tan(std::numbers::pi * hz / sampleRate); };
            const double w1 = warped(band.lowHz), w2 = warped(band.highHz);
            for (double hz = 10.0; hz < 0.49 * sampleRate; hz *= 1.07) {
                const double w = warped(hz);
                const double x = (w * w - w1 * w2) / (w * (w2 - w1));
                const double expected = 1.0 / std::sqrt(1.0 + std::pow(x, 6));
                ASSERT_NEAR(std::abs(filter.response(hz)), expected, 1e-9) << band.centreHz << " Hz band, " << hz;
            }
            EXPECT_NEAR(std::abs(filter.response(band.lowHz)), std::sqrt(0.5), 1e-9);
        }
    }
}

// Filtering a sine gives the response's gain once it has settled.
TEST(BandPassFilter, FiltersAsItsResponseSays)
{
    const BandPassFilter filter(707.0, 1414.0, rate);
    for (const double hz : {300.0, 707.0, 1000.0, 2000.0}) {
        std::vector<double> sine(rate);
        for (std::size_t i = 0; i < sine.size(); ++i)
            sine[i] = std::sin(2.0 * std::numbers::pi * hz * double(i) / rate);
        const std::vector<double> out = filter.filtered(sine);
        double sum = 0.0;
        for (std::size_t i = rate / 2; i < out.size(); ++i)
            sum += out[i] * out[i];
        EXPECT_NEAR(std::sqrt(2.0 * sum / (rate / 2)), std::abs(filter.response(hz)), 1e-3) << hz;
    }
}

// A resonance outlasts the rest of the response: in the waterfall of a
// 1 kHz tone that rings 1 s beside noise that dies in 0.1 s, the last
// slices hold the tone alone.
TEST(Waterfall, ShowsTheResonanceThatOutlastsTheRest)
{
    std::vector<double> impulse = noiseOf(0.1, -90.0, 2.0).samples(4);
    for (std::size_t i = 0; i < impulse.size(); ++i)
        impulse[i] += 0.05 * std::sin(2.0 * std::numbers::pi * 1000.0 * double(i) / rate) *
                      std::pow(10.0, -3.0 * double(i) / rate / 1.0);
    const Waterfall waterfall = cumulativeSpectralDecay(impulse, rate, 0.0, 0.3);
    ASSERT_EQ(waterfall.slices.size(), 30u);
    EXPECT_DOUBLE_EQ(waterfall.endSeconds, 0.6);
    EXPECT_NEAR(waterfall.slices[1].startSeconds, 0.01, 1e-9);
    EXPECT_NEAR(*std::max_element(waterfall.slices.front().levelsDb.begin(), waterfall.slices.front().levelsDb.end()),
                0.0, 1e-9);
    const auto tone = std::min_element(waterfall.frequenciesHz.begin(), waterfall.frequenciesHz.end(),
                                       [](double a, double b) { return std::abs(a - 1000.0) < std::abs(b - 1000.0); }) -
                      waterfall.frequenciesHz.begin();
    const std::vector<double>& last = waterfall.slices.back().levelsDb;
    for (std::size_t i = 0; i < last.size(); ++i) {
        if (std::abs(std::log2(waterfall.frequenciesHz[i] / 1000.0)) > 1.0) {
            EXPECT_LT(last[i], last[static_cast<std::size_t>(tone)] - 30.0) << waterfall.frequenciesHz[i];
        }
    }
    // The tone falls 60 dB a second, 5.4 dB over the nine slices of 10 ms
    // from the 21st to the last (the end the slices share takes 0.01 dB).
    EXPECT_NEAR(waterfall.slices[20].levelsDb[static_cast<std::size_t>(tone)] - last[static_cast<std::size_t>(tone)],
                9 * 0.6, 1.5);
}
