/*
 * Plays loops through LoopPlayer into a sound server and checks what becomes of them. One test
 * records the output and compares it with the periods sample by sample; the other holds up the
 * event loop to starve the sink and counts the reports. The sink is fed from the event loop, so
 * both tests wait by running events, except where starving it is the point.
 */
#include "EventLoop.h"
#include "PulseServer.h"
#include "RecordingAnalysis.h"

#include "SavedPeriod.h"
#include "playback/LoopPlayer.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace velorin;
using namespace std::chrono_literals;

namespace {

constexpr std::int64_t shortPeriod = 1 << 16;

// Two short periods of pink noise: the first two eighths of a saved file's period.
struct TwoPeriods {
    std::vector<double> first;
    std::vector<double> second;
};

const TwoPeriods& twoPeriods()
{
    // Built on first use and then shared; the samples are copied out, so the temporary directory
    // may go when the lambda returns.
    static const TwoPeriods periods = [] {
        const TempDir dir;
        const std::vector<double> block = savedFirstPeriod(dir, "", 19);
        return TwoPeriods{{block.begin(), block.begin() + shortPeriod},
                          {block.begin() + shortPeriod, block.begin() + 2 * shortPeriod}};
    }();
    return periods;
}

// Takes samples in 16-bit steps and scales them to the mixer's range. The null sink's own rate
// avoids resampling, so a recording can be compared with the same steps.
std::shared_ptr<const LoopPeriod> loopOf(const std::vector<double>& steps)
{
    auto period = std::make_shared<LoopPeriod>();
    period->sampleRate = nullSinkRate;
    period->channels = 1;
    for (const double step : steps)
        period->samples.push_back(step / 32768.0);
    return period;
}

TEST(LoopPlayerTest, SwitchesToANewPeriodAtTheBoundaryAndLoopsItWithoutAGap)
{
    SKIP_WITHOUT_PULSE_SERVER();
    TempDir dir;
    MonitorRecording recording(dir);
    ASSERT_TRUE(recording.started()) << "parec records nothing";
    LoopPlayer player;
    QSignalSpy finished(&player, &LoopPlayer::finished);
    QSignalSpy starved(&player, &LoopPlayer::starved);
    ASSERT_EQ(player.play(loopOf(twoPeriods().first), SampleFormat::pcm16), QString());
    EXPECT_EQ(player.formatText(), "44100 Hz, 1 channel, 16-bit integer");
    runEventsFor(500ms);
    player.switchTo(loopOf(twoPeriods().second));
    // The switch comes at 1.49 s; then two rounds of the second period.
    runEventsFor(4500ms);
    player.stop();
    ASSERT_TRUE(runEventsUntil([&] { return finished.count() == 1; }, 60s));
    ASSERT_TRUE(recording.waitForTheEnd()) << "the recording never heard the end";
    const std::vector<std::int16_t> samples = recording.stop();
    EXPECT_EQ(starved.count(), 0);

    const SoundStretch sound = soundIn(samples);
    const std::int64_t boundary = sound.begin + shortPeriod;
    const auto crossfade = std::llround(crossfadeSeconds * nullSinkRate);
    EXPECT_EQ(samplesDiffering(samples, sound.begin, boundary, twoPeriods().first, sound.begin), 0)
        << "the first period plays from its start until its end";
    const std::int64_t fadeFrames = std::llround(stopFadeSeconds * nullSinkRate);
    // Leaves out the crossfade and the stop's fade, where the samples are not the second period's
    // own.
    const SoundStretch second{boundary + crossfade, sound.end - fadeFrames};
    ASSERT_GT(second.length(), 2 * shortPeriod);
    EXPECT_EQ(samplesDiffering(samples, second.begin, second.end, twoPeriods().second, boundary), 0)
        << "the second period starts at the first one's end and loops round";
    LoopLocator locator(twoPeriods().second);
    // The second period has run since the boundary, so it is already crossfade frames in where
    // this stretch begins; a dropped or repeated sample would shift the pieces after it.
    for (const std::int64_t start : loopStartsByPiece(samples, second, locator, 8192))
        EXPECT_EQ(start, crossfade);
}

TEST(LoopPlayerTest, ASinkLeftWithoutSamplesIsReportedOnce)
{
    SKIP_WITHOUT_PULSE_SERVER();
    LoopPlayer player;
    QSignalSpy starved(&player, &LoopPlayer::starved);
    ASSERT_EQ(player.play(loopOf(twoPeriods().first), SampleFormat::pcm16), QString());
    runEventsFor(500ms);
    // Longer than the sink holds, twice, with the event loop kept from feeding it.
    for (int i = 0; i < 2; ++i) {
        // Blocks the thread for three times sinkBufferSeconds; the events run afterwards let the
        // player refill the sink before the next round.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::llround(3000 * sinkBufferSeconds)));
        runEventsFor(500ms);
    }
    // A loaded machine may tell the idle state late.
    runEventsUntil([&] { return starved.count() > 0; }, 60s);
    EXPECT_EQ(starved.count(), 1);
    EXPECT_TRUE(player.isPlaying()) << "it plays on after running dry";
}

} // namespace
