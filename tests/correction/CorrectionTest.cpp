// SPDX-License-Identifier: GPL-3.0-or-later
#include "SoxFilter.h"

#include "correction/Correction.h"
#include "correction/Exports.h"
#include "measure/Export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

using namespace velorin;

namespace {

// Checks the fitting of parametric filters to a measured response, and the text and FIR exports,
// against sox as an independent reference. A fitting test sends an impulse through a sox effect,
// turns the answer into a response, averages it on a log axis and fits a correction to that. The
// export tests set filters by hand and compare the exported biquads, FIR or text with sox's output
// or with fixed text. Tests on the SoxOracle fixture are skipped where sox is missing; the
// averaging, text and parsing tests run without it.
constexpr int rate = 44100;

// The response of an impulse response on a fine logarithmic axis, as a
// measuring program would give it.
Response responseOf(const std::vector<double>& impulse, const std::string& name = "system")
{
    // The points carry no phase, and the response states the rate its impulse was made at.
    Response response{name, {}, rate};
    // The step of 1/96 octave is twice as fine as the 48 points per octave that fitted() averages
    // on. The axis ends at 0.47 of the rate, about 20.7 kHz, just short of half the rate.
    for (double f = 2.0; f < 0.47 * rate; f *= std::exp2(1.0 / 96.0))
        response.points.push_back({f, gainDbOf(impulse, f, rate), std::nullopt});
    return response;
}

Correction fitted(const std::vector<Response>& responses, CorrectionRequest request = {})
{
    // This overwrites whatever rate the caller set, so the fit always matches the rate the
    // impulses were made at.
    request.sampleRate = rate;
    const AveragedOrProblem averaged = averageOnLogAxis(responses, 48);
    EXPECT_TRUE(averaged.response) << averaged.problem;
    const CorrectionOrProblem result = fitCorrection(*averaged.response, request);
    EXPECT_TRUE(result.correction) << result.problem;
    return *result.correction;
}

// The largest distance of the predicted response from its own mean level
// between 50 Hz and 15 kHz.
double predictedSpread(const Correction& c)
{
    // The mean is taken over the same band as the deviations, so a correction that leaves the
    // response flat but at another level still scores near zero.
    double sum = 0.0;
    std::vector<double> inside;
    for (std::size_t i = 0; i < c.frequencyHz.size(); ++i)
        if (c.frequencyHz[i] >= 50.0 && c.frequencyHz[i] <= 15000.0)
            inside.push_back(c.predictedDb[i]), sum += c.predictedDb[i];
    const double mean = sum / double(inside.size());
    double largest = 0.0;
    for (double value : inside)
        largest = std::max(largest, std::abs(value - mean));
    return largest;
}

// Skipping in SetUp keeps the test body from running at all. Each test gets its own fixture and so
// its own directory. Within a test, each call of through() overwrites the same two files there,
// but the samples returned are already in memory. The default of 8192 samples is about 186 ms at
// 44.1 kHz, the time a filter has to ring out.
class SoxOracle : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!soxAvailable())
            GTEST_SKIP() << "sox is not installed";
    }
    std::vector<double> through(const std::string& effects, std::size_t length = 8192)
    {
        return soxImpulseResponse(dir, effects, rate, length);
    }
    TempDir dir;
};

// Comparing names rather than enum values makes a failed check print the filter types in words.
const char* typeText(FilterType type) { return typeName(type); }

} // namespace

