// SPDX-License-Identifier: GPL-3.0-or-later
#include "SoxFilter.h"
#include "ToolRun.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <sys/wait.h>

// velorin-cli correct on what measure writes of a recording made through
// sox's equaliser, and on what it must refuse.

namespace {

using Json = nlohmann::json;

// Runs the command-line tool as a child process through the shell and hands back its exit status,
// stdout and stderr, so the tests see just what a user would. Files that the tests make or ask for
// live in one temporary directory held by the fixture. gtest builds a new fixture for each test,
// so nothing carries over from one to the other.
class CliCorrectTest : public ::testing::Test {
protected:
    ToolRun tool(const std::vector<std::string>& args)
    {
        std::string command = quoted(VELORIN_CLI);
        for (const std::string& arg : args)
            command += " " + quoted(arg);
        // Each call writes over the same two files, so their contents are read into the result
        // before the next run. Output needed later as a file has to be saved under another name.
        const std::string out = dir.file("out"), err = dir.file("err");
        const int raw = std::system((command + " >" + out + " 2>" + err).c_str());
        // std::system returns a wait status, not the exit code, so it has to be unpacked. An
        // abnormal end becomes -1, which matches none of the expected statuses.
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, contentsOf(out), contentsOf(err)};
    }
    std::string write(const std::string& name, const std::string& text)
    {
        const std::string path = dir.file(name);
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the path reaches the tool.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    TempDir dir;
};

// Shared by the sox command lines and the expectations, so that both describe the same filter.
constexpr double eqHz = 1000.0, eqGainDb = 6.0;

} // namespace

