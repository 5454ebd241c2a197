// SPDX-License-Identifier: GPL-3.0-or-later
#include "Biquad.h"
#include "TestSupport.h"
#include "ToolRun.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/wait.h>

// velorin-cli measure --reference on recordings made by sox at test time
// from a file the tool wrote, as people make them: the recorder started
// before the noise and stopped after it, a pause, a cough. A plain copy
// reads 0 dB and sox's equaliser reads its cookbook formula.

namespace {

// Checks the command-line tool from outside, on recordings whose right answers can be worked out
// by hand. The fixture generates a reference noise file, piece() cuts a stretch from it, and each
// test pads, mixes or truncates that stretch with sox or the file system. The tool then runs as a
// separate process, and its exit status, text and JSON are compared with the known answers.
// largestError() reduces a whole response to one figure in dB.
constexpr int rate = 44100;
// The tests count on --period 1s giving this length: 65536 is the first power of two above 44100,
// about 1.49 s.
constexpr int period = 1 << 16;
// sox writes float samples, so the copies lose nothing.
const std::string floatSamples = " -e floating-point -b 32 ";

// The arguments reach the shell as they are, which lets a case pipe one sox into another; the
// status is then that of the last.
bool soxRuns(const std::string& arguments) { return std::system(("sox " + arguments + " 2>/dev/null").c_str()) == 0; }

class MeasuredRecordingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::system("command -v sox >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "skipped: no sox to make the recordings";
        ASSERT_EQ(tool({"generate", "--period", "1s", "--duration", "20s", "--format", "float32", reference}).status, 0);
    }

    ToolRun tool(const std::vector<std::string>& args)
    {
        std::string command = VELORIN_CLI;
        for (const std::string& arg : args)
            command += " '" + arg + "'";
        const std::string out = dir.file("stdout"), err = dir.file("stderr");
        const int raw = std::system((command + " >" + out + " 2>" + err).c_str());
        // A shell that did not exit normally gives -1, which matches none of the statuses the
        // tests expect.
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, contentsOf(out), contentsOf(err)};
    }

    // The reference, `seconds` from `from` on, as a float file.
    std::string piece(const std::string& name, double from, double seconds)
    {
        const std::string path = dir.file(name + ".wav");
        EXPECT_TRUE(soxRuns(reference + floatSamples + path + " trim " + std::to_string(from) + " " +
                            std::to_string(seconds)));
        return path;
    }

    TempDir dir;
    // Declared after dir, which must be built first: members are initialised in the order of their
    // declaration.
    const std::string reference = dir.file("reference.wav");
};

// The largest difference of the unsmoothed response from `expected`
// between 50 Hz and 15 kHz.
double largestError(const QJsonObject& measured, const std::function<double(double)>& expected)
{
    // Stays 0 when no point falls in the band, so callers check the run's status as well.
    double largest = 0.0;
    for (const QJsonValue value : measured["response"].toArray()) {
        const double f = value["frequency_hz"].toDouble();
        if (f >= 50.0 && f <= 15000.0)
            largest = std::max(largest, std::abs(value["magnitude_db"].toDouble() - expected(f)));
    }
    return largest;
}

} // namespace