// A system that is one filter of sox's is corrected by one filter, its
// inverse, whatever the other filters allowed. A shelf that lowers one
// end is the same as one that lifts the other end at a lower level, so
// its inverse is a cut of the other end.
TEST_F(SoxOracle, OneFilterOfAKnownSystemIsFoundAsItsInverse)
{
    const struct {
        const char* system;
        ParametricFilter filter;
        // The type differs from the system's only in the last case: highs lowered by 3 dB above 6
        // kHz become level once a low shelf takes 3 dB off the rest, leaving everything at -3 dB
        // without a boost.
        FilterType inverse;
        double inverseGainDb;
    } cases[] = {
        {"+6 dB at 1 kHz, one octave", {FilterType::peaking, 1000.0, 6.0, qOfOctaves(1.0, 1000.0, rate)}, FilterType::peaking, -6.0},
        {"a dip of 5 dB at 120 Hz", {FilterType::peaking, 120.0, -5.0, 4.0}, FilterType::peaking, 5.0},
        {"a low shelf of +4 dB at 200 Hz", {FilterType::lowShelf, 200.0, 4.0, 0.7}, FilterType::lowShelf, -4.0},
        {"a high shelf of +3 dB at 6 kHz", {FilterType::highShelf, 6000.0, 3.0, 0.7}, FilterType::highShelf, -3.0},
        {"a high shelf of -3 dB at 6 kHz", {FilterType::highShelf, 6000.0, -3.0, 0.7}, FilterType::lowShelf, -3.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.system);
        // With ten filters allowed the fit must still stop at one, as further filters would have
        // nothing left to correct.
        for (int most : {1, 10}) {
            SCOPED_TRACE(most);
            CorrectionRequest request;
            request.filters = most;
            const Correction found = fitted({responseOf(through(soxEffect(c.filter)))}, request);
            ASSERT_EQ(found.filters.size(), 1u);
            const ParametricFilter& f = found.filters.front();
            EXPECT_STREQ(typeText(f.type), typeText(c.inverse));
            EXPECT_NEAR(f.gainDb, c.inverseGainDb, 0.2);
            // A ratio makes the tolerance relative: 2 % is 20 Hz at 1 kHz but 2.4 Hz at 120 Hz.
            EXPECT_NEAR(f.frequencyHz / c.filter.frequencyHz, 1.0, 0.02);
            // A peak's width is compared in octaves, each Q converted at its own filter's
            // frequency; a shelf's Q is compared directly.
            if (f.type == FilterType::peaking)
                EXPECT_NEAR(octavesOfQ(f.q, f.frequencyHz, rate) / octavesOfQ(c.filter.q, c.filter.frequencyHz, rate), 1.0, 0.05);
            else
                EXPECT_NEAR(f.q / c.filter.q, 1.0, 0.05);
            EXPECT_LT(predictedSpread(found), 0.1);
            EXPECT_LT(found.after.rmsDb, 0.05);
            // The system must be uneven to begin with, or the small error afterwards would prove
            // nothing.
            EXPECT_GT(found.before.rmsDb, 0.2);
        }
    }
}

// A boost never passes the limit, alone or added up, and the preamp takes
// out what the filters add at their loudest; between a peak and a dip of
// one size, one filter cuts the peak.
TEST_F(SoxOracle, BoostsStayWithinTheLimitAndCutsComeFirst)
{
    // The dip is 12 dB deep, twice the 6 dB a boost may reach, so the limit has to take effect.
    const Correction deep = fitted({responseOf(through("equalizer 300 0.7q -12"))});
    std::vector<double> axis;
    // A step of 1/192 octave is finer than the fit's axis, so a summed peak lying between the
    // fit's points is seen too.
    for (double f = 10.0; f < 0.49 * rate; f *= std::exp2(1.0 / 192.0))
        axis.push_back(f);
    const std::vector<double> gains = filtersMagnitudeDb(deep.filters, axis, rate);
    const double loudest = *std::max_element(gains.begin(), gains.end());
    EXPECT_LE(loudest, 6.05);
    // The fit must also use most of the boost it is allowed, not merely stay below the limit.
    EXPECT_GT(loudest, 5.0);
    // The preamp is the loudest gain rounded up to a tenth and negated: 5.93 dB gives -6.0 dB. The
    // tolerance allows one tenth more or less, for a maximum found at slightly different
    // frequencies, and 1e-9 for rounding.
    EXPECT_NEAR(deep.preampDb, -std::ceil(loudest * 10.0) / 10.0, 0.1 + 1e-9);
    for (const ParametricFilter& f : deep.filters)
        EXPECT_LE(f.gainDb, 6.0);

    CorrectionRequest one;
    one.filters = 1;
    const Correction either = fitted({responseOf(through("equalizer 200 2q 4 equalizer 3000 2q -4"))}, one);
    ASSERT_EQ(either.filters.size(), 1u);
    EXPECT_LT(either.filters.front().gainDb, -3.0);
    EXPECT_NEAR(either.filters.front().frequencyHz, 200.0, 10.0);
}

