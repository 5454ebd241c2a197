// SPDX-License-Identifier: GPL-3.0-or-later
#include "measure/RecordingClock.h"

#include "Biquad.h"
#include "TestSupport.h"
#include "ToolRun.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <sstream>

using namespace velorin;

// Recordings of Velorin's files made by sox as another device would make
// them: its `speed` is a recorder whose clock runs apart from the player's,
// its `rate -v` one at another nominal rate, and its `biquad` a known system
// before them. Measured, the response is the biquad's at the file's rate.

namespace {

// Checks that the tool finds how far a recorder's clock departs from the player's, and corrects
// for it before it reports a response. reference() generates the noise, recording() passes it
// through a known filter and a simulated recorder, and the tool's FRD or JSON output is parsed
// back into points. largestError() compares those with the filter's exact response, so a wrong
// clock shows up as a magnitude or phase error. Later tests cover the wording of the report,
// several channels, a skip, and recordings that must be refused.
constexpr int cd = 44100;

// The system the noise passes before it is recorded: +6 dB at 1 kHz.
Biquad systemAt(int rate) { return Biquad::peaking(1000.0, 6.0, 1.0, rate); }

// Gives the raw wait status, so callers compare it with 0 and nothing else. With exec the command
// takes the shell's place, and one that is not found still ends non-zero.
int shell(const std::string& command) { return std::system(("exec " + command).c_str()); }

bool soxPresent() { return shell("sox --version >/dev/null 2>&1") == 0; }

class RecordingClockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!soxPresent())
            GTEST_SKIP() << "sox (Debian sox) is not installed to make the recordings";
    }

    ToolRun tool(const std::string& args) { return shellRun(dir, quoted(VELORIN_CLI) + " " + args); }

    // A 20 s float file at `rate` of periods of 2^16 samples.
    std::string reference(int rate)
    {
        // The name is fixed, so a call replaces the file of the call before. recording() does the
        // same with its own, and each file has to be measured before the next is made.
        const std::string path = dir.file("reference.wav");
        EXPECT_EQ(tool("generate --period 0.5s --format float32 --duration 20s --rate " + std::to_string(rate) + " " +
                       quoted(path))
                      .status,
                  0);
        return path;
    }

    // The file through the system, recorded by a device whose clock runs
    // `ppm` fast against the player's, at `recordingRate`.
    std::string recording(const std::string& reference, int fileRate, double ppm, int recordingRate)
    {
        const Biquad eq = systemAt(fileRate);
        std::ostringstream effects;
        // Seventeen significant digits carry a double through text without loss.
        effects.precision(17);
        // The 1 is a0, which sox's biquad expects between the b and a coefficients. A fast clock
        // takes more samples of the same sound, so the speed factor is below 1: at 100 ppm it is 1
        // / 1.0001, and 882000 samples become about 882088. The filter comes first because its
        // coefficients hold at the file's rate; the explicit rate -v replaces the default-quality
        // resampling that speed would bring.
        effects << "biquad " << eq.b0 << " " << eq.b1 << " " << eq.b2 << " 1 " << eq.a1 << " " << eq.a2 << " speed "
                << 1.0 / (1.0 + ppm * 1e-6) << " rate -v " << recordingRate;
        const std::string path = dir.file("recording.wav");
        EXPECT_EQ(shell("sox -D " + quoted(reference) + " -e floating-point -b 32 " + quoted(path) + " " +
                        effects.str() + " 2>/dev/null"),
                  0);
        return path;
    }

    TempDir dir;
};

struct FrdPoint {
    double frequencyHz, magnitudeDb, phaseDegrees;
};

// Reading stops at the first text that is not a number, so a file that opens with a heading gives
// no points. The count in largestError() makes that a failure.
std::vector<FrdPoint> frdPoints(const std::string& path)
{
    std::vector<FrdPoint> points;
    std::istringstream lines(contentsOf(path));
    for (FrdPoint p; lines >> p.frequencyHz >> p.magnitudeDb >> p.phaseDegrees;)
        points.push_back(p);
    return points;
}