TEST_F(MeasuredRecordingTest, OnlyThePeriodsThatHoldTheNoiseAreAveraged)
{
    // Starting 0.3 s in puts a recording's first sample 13230 samples into a period. The pause
    // also throws the noise out of step: late begins at 8.8 s of the recording, where an unbroken
    // copy would have reached 9.1 s of the reference, not 9.0 s.
    const std::string noise = piece("noise", 0.3, 8.0), early = piece("early", 0.3, 8.0), late = piece("late", 9.0, 2.5),
                      long_ = piece("long", 0.3, 12.0);
    const std::string cough = dir.file("cough.wav");
    // Ten seconds of silence, then the burst. The case mixes it in with -v 1 on both inputs, since
    // sox -m otherwise halves each of two inputs and the copy would read about 6 dB low.
    ASSERT_TRUE(soxRuns("-n -r 44100 -c 1" + floatSamples + cough + " synth 0.3 brownnoise vol 0.3 pad 10"));
    const Biquad equaliser = Biquad::peaking(1000.0, 6.0, 1.0, rate);
    const struct {
        const char* name;
        // How sox makes the recording.
        std::string making;
        // Where the noise holds steady in it, in seconds.
        double heldFrom, heldTo;
        std::function<double(double)> gainDb;
    } cases[] = {
        {"silence after", noise + floatSamples + "%s pad 0 4.5", 0.0, 8.0, [](double) { return 0.0; }},
        {"silence before and after", noise + floatSamples + "%s pad 3 4.5", 3.0, 11.0, [](double) { return 0.0; }},
        {"an equaliser, silence after", noise + floatSamples + "%s pad 0 4.5 equalizer 1000 1o 6", 0.0, 8.0,
         [&](double f) { return equaliser.magnitudeDb(f, rate); }},
        {"a pause", early + " -p pad 0 0.8 | sox - " + late + floatSamples + "%s", 0.0, 8.0,
         [](double) { return 0.0; }},
        {"a cough", "-m -v 1 " + long_ + " -v 1 " + cough + floatSamples + "%s", 0.0, 10.0, [](double) { return 0.0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string recording = dir.file("recording.wav");
        std::string making = c.making;
        making.replace(making.find("%s"), 2, recording);
        ASSERT_TRUE(soxRuns(making));
        const ToolRun run = tool({"measure", "--smoothing", "none", "--json", "--reference", reference, recording});
        ASSERT_EQ(run.status, 0) << run.err;
        const QJsonObject measured = QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object();
        EXPECT_LT(largestError(measured, c.gainDb), 0.01);
        // The reference sets where periods begin. With no silence in front the first starts at
        // sample 52306 and the fourth ends at 314450; a fifth would end at 379986, past the 352800
        // samples of an 8 s piece. Before the cough there is room for five, and four are still
        // expected.
        EXPECT_EQ(measured["periods"].toInt(), 4);
        // A missing key gives -1, which fails the next check even where heldFrom is 0.
        const double first = measured["first_averaged_sample"].toDouble(-1.0);
        EXPECT_GE(first, c.heldFrom * rate);
        EXPECT_LE(first + 4.0 * period, c.heldTo * rate);
        // In step with the noise: the delay is where a period begins.
        EXPECT_EQ(std::fmod(first, period), measured["delay_samples"].toDouble());
    }
}

TEST_F(MeasuredRecordingTest, TheReportSaysWhichPeriodsWereAveraged)
{
    const std::string noise = piece("noise", 0.3, 8.0), recording = dir.file("recording.wav");
    ASSERT_TRUE(soxRuns(noise + floatSamples + recording + " pad 3 4.5"));
    const ToolRun few = tool({"measure", "--periods", "2", "--reference", reference, recording});
    ASSERT_EQ(few.status, 0) << few.err;
    const QJsonObject json = QJsonDocument::fromJson(
        QByteArray::fromStdString(tool({"measure", "--periods", "2", "--json", "--reference", reference, recording}).out))
                                 .object();
    const long long first = json["first_averaged_sample"].toInteger();
    char expected[160];
    std::snprintf(expected, sizeof expected, "Periods: 2 of 65536 samples (1.49 s each), from sample %lld (%.2f s) to %.2f s\n",
                  first, double(first) / rate, double(first + 2 * period) / rate);
    EXPECT_NE(few.out.find(expected), std::string::npos) << few.out;
    // The 3 s of silence put the reference's start at 132300 - 13230 = 119070, so periods begin at
    // 53534 and each 65536 after. The four from 184606 to 446750 lie inside the noise, which ends
    // at 485100.
    EXPECT_EQ(json["periods_holding_noise"].toInt(), 4);
    // The 15.5 s are 683550 samples, and 9.6 periods fit from 53534 on. The five left out hold
    // silence or just a part of the noise.
    EXPECT_EQ(json["whole_periods"].toInt(), 9);
    EXPECT_NE(few.out.find("the last of 4 whole periods in a row that hold the noise; the recording's other 5 are left out"),
              std::string::npos)
        << few.out;
}

TEST_F(MeasuredRecordingTest, ARecordingCutShortIsMeasuredAsFarAsItGoesAndSaysSo)
{
    const std::string noise = piece("noise", 0.3, 8.0), recording = dir.file("recording.wav");
    ASSERT_TRUE(soxRuns(noise + floatSamples + recording + " pad 3 4.5"));
    // These bytes are 25000 float samples, 0.57 s of the 4.5 s of silence at the end. The noise is
    // untouched and the header still states the old length.
    std::filesystem::resize_file(recording, std::filesystem::file_size(recording) - 100000);
    const ToolRun text = tool({"measure", "--reference", reference, recording});
    EXPECT_EQ(text.status, 3) << text.err;
    EXPECT_TRUE(text.out.starts_with(recording + ": cut short: the file ends 100000 bytes before its data chunk "
                                                 "does; measured as far as it goes\n"))
        << text.out;
    const ToolRun json = tool({"measure", "--smoothing", "none", "--json", "--reference", reference, recording});
    EXPECT_EQ(json.status, 3) << json.err;
    const QJsonObject measured = QJsonDocument::fromJson(QByteArray::fromStdString(json.out)).object();
    EXPECT_TRUE(measured["cut_short"].toBool());
    EXPECT_EQ(measured["missing_bytes"].toInteger(), 100000);
    EXPECT_LT(largestError(measured, [](double) { return 0.0; }), 0.01);
    const QJsonObject whole = QJsonDocument::fromJson(
        QByteArray::fromStdString(tool({"measure", "--json", "--reference", reference, noise}).out)).object();
    // The default of true makes a missing key fail: the report has to say false itself.
    EXPECT_FALSE(whole["cut_short"].toBool(true));
    EXPECT_FALSE(whole.contains("missing_bytes"));
}

// More samples than the tool once read into memory: the noise, then
// silence to past 2^26 samples.
TEST_F(MeasuredRecordingTest, ARecordingOfAnyLengthIsMeasured)
{
    constexpr std::uint64_t samples = (std::uint64_t{1} << 26) + (std::uint64_t{1} << 20);
    if (const std::string lack = lackOfRoomFor(2 * samples, dir.path()); !lack.empty())
        GTEST_SKIP() << lack;
    const std::string noise = piece("noise", 0.3, 8.0), recording = dir.file("recording.wav");
    // Padding by the full length and then trimming to it gives exactly that many samples, however
    // long the noise is.
    ASSERT_TRUE(soxRuns(noise + " -b 16 " + recording + " pad 0 " + std::to_string(samples) + "s trim 0 " +
                        std::to_string(samples) + "s"));
    const ToolRun run = tool({"measure", "--json", "--reference", reference, recording});
    ASSERT_EQ(run.status, 0) << run.err;
    const QJsonObject measured = QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object();
    EXPECT_EQ(measured["periods"].toInt(), 4);
    EXPECT_LE(measured["first_averaged_sample"].toDouble() + 4.0 * period, 8.0 * rate);
    // The 68157440 samples are exactly 1040 periods, but the first whole one starts at 52306, so
    // one fewer fits.
    EXPECT_EQ(measured["whole_periods"].toInteger(), std::int64_t(samples / period) - 1);
    // Sixteen bits of the float noise: its rounding, far below it.
    EXPECT_LT(largestError(measured, [](double) { return 0.0; }), 0.05);
}
