#include "PulseServer.h"
#include "RecordingAnalysis.h"

#include "SavedPeriod.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class CliPlayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Has to come first: a skip or a failed assertion in SetUp keeps the test body from
        // running, so the bodies can rely on a non-empty `saved`.
        SKIP_WITHOUT_PULSE_SERVER();
        saved = savedFirstPeriod(dir, "--period 1", 16);
        ASSERT_FALSE(saved.empty()) << "velorin-cli generate failed";
    }

    // Plays with a period of 2^16 samples (1.5 s), so that a few seconds
    // go round it more than once.
    ChildProcess startTool(const std::vector<std::string>& args)
    {
        // The period is fixed here to match the one SetUp saved; a different one would make the
        // comparison with `saved` meaningless.
        std::vector<std::string> command{VELORIN_CLI, "play", "--period", "1"};
        command.insert(command.end(), args.begin(), args.end());
        // The tool writes to files rather than a terminal. out() and err() read these files, so
        // their text is complete only once the process has ended.
        return ChildProcess(command, dir.file("out"), dir.file("err"));
    }
    std::string out() const { return PulseServer::contentsOf(dir.file("out")); }
    std::string err() const { return PulseServer::contentsOf(dir.file("err")); }

    TempDir dir;
    std::vector<double> saved;
};

// Checks that the whole stretch of sound is the loop without a gap or a
// repeated piece, and that it is the loop's own samples up to `exactUntil`
// (a count of samples into the stretch); gives the recording index of the
// loop's first sample.
std::int64_t expectSeamlessLoop(const std::vector<std::int16_t>& recording, SoundStretch sound,
                                const std::vector<double>& loop, std::int64_t exactUntil)
{
    LoopLocator locator(loop);
    // Each piece of 8192 samples tells separately where in the loop the sound began. A gap or a
    // repeated piece would shift the answer of the pieces after it, so equal answers mean an
    // unbroken loop.
    const std::vector<std::int64_t> starts = loopStartsByPiece(recording, sound, locator, 8192);
    EXPECT_GE(starts.size(), 4u);
    for (const std::int64_t start : starts)
        EXPECT_EQ(start, starts.front());
    const std::int64_t loopStartAt = sound.begin - starts.front();
    // Stops at `exactUntil` because the samples of a fade are scaled and no longer equal the
    // loop's.
    EXPECT_EQ(samplesDiffering(recording, sound.begin, sound.begin + exactUntil, loop, loopStartAt), 0);
    return loopStartAt;
}

// The fade at the end of the stretch, in 10 ms windows, against a raised
// cosine of `length` seconds ending with the sound.
void expectFadeAtEnd(const std::vector<std::int16_t>& recording, SoundStretch sound, const std::vector<double>& loop,
                     std::int64_t loopStartAt, double length)
{
    const std::int64_t window = nullSinkRate / 100;
    const std::int64_t fadeFrames = std::llround(length * nullSinkRate);
    const std::int64_t from = sound.end - fadeFrames;
    // A gain is measured against the loop's own samples at the same place, hence the need for
    // `loopStartAt`.
    const std::vector<double> gains = gainsByWindow(recording, from, sound.end, loop, loopStartAt, window);
    ASSERT_FALSE(gains.empty());
    for (std::size_t w = 0; w < gains.size(); ++w) {
        // Compares at the window's middle: the first 10 ms window stands for 5 ms into the fade.
        const double middle = (double(w) + 0.5) * double(window) / nullSinkRate;
        EXPECT_NEAR(gains[w], raisedCosine(middle, length), 0.03) << "at " << middle << " s of the fade";
    }
}

TEST_F(CliPlayTest, PlaysTheSavedFilesPeriodForTheDurationWithoutAGap)
{
    MonitorRecording recording(dir);
    ASSERT_TRUE(recording.started()) << "parec records nothing";
    ChildProcess tool = startTool({"--duration", "3.5s", "--fade-out", "0.5"});
    ASSERT_TRUE(tool.waitFor(60s)) << "play did not end after its duration";
    ASSERT_TRUE(recording.waitForTheEnd()) << "the recording never heard the end";
    const std::vector<std::int16_t> samples = recording.stop();
    EXPECT_EQ(tool.wait(), 0) << err();
    EXPECT_NE(out().find("Device: "), std::string::npos) << out();
    EXPECT_NE(out().find("Format: 44100 Hz, 1 channel, 16-bit integer"), std::string::npos) << out();
    EXPECT_EQ(err(), "") << "nothing on standard error when it is not a terminal";

    const SoundStretch sound = soundIn(samples);
    // Counted in samples, however late the tool runs: the fade's last
    // samples, below a step of 16 bits, are the only ones silent.
    const std::int64_t duration = 7 * nullSinkRate / 2;
    EXPECT_LE(sound.length(), duration);
    EXPECT_GT(sound.length(), duration - nullSinkRate / 100);
    const std::int64_t fadeFrames = nullSinkRate / 2;
    const std::int64_t loopStartAt = expectSeamlessLoop(samples, sound, saved, sound.length() - fadeFrames);
    EXPECT_EQ(loopStartAt, sound.begin) << "the loop plays from its start";
    expectFadeAtEnd(samples, sound, saved, loopStartAt, 0.5);
}

TEST_F(CliPlayTest, CtrlCFadesOutOverAFifthOfASecond)
{
    MonitorRecording recording(dir);
    ASSERT_TRUE(recording.started()) << "parec records nothing";
    ChildProcess tool = startTool({});
    // Enough of the loop to be located piece by piece before the fade.
    ASSERT_TRUE(recording.waitForSound(3 * nullSinkRate / 2)) << "nothing played: " << err();
    tool.signal(SIGINT);
    ASSERT_TRUE(tool.waitFor(60s)) << "play went on after Ctrl-C";
    ASSERT_TRUE(recording.waitForTheEnd()) << "the recording never heard the end";
    const std::vector<std::int16_t> samples = recording.stop();
    EXPECT_EQ(tool.wait(), 0) << err();

    const SoundStretch sound = soundIn(samples);
    const std::int64_t fadeFrames = nullSinkRate / 5;
    const std::int64_t loopStartAt = expectSeamlessLoop(samples, sound, saved, sound.length() - fadeFrames);
    expectFadeAtEnd(samples, sound, saved, loopStartAt, 0.2);
}

TEST(CliPlayWithoutServerTest, SaysSoAndFails)
{
    TempDir dir;
    const std::string nowhere = "unix:" + dir.file("no-server");
    ChildProcess tool({"env", "PULSE_SERVER=" + nowhere, VELORIN_CLI, "play", "--duration", "1"}, dir.file("out"),
                      dir.file("err"));
    ASSERT_TRUE(tool.waitFor(60s));
    EXPECT_EQ(tool.wait(), 1);
    const std::string err = PulseServer::contentsOf(dir.file("err"));
    EXPECT_NE(err.find("velorin-cli: no sound server or output device is available"),
              std::string::npos)
        << err;
    EXPECT_EQ(PulseServer::contentsOf(dir.file("out")), "");
}

} // namespace