// The JSON's number after "name": (the report holds each name once).
double jsonNumber(const std::string& json, const std::string& name)
{
    // The opening quote is part of the search, so sample_rate does not match inside
    // recording_sample_rate. The 4 skips two quotes, the colon and the space. A missing name gives
    // NAN, which fails both EXPECT_EQ and EXPECT_NEAR.
    const std::size_t at = json.find("\"" + name + "\": ");
    return at == std::string::npos ? NAN : std::atof(json.c_str() + at + name.size() + 4);
}

struct Error {
    double magnitudeDb = 0.0;
    double phaseDegrees = 0.0;
};

// The largest departures from the system's exact response from 50 Hz to
// 15 kHz.
Error largestError(const std::vector<FrdPoint>& measured, int rate)
{
    Error largest;
    int points = 0;
    for (const FrdPoint& p : measured) {
        if (p.frequencyHz < 50.0 || p.frequencyHz > 15000.0)
            continue;
        const std::complex<double> exact = systemAt(rate).response(p.frequencyHz, rate);
        largest.magnitudeDb = std::max(largest.magnitudeDb, std::abs(p.magnitudeDb - 20.0 * std::log10(std::abs(exact))));
        // The remainder takes the short way round the circle: 179 against -179 degrees is a
        // difference of 2, not 358.
        largest.phaseDegrees = std::max(
            largest.phaseDegrees, std::abs(std::remainder(p.phaseDegrees - std::arg(exact) * 180.0 / std::numbers::pi, 360.0)));
        ++points;
    }
    // Without this an empty measurement would pass with an error of 0. The fewest points come at
    // 96000 Hz, where 65536-sample periods space them 1.46 Hz apart, about 10200 in the band.
    EXPECT_GT(points, 10000);
    return largest;
}

// ppm is what remains after the two nominal rates are accounted for: a 44100 Hz file recorded at
// 48000 Hz by an exact clock is 0, not 88435.
struct ClockCase {
    int fileRate;
    double ppm;
    int recordingRate;
};

} // namespace

TEST_F(RecordingClockTest, AnotherClockOrRateGivesTheSystemsResponseUnsmoothed)
{
    const ClockCase cases[] = {
        {cd, 1, cd},       {cd, -1, cd},       {cd, 5, cd},       {cd, -5, cd},
        {cd, 100, cd},     {cd, -100, cd},     {cd, 1000, cd},    {cd, -1000, cd},
        {cd, 0, 48000},    {48000, 0, cd},     {cd, 0, 96000},    {96000, 0, cd},
        {48000, 0, 96000}, {96000, 0, 48000},  {cd, -1000, 48000}, {48000, 1000, cd},
    };
    for (const ClockCase& c : cases) {
        SCOPED_TRACE("file at " + std::to_string(c.fileRate) + " Hz, recorded at " + std::to_string(c.recordingRate) +
                     " Hz by a clock " + std::to_string(c.ppm) + " ppm fast");
        const std::string frd = dir.file("response.frd"), ref = reference(c.fileRate);
        const std::string recorded = recording(ref, c.fileRate, c.ppm, c.recordingRate);
        const ToolRun measured = tool("measure --smoothing none --json --frd " + quoted(frd) + " --reference " +
                                      quoted(ref) + " " + quoted(recorded));
        ASSERT_EQ(measured.status, 0) << measured.err;
        // Over the 20 s a clock error of 0.01 ppm shifts the end by about 0.009 of a sample at
        // 44100 Hz.
        EXPECT_NEAR(jsonNumber(measured.out, "clock_ppm"), c.ppm, 0.01);
        EXPECT_EQ(jsonNumber(measured.out, "recording_sample_rate"), c.recordingRate);
        EXPECT_EQ(jsonNumber(measured.out, "sample_rate"), c.fileRate);
        const Error error = largestError(frdPoints(frd), c.fileRate);
        EXPECT_LT(error.magnitudeDb, 0.05);
        // At 15 kHz and 44100 Hz one sample of delay is 122 degrees, so this allows about 0.016 of
        // a sample.
        EXPECT_LT(error.phaseDegrees, 2.0);
        std::printf("[ figures  ] %d Hz <- %d Hz, %+g ppm: %.4f dB, %.3f degrees at most\n", c.fileRate,
                    c.recordingRate, c.ppm, error.magnitudeDb, error.phaseDegrees);
    }
}