// The system is flat, as "vol 1" leaves the impulse unchanged, so whatever is corrected comes from
// the target alone. The error before the fit must therefore already count the distance to the
// target.
TEST_F(SoxOracle, AHouseCurveIsTheTarget)
{
    CorrectionRequest request;
    request.target = {{20.0, 4.0, {}}, {150.0, 4.0, {}}, {1500.0, 0.0, {}}, {20000.0, -2.0, {}}};
    const Correction shaped = fitted({responseOf(through("vol 1"))}, request);
    EXPECT_GT(shaped.before.rmsDb, 1.5);
    EXPECT_LT(shaped.after.rmsDb, 0.3);
    // Only the range the target's own points span is checked.
    for (std::size_t i = 0; i < shaped.frequencyHz.size(); ++i)
        if (shaped.frequencyHz[i] >= 20.0 && shaped.frequencyHz[i] <= 20000.0)
            ASSERT_NEAR(shaped.predictedDb[i], shaped.targetDb[i], 1.0) << shaped.frequencyHz[i];
}

// Each exported biquad, run as its header says, answers an impulse as
// sox's filter of the same figures does, at every rate.
TEST_F(SoxOracle, TheBiquadsAreSoxsFiltersWithTheSignTheHeaderStates)
{
    Correction c;
    c.filters = {{FilterType::lowShelf, 105.0, 3.0, 0.7}, {FilterType::peaking, 63.0, -6.2, 4.32},
                 {FilterType::highShelf, 8000.0, -2.5, 0.6}};
    c.preampDb = -3.0;
    c.sampleRate = rate;
    const std::string text = biquadText(c, biquadRates(rate));
    EXPECT_NE(text.find("a1 and a2 are negated"), std::string::npos) << text;
    EXPECT_NE(text.find("+ a1 y[n-1] + a2 y[n-2]"), std::string::npos) << text;
    std::istringstream lines(text);
    int section = 0, biquads = 0;
    for (std::string line; std::getline(lines, line);) {
        // A heading such as "# 44100 Hz" sets the rate for the biquads below it; other comment
        // lines fall through and are skipped.
        if (line.starts_with("# ") && line.ends_with(" Hz")) {
            section = std::stoi(line.substr(2));
            continue;
        }
        if (!line.starts_with("biquad"))
            continue;
        int index = 0;
        double b0, b1, b2, a1, a2;
        // Six conversions are the index and all five coefficients, so a line cut short or worded
        // otherwise fails here.
        ASSERT_EQ(std::sscanf(line.c_str(), "biquad%d, b0=%lf, b1=%lf, b2=%lf, a1=%lf, a2=%lf", &index, &b0, &b1, &b2, &a1, &a2), 6) << line;
        // The index in the text counts from 1. The reference is made at the section's rate, not at
        // the file's constant.
        const std::vector<double> expected = soxImpulseResponse(dir, soxEffect(c.filters[std::size_t(index - 1)]), section, 4096);
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0, largest = 0;
        for (std::size_t n = 0; n < expected.size(); ++n) {
            const double x = n == 0 ? 1.0 : 0.0;
            // The feedback terms are added because the exported a1 and a2 are already negated;
            // with the usual sign they would be subtracted.
            const double y = b0 * x + b1 * x1 + b2 * x2 + a1 * y1 + a2 * y2;
            // The older value must be shifted before the newer one is overwritten.
            x2 = x1, x1 = x, y2 = y1, y1 = y;
            largest = std::max(largest, std::abs(y - expected[n]));
        }
        EXPECT_LT(largest, 1e-5) << line << " at " << section;
        ++biquads;
    }
    // Three filters at three rates make nine, which also catches a loop that matched no lines at
    // all.
    EXPECT_EQ(biquads, 3 * 3);
}

