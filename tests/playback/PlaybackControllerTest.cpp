#include "EventLoop.h"
#include "PulseServer.h"
#include "RecordingAnalysis.h"

#include "SavedPeriod.h"
#include "ui/PlaybackController.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace velorin;
using namespace std::chrono_literals;

namespace {

TEST(PlaybackControllerTest, TheSleepTimerFadesThePlaybackOutToEndAtTheChosenTime)
{
    SKIP_WITHOUT_PULSE_SERVER();
    TempDir dir;
    MonitorRecording recording(dir);
    ASSERT_TRUE(recording.started()) << "parec records nothing";
    PlaybackController controller;
    QSignalSpy playing(&controller, &PlaybackController::playingChanged);
    QStringList statuses;
    QObject::connect(&controller, &PlaybackController::statusTextChanged,
                     [&statuses](const QString& text) { statuses << text; });
    const double fade = 1.0;
    controller.play(NoiseSettings{});
    controller.startSleepTimer(2500ms, fade);
    ASSERT_TRUE(runEventsUntil([&] { return playing.count() == 2; }, 10s)) << "the sleep timer did not stop it";
    EXPECT_TRUE(playing.at(0).at(0).toBool());
    EXPECT_FALSE(playing.at(1).at(0).toBool());
    EXPECT_FALSE(controller.isPlaying());
    std::this_thread::sleep_for(200ms);
    const std::vector<std::int16_t> samples = recording.stop();
    EXPECT_TRUE(statuses.filter("Playing 44100 Hz, 1 channel, 16-bit integer, 0:00:0").size() > 0) << statuses.join('\n').toStdString();
    EXPECT_TRUE(statuses.filter("; stops in 0:00:0").size() > 0) << statuses.join('\n').toStdString();

    const std::vector<double> loop = savedFirstPeriod(dir, "", 19);
    ASSERT_FALSE(loop.empty()) << "velorin-cli generate failed";
    const SoundStretch sound = soundIn(samples);
    // Making the period and opening the sink take a little of the time.
    EXPECT_GT(double(sound.length()) / nullSinkRate, 2.2);
    EXPECT_LT(double(sound.length()) / nullSinkRate, 2.6);
    const std::int64_t fadeFrames = std::llround(fade * nullSinkRate);
    EXPECT_EQ(samplesDiffering(samples, sound.begin, sound.end - fadeFrames, loop, sound.begin), 0);
    const std::int64_t window = nullSinkRate / 20;
    const std::vector<double> gains =
        gainsByWindow(samples, sound.end - fadeFrames, sound.end, loop, sound.begin, window);
    ASSERT_EQ(gains.size(), 20u);
    for (std::size_t w = 0; w < gains.size(); ++w) {
        const double middle = (double(w) + 0.5) * double(window) / nullSinkRate;
        EXPECT_NEAR(gains[w], raisedCosine(middle, fade), 0.02) << "at " << middle << " s of the fade";
    }
}

} // namespace