TEST_F(RecordingClockTest, TheReportSaysTheClockItFound)
{
    const std::string ref = reference(cd);
    const ToolRun fast = tool("measure --reference " + quoted(ref) + " " + quoted(recording(ref, cd, 100, cd)));
    ASSERT_EQ(fast.status, 0) << fast.err;
    EXPECT_NE(fast.out.find("Clock: the recording's runs +100.00 ppm against the file's ("), std::string::npos)
        << fast.out;
    const ToolRun phone = tool("measure --reference " + quoted(ref) + " " + quoted(recording(ref, cd, 0, 48000)));
    ASSERT_EQ(phone.status, 0) << phone.err;
    EXPECT_NE(phone.out.find("Clock: recorded at 48000 Hz, resampled to 44100 Hz; beyond that, the recording's runs "
                             "0.00 ppm against the file's"),
              std::string::npos)
        << phone.out;
    const ToolRun same = tool("measure --json --reference " + quoted(ref) + " " + quoted(ref));
    ASSERT_EQ(same.status, 0) << same.err;
    // Compared exactly, not nearly: a file measured against itself must not pick up even a tiny
    // clock correction.
    EXPECT_EQ(jsonNumber(same.out, "clock_ppm"), 0.0);
}

// Every point of every channel of the JSON report, in order.
std::vector<FrdPoint> jsonPoints(const std::string& json)
{
    std::vector<FrdPoint> points;
    const std::string key = "{\"frequency_hz\": ";
    for (std::size_t at = json.find(key); at != std::string::npos; at = json.find(key, at + 1)) {
        FrdPoint p;
        // The pattern follows the report's field order and spacing. A point that does not match
        // all three numbers is left out without an error, so the caller has to check how many came
        // back.
        if (std::sscanf(json.c_str() + at, "{\"frequency_hz\": %lf, \"magnitude_db\": %lf, \"phase_deg\": %lf",
                        &p.frequencyHz, &p.magnitudeDb, &p.phaseDegrees) == 3)
            points.push_back(p);
    }
    return points;
}

// The recorder has one clock for all its channels: each is put right alike.
TEST_F(RecordingClockTest, EveryChannelIsPutRightAlike)
{
    const std::string ref = dir.file("stereo.wav"), recorded = dir.file("recorded.wav");
    ASSERT_EQ(tool("generate --period 0.5s --format float32 --duration 20s --channels 2 " + quoted(ref)).status, 0);
    // The speed is 1 / 1.0001, a clock 100 ppm fast. No filter is applied, so both channels should
    // read 0 dB and 0 degrees.
    ASSERT_EQ(shell("sox -D " + quoted(ref) + " -e floating-point -b 32 " + quoted(recorded) +
                    " speed 0.9999000099990001 rate -v 48000 2>/dev/null"),
              0);
    const ToolRun measured = tool("measure --smoothing none --json --reference " + quoted(ref) + " " + quoted(recorded));
    ASSERT_EQ(measured.status, 0) << measured.err;
    EXPECT_NE(measured.out.find("\"input_channel\": 2, "), std::string::npos);
    const std::vector<FrdPoint> points = jsonPoints(measured.out);
    // A period of 65536 samples gives about 32768 points a channel, so this count needs both
    // channels.
    ASSERT_GT(points.size(), 60000u);
    for (const FrdPoint& p : points)
        if (p.frequencyHz >= 50.0 && p.frequencyHz <= 15000.0) {
            // ASSERT stops at the first bad point instead of printing thousands.
            ASSERT_NEAR(p.magnitudeDb, 0.0, 0.05) << p.frequencyHz << " Hz";
            ASSERT_NEAR(p.phaseDegrees, 0.0, 2.0) << p.frequencyHz << " Hz";
        }
}