// The FIR is the filters' own impulse response with the preamp, sample
// for sample what sox's chain of them gives: causal, and minimum-phase as
// each of them is.
TEST_F(SoxOracle, TheFirIsTheMinimumPhaseImpulseResponseOfTheFilters)
{
    Correction c;
    c.filters = {{FilterType::lowShelf, 105.0, 3.0, 0.7}, {FilterType::peaking, 63.0, -6.2, 4.32},
                 {FilterType::peaking, 2500.0, 2.0, 1.5}};
    c.preampDb = -5.0;
    c.sampleRate = rate;
    const std::string path = dir.file("fir.wav");
    ASSERT_EQ(saveFloatWave(path, minimumPhaseFir(c), rate), "");
    const SoundFile fir = readWithSndfile(path);
    EXPECT_EQ(fir.info.samplerate, rate);
    EXPECT_EQ(fir.info.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);
    const std::size_t length = fir.samples.size();
    // A power of two has a single bit set, so it shares none with the number below it: 8192 & 8191
    // is 0.
    EXPECT_EQ(length & (length - 1), 0u);
    std::string chain;
    for (const ParametricFilter& f : c.filters)
        chain += soxEffect(f) + " ";
    // The preamp is the last effect of the chain, in place of c.preampDb.
    const std::vector<double> expected = through(chain + "vol -5dB", 8192);
    double largest = 0.0;
    for (std::size_t n = 0; n < expected.size() && n < length; ++n)
        largest = std::max(largest, std::abs(fir.samples[n] - expected[n]));
    EXPECT_LT(largest, 1e-5);
    // The frequencies include each filter's own and some away from them; the 5.0 subtracted is the
    // preamp.
    for (double f : {30.0, 63.0, 105.0, 1000.0, 2500.0, 15000.0})
        EXPECT_NEAR(gainDbOf(fir.samples, f, rate), filtersMagnitudeDb(c.filters, {f}, rate)[0] - 5.0, 0.01) << f;
}

// The gain of -0.04 dB rounds to zero and must be written "0.0", not "-0.0". With no filters, the
// preamp line still stands.
TEST(ApoText, OneLineAFilterAfterThePreamp)
{
    Correction c;
    c.filters = {{FilterType::lowShelf, 105.0, 3.0, 0.7}, {FilterType::peaking, 63.0, -6.2, 4.32},
                 {FilterType::highShelf, 8000.0, -0.04, 0.6}};
    c.preampDb = -3.0;
    EXPECT_EQ(apoText(c), "Preamp: -3.0 dB\n"
                          "Filter 1: ON LSC Fc 105.0 Hz Gain 3.0 dB Q 0.70\n"
                          "Filter 2: ON PK Fc 63.0 Hz Gain -6.2 dB Q 4.32\n"
                          "Filter 3: ON HSC Fc 8000.0 Hz Gain 0.0 dB Q 0.60\n");
    c.filters.clear();
    c.preampDb = 0.0;
    EXPECT_EQ(apoText(c), "Preamp: 0.0 dB\n");
}