// The system: sox's equaliser, +6 dB at 1 kHz one octave wide, after a
// 6 dB cut that keeps its integer samples from clipping. Measured from the
// recording as JSON, FRD and CSV, each is corrected by the inverse filter.
TEST_F(CliCorrectTest, ARecordingThroughAKnownEqualiserIsCorrectedByItsInverse)
{
    if (!soxAvailable())
        GTEST_SKIP() << "sox is not installed";
    constexpr int rate = 44100;
    // sox is given the width as a Q, hence the "q" suffix below. octavesOfQ turns the fitted Q
    // back into octaves at the same rate.
    const double q = velorin::qOfOctaves(1.0, eqHz, rate);
    const std::string reference = dir.file("reference.wav"), recording = dir.file("recording.wav");
    ASSERT_EQ(tool({"generate", "--period", "0.5s", "--format", "float32", "--minutes", "1", reference}).status, 0);
    // -D turns off sox's dither. The trim keeps the first 10 s, which is 20 periods of 0.5 s.
    ASSERT_EQ(std::system(("sox -D " + reference + " -e floating-point -b 32 " + recording + " trim 0 10 vol -6dB equalizer " +
                           formatted("%.0f", eqHz) + " " + formatted("%.6fq", q) + " " + formatted("%.1f", eqGainDb))
                              .c_str()),
              0);
    const std::string frd = dir.file("eq.frd"), csv = dir.file("eq.csv");
    const ToolRun measured = tool({"measure", "--periods", "2", "--smoothing", "1/48", "--json", "--frd", frd, "--csv",
                                   csv, "--reference", reference, recording});
    ASSERT_EQ(measured.status, 0) << measured.err;
    const std::string json = write("eq.json", measured.out);
    // The three exports hold one measurement, so each has to lead to the same single filter within
    // the same tolerances.
    for (const std::string& response : {json, frd, csv}) {
        SCOPED_TRACE(response);
        const ToolRun corrected = tool({"correct", "--json", response});
        ASSERT_EQ(corrected.status, 0) << corrected.err;
        const Json report = Json::parse(corrected.out);
        // Has to stop the test here, since the lines below index the first filter.
        ASSERT_EQ(report["filters"].size(), 1u) << corrected.out.substr(0, 600);
        const Json& filter = report["filters"][0];
        EXPECT_EQ(filter["type"], "peaking");
        // The inverse of a +6 dB peak is a cut: between -6.2 and -5.8 dB, at 980 to 1020 Hz, and
        // 0.95 to 1.05 octaves wide.
        EXPECT_NEAR(filter["gain_db"].get<double>(), -eqGainDb, 0.2);
        EXPECT_NEAR(filter["frequency_hz"].get<double>() / eqHz, 1.0, 0.02);
        EXPECT_NEAR(velorin::octavesOfQ(filter["q"].get<double>(), filter["frequency_hz"].get<double>(), rate), 1.0, 0.05);
        // A lone cut raises no frequency, so no headroom has to be made for it.
        EXPECT_EQ(report["preamp_db"].get<double>(), 0.0);
        // Flatness is judged against the mean of the points from 50 Hz to 15 kHz, so a constant
        // level offset does not count as an error.
        double sum = 0.0;
        std::vector<double> inside;
        for (const Json& point : report["predicted"])
            if (point["frequency_hz"].get<double>() >= 50.0 && point["frequency_hz"].get<double>() <= 15000.0)
                inside.push_back(point["magnitude_db"].get<double>()), sum += inside.back();
        // The range spans about 8.2 octaves, so this asks for more than 42 points in each on
        // average. It also keeps the loop below from passing on an empty list and the mean from
        // dividing by zero.
        ASSERT_GT(inside.size(), 350u);
        for (double db : inside)
            EXPECT_NEAR(db, sum / double(inside.size()), 0.1);
        EXPECT_LT(report["after"]["rms_db"].get<double>(), 0.05);
        // Shows that the peak was there before correction; without it, a response that was flat to
        // begin with could meet the limit on what remains.
        EXPECT_GT(report["before"]["largest_db"].get<double>(), 4.0);
    }

    const std::string apo = dir.file("eq.txt"), biquads = dir.file("eq.biquads"), fir = dir.file("eq-fir.wav"),
                      plot = dir.file("eq.svg");
    // Takes two responses in one run and leaves out --json, so stdout is the readable report
    // searched below.
    const ToolRun all = tool({"correct", json, frd, "--apo", apo, "--biquads", biquads, "--fir", fir, "--plot", plot});
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_NE(all.out.find("peaking"), std::string::npos) << all.out;
    EXPECT_TRUE(contentsOf(apo).starts_with("Preamp: 0.0 dB\nFilter 1: ON PK Fc ")) << contentsOf(apo);
    // The biquads are also given for a rate other than the recording's 44100 Hz, while the FIR
    // file checked next has the recording's own.
    EXPECT_NE(contentsOf(biquads).find("# 96000 Hz\nbiquad1, b0="), std::string::npos);
    EXPECT_EQ(readWithSndfile(fir).info.samplerate, rate);
    EXPECT_NE(contentsOf(plot).find("<svg"), std::string::npos);

    // Noise shaped by the measured response: against the unshaped noise of
    // the same settings it measures as the inverse with no phase at all,
    // and through the same equaliser as the unshaped noise, flat.
    const std::string shaped = dir.file("shaped.wav"), heard = dir.file("heard.wav");
    ASSERT_EQ(tool({"generate", "--period", "0.5s", "--format", "float32", "--minutes", "1", "--shape", json, shaped}).status, 0);
    const ToolRun shape = tool({"measure", "--periods", "2", "--smoothing", "1/48", "--json", "--reference", reference, shaped});
    ASSERT_EQ(shape.status, 0) << shape.err;
    const Json measuredShape = Json::parse(shape.out), measuredSystem = Json::parse(measured.out);
    // The loop below pairs the two responses by index, so they need the same number of points.
    ASSERT_EQ(measuredShape["response"].size(), measuredSystem["response"].size());
    // The shaped noise is made at the level asked, so the shape and the
    // system add up to one level, whatever it is.
    std::vector<double> together;
    for (std::size_t i = 0; i < measuredShape["response"].size(); ++i) {
        const Json& point = measuredShape["response"][i];
        const double hz = point["frequency_hz"].get<double>();
        if (hz < 50.0 || hz > 15000.0)
            continue;
        // Levels in dB add: near 1 kHz the system stands 6 dB above its surroundings and the shape
        // 6 dB below, so the sum stays level.
        together.push_back(point["magnitude_db"].get<double>() + measuredSystem["response"][i]["magnitude_db"].get<double>());
        EXPECT_NEAR(point["phase_deg"].get<double>(), 0.0, 0.01) << hz;
    }
    // max_element and min_element return the end iterator for an empty range, which must not be
    // dereferenced.
    ASSERT_FALSE(together.empty());
    EXPECT_LT(*std::max_element(together.begin(), together.end()) - *std::min_element(together.begin(), together.end()), 0.1);
    ASSERT_EQ(std::system(("sox -D " + shaped + " -e floating-point -b 32 " + heard + " trim 0 10 vol -6dB equalizer " +
                           formatted("%.0f", eqHz) + " " + formatted("%.6fq", q) + " " + formatted("%.1f", eqGainDb))
                              .c_str()),
              0);
    // The reference is still the unshaped noise, so the measurement covers the shaping and the
    // equaliser together.
    const ToolRun flat = tool({"measure", "--periods", "2", "--smoothing", "1/6", "--json", "--reference", reference, heard});
    ASSERT_EQ(flat.status, 0) << flat.err;
    EXPECT_LT(Json::parse(flat.out)["deviation_db"].get<double>(), 0.1);
    // The band reported, 50.3 Hz to 14.9 kHz, lies slightly inside the 50:15000 asked for.
    const ToolRun described = tool({"describe", "--period", "0.5s", "--shape", json, "--band", "50:15000", "--max-boost", "3"});
    EXPECT_NE(described.out.find("Shape = the inverse of " + json + " from 50.3 Hz to 14.9 kHz, lifting at most 3.0 dB"),
              std::string::npos) << described.out;
}