// A spare input's hiss before the microphone's channel tells no clock; the
// microphone's does, and is measured on it.
TEST_F(RecordingClockTest, TheClockIsFoundOnAChannelThatHoldsTheNoise)
{
    const std::string ref = reference(cd);
    const std::string recorded = recording(ref, cd, -100, cd), hiss = dir.file("hiss.wav"),
                      both = dir.file("both.wav");
    ASSERT_EQ(shell("sox -n -r 44100 -c 1 -e floating-point -b 32 " + quoted(hiss) +
                    " synth 21 whitenoise vol 0.01 2>/dev/null"),
              0);
    // sox -M keeps its inputs as separate channels in the order given, so the hiss is channel 1
    // and the recording channel 2.
    ASSERT_EQ(shell("sox -M " + quoted(hiss) + " " + quoted(recorded) + " -e floating-point -b 32 " + quoted(both) +
                    " 2>/dev/null"),
              0);
    const ToolRun measured = tool("measure --json --reference " + quoted(ref) + " " + quoted(both));
    ASSERT_EQ(measured.status, 0) << measured.err;
    EXPECT_NEAR(jsonNumber(measured.out, "clock_ppm"), -100.0, 0.01);
    EXPECT_NE(measured.out.find("{\"input_channel\": 2, "), std::string::npos) << measured.out.substr(0, 300);
}

// A recording that skips moves the periods after the fault, not the clock.
TEST_F(RecordingClockTest, ASkipMovesThePeriodsNotTheClock)
{
    const std::string ref = reference(cd);
    const std::string recorded = recording(ref, cd, 100, cd), skipping = dir.file("skipping.wav");
    // The colon starts a second effects chain that goes on where the first stopped, into the same
    // file: 10 s are kept, 100 samples dropped, the rest kept. The clock adds about 88 samples
    // over the whole file, so a line drawn from end to end would read about -13 ppm instead of
    // 100.
    ASSERT_EQ(shell("sox " + quoted(recorded) + " " + quoted(skipping) + " trim 0 441000s : trim 100s 2>/dev/null"), 0);
    const std::string frd = dir.file("response.frd");
    const ToolRun measured =
        tool("measure --smoothing none --json --frd " + quoted(frd) + " --reference " + quoted(ref) + " " + quoted(skipping));
    ASSERT_EQ(measured.status, 0) << measured.err;
    EXPECT_NEAR(jsonNumber(measured.out, "clock_ppm"), 100.0, 0.01);
    EXPECT_LT(largestError(frdPoints(frd), cd).magnitudeDb, 0.05);
    const ToolRun text = tool("measure --reference " + quoted(ref) + " " + quoted(skipping));
    // 20 s are 13.5 periods, so 13 whole ones; how many of them agree is left open.
    EXPECT_NE(text.out.find(" of 13 stretches of whole periods within "), std::string::npos) << text.out;
}

// One whose clock wanders has no one clock, and one of another sound none
// to find: each refusal says what was found.
TEST_F(RecordingClockTest, WhereNoClockIsFoundTheRefusalSaysWhatWas)
{
    const std::string ref = reference(cd);
    const std::string wandering = dir.file("wandering.wav"), other = dir.file("other.wav");
    // 50 ppm slow for 7 s, as fast for 7 s, then slow again.
    const std::string slow = " speed 0.99995 rate -v 44100", fast = " speed 1.00005 rate -v 44100";
    // Each chain takes up the reference where the last one stopped, so the final one gets the
    // remaining 6 s. In 7 s the noise drifts about 15 samples one way, then as far back, which no
    // single rate fits.
    ASSERT_EQ(shell("sox " + quoted(ref) + " " + quoted(wandering) + " trim 0 7" + slow + " : trim 0 7" + fast + " :" +
                    slow + " 2>/dev/null"),
              0);
    ASSERT_EQ(shell("sox -n -r 44100 -c 1 -e floating-point -b 32 " + quoted(other) +
                    " synth 20 pinknoise vol 0.2 2>/dev/null"),
              0);
    // The first text stops before the measured figure, which is not pinned. In the second, one of
    // the 13 whole stretches serves as the middle one, which leaves 12 to compare.
    const struct {
        std::string recording;
        std::string says;
    } cases[] = {
        {wandering, "the recording's clock cannot be found: the 13 stretches of whole periods that hold the noise "
                    "arrive up to "},
        {other, "(nor could its clock be found: none of the 12 stretches compared with one in its middle holds the "
                "same sound)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recording);
        const ToolRun refused = tool("measure --reference " + quoted(ref) + " " + quoted(c.recording));
        // A refusal exits with 1 and keeps standard output empty, so a script cannot take a
        // partial report for a result.
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find(c.says), std::string::npos) << refused.err;
        EXPECT_EQ(refused.out, "");
    }
}