// Positions are averaged in power on one axis, however each was sampled.
TEST(AveragedResponses, AverageInPowerOnACommonAxis)
{
    // The two share only the band from 20 Hz to the last third-octave step of the quiet one, about
    // 16.3 kHz. Only the loud one states a rate, and the average takes it over.
    Response loud{"loud", {}, 48000}, quiet{"quiet", {}, std::nullopt};
    for (double f = 10.0; f <= 30000.0; f *= 1.01)
        loud.points.push_back({f, 6.0, std::nullopt});
    for (double f = 20.0; f <= 20000.0; f *= std::exp2(1.0 / 3.0))
        quiet.points.push_back({f, 0.0, std::nullopt});
    const AveragedOrProblem averaged = averageOnLogAxis({loud, quiet}, 48);
    ASSERT_TRUE(averaged.response) << averaged.problem;
    const AveragedResponse& a = *averaged.response;
    EXPECT_EQ(a.sampleRate, 48000);
    EXPECT_GE(a.frequencyHz.front(), 20.0);
    EXPECT_LE(a.frequencyHz.back(), quiet.points.back().frequencyHz);
    EXPECT_NEAR(std::log2(a.frequencyHz[1] / a.frequencyHz[0]), 1.0 / 48.0, 1e-12);
    // 6 dB is a power of 3.98, and its mean with 1 is 2.49, or 3.96 dB; averaging the decibels
    // would give 3.
    const double expected = 10.0 * std::log10((std::pow(10.0, 0.6) + 1.0) / 2.0);
    for (double db : a.magnitudeDb)
        ASSERT_NEAR(db, expected, 1e-9);

    // This one starts at 30 kHz, above the quiet one's last point, so no common axis exists.
    Response apart{"apart", {{30000.0, 0.0, {}}, {40000.0, 0.0, {}}}, std::nullopt};
    EXPECT_EQ(averageOnLogAxis({quiet, apart}, 48).problem, "the responses share no frequencies");
}

// The expected problem need only occur somewhere in the message. An empty one occurs in any
// message, so the inputs that should be read get an exact check of their own.
TEST(ResponseFiles, ReadMeasurementsAndTablesAndSayWhatIsWrong)
{
    const struct {
        const char* text;
        std::size_t points;
        const char* problem;
    } cases[] = {
        {"frequency_hz,magnitude_db,phase_deg,consistency_db\n20,1.5,3,150\n40,-1,4,150\n", 2, ""},
        {"* FRD\n20 1.5\n40 -1 10\n", 2, ""},
        {"{\"sample_rate\": 48000, \"response\": [{\"frequency_hz\": 20, \"magnitude_db\": 1}]}", 1, ""},
        {"{\"channels\": [{\"response\": [{\"frequency_hz\": 20, \"magnitude_db\": 1}]}, "
         "{\"response\": [{\"frequency_hz\": 20, \"magnitude_db\": 2}]}]}", 2, ""},
        {"20 1\n10 2\n", 0, "name: line 2: the frequencies must rise"},
        {"20 1\n40 nan\n", 0, "name: line 2: the gain is not a number"},
        {"20 1\nNaN 3\n", 0, "name: line 2: the frequency is not a number"},
        {"{\"response\": [{\"frequency_hz\": 20, \"magnitude_db\": null}]}", 0, "not a number"},
        {"{\"response\": [{\"frequency_hz\": 20, \"magnitude_db\": 1}, {\"frequency_hz\": 20, \"magnitude_db\": 1}]}", 0,
         "point 2 of the response: the frequencies must rise"},
        {"{\"response\": 3}", 0, "no \"response\" array"},
        {"{\"sample_rate\": 0, \"response\": [{\"frequency_hz\": 20, \"magnitude_db\": 1}]}", 0, "no rate"},
        {"{broken", 0, "not a JSON object"},
        {"just words\n", 0, "holds no points"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ResponsesRead read = parseResponses(c.text, "name");
        EXPECT_EQ(read.problem.find(c.problem) == std::string::npos, false) << read.problem;
        if (*c.problem == '\0') {
            EXPECT_EQ(read.problem, "");
            std::size_t points = 0;
            // Points are summed over all responses, so two channels of one point each count as 2.
            for (const Response& r : read.responses)
                points += r.points.size();
            EXPECT_EQ(points, c.points);
        }
    }
}