// Runs a table of bad command lines and checks the exit status and part of the error message for
// each. It then checks that the valid input came through unchanged and is accepted on its own.
TEST_F(CliCorrectTest, RefusesWhatItCannotCorrect)
{
    std::string flat, sparse, falling, withNan, nullJson;
    // Sixth-octave steps give 68 points, the last near 22988 Hz, so a band of 30000:40000 lies
    // wholly above the response.
    for (double f = 10.0; f <= 24000.0; f *= std::exp2(1.0 / 6.0))
        flat += formatted("%.3f", f) + " 0.0\n";
    // Steps of two octaves give 20, 80, 320, 1280 and 5120 Hz; the next, 20480, is past the end.
    // That makes the 5 points named in the message.
    for (double f = 20.0; f <= 20000.0; f *= 4.0)
        sparse += formatted("%.3f", f) + " 1.0\n";
    // A usable response, so that in the cases built on it the refusal comes from the other
    // arguments.
    const std::string response = write("flat.frd", flat);
    const std::string tableOfWords = write("words.txt", "frequency gain\nhigh low\n");
    const std::string lonelyFrequency = write("lonely.txt", "100\n200 3\n");
    const struct {
        std::vector<std::string> args;
        // In this table 1 goes with a file that does not exist, and 2 with bad arguments or
        // unusable contents.
        int status;
        // Looked for anywhere in stderr, so only the telling part of the message is given.
        std::string message;
    } cases[] = {
        {{"correct", write("sparse.frd", sparse)}, 2, "only 5 points from 20 Hz to 20 kHz; at least 8 are needed"},
        {{"correct", write("falling.frd", "20 0\n40 1\n30 2\n")}, 2, "line 3: the frequencies must rise"},
        {{"correct", write("nan.frd", "20 0\n40 nan\n")}, 2, "line 2: the gain is not a number"},
        {{"correct", write("null.json", "{\"response\": [{\"frequency_hz\": 20, \"magnitude_db\": null}]}")}, 2,
         "not a number"},
        {{"correct", response, "--band", "30000:40000"}, 2, "lies outside the response"},
        {{"correct", response, "--band", "300:100"}, 2, "--band: \"300:100\" is not LOW:HIGH"},
        {{"correct", response, "--band", "20-200"}, 2, "is not LOW:HIGH"},
        {{"correct", response, "--target", tableOfWords}, 2, "holds no points"},
        {{"correct", response, "--target", lonelyFrequency}, 2, "line 1: the frequency must be followed by a gain in dB"},
        {{"correct", response, "--target", dir.file("missing.txt")}, 1, "missing.txt: No such file"},
        {{"correct", dir.file("missing.frd")}, 1, "missing.frd: No such file"},
        {{"correct", response, "--apo", response}, 2, "would write over the input"},
        {{"correct", response, "--filters", "0"}, 2, "--filters"},
        {{"correct"}, 2, "RESPONSE is required"},
        {{"generate", "--shape", dir.file("sparse.frd"), dir.file("x.wav")}, 2, "--shape " + dir.file("sparse.frd") + ": only 5 points"},
        {{"generate", "--shape", response, "--band", "30000:40000", dir.file("x.wav")}, 2, "lies outside the response"},
        {{"generate", "--band", "20:200", dir.file("x.wav")}, 2, "--band: limits --shape, and there is none"},
        {{"describe", "--shape", response, "--max-boost", "30"}, 2, "--max-boost: expected a number of dB from 0 to 24"},
    };
    // The input files were written while the table was being initialised, so a later case can name
    // sparse.frd by its path alone.
    for (const auto& c : cases) {
        // Labels failures with the last argument, so every case needs at least one.
        SCOPED_TRACE(c.args.back());
        const ToolRun result = tool(c.args);
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
    // One case named this file as the --apo output as well, so the refusal has to come before
    // anything is written to it.
    EXPECT_EQ(contentsOf(response), flat);
    // The counterpart to the refusals: the same file without further options succeeds, even though
    // it is already flat.
    const ToolRun fine = tool({"correct", response});
    EXPECT_EQ(fine.status, 0) << fine.err;
}
