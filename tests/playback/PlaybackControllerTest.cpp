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

constexpr int shortOrder = 16;
constexpr std::int64_t shortPeriod = std::int64_t(1) << shortOrder;

NoiseSettings shortSettings(std::optional<std::uint64_t> seed = std::nullopt)
{
    NoiseSettings settings;
    settings.periodOrder = shortOrder;
    settings.seed = seed;
    return settings;
}

class PlaybackControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_PULSE_SERVER();
        recording.emplace(dir);
        ASSERT_TRUE(recording->started()) << "parec records nothing";
        QObject::connect(&controller, &PlaybackController::statusTextChanged,
                         [this](const QString& text) { statuses << text; });
    }

    bool statusShown(const QString& part) const { return !statuses.filter(part).isEmpty(); }

    TempDir dir;
    std::optional<MonitorRecording> recording;
    PlaybackController controller;
    QSignalSpy playing{&controller, &PlaybackController::playingChanged};
    QStringList statuses;
};

TEST_F(PlaybackControllerTest, TheSleepTimerFadesThePlaybackOutToEndAtTheChosenTime)
{
    const double fade = 1.0;
    controller.play(shortSettings());
    controller.startSleepTimer(2500ms, fade);
    ASSERT_TRUE(runEventsUntil([&] { return playing.count() == 2; }, 10s)) << "the sleep timer did not stop it";
    EXPECT_TRUE(playing.at(0).at(0).toBool());
    EXPECT_FALSE(playing.at(1).at(0).toBool());
    std::this_thread::sleep_for(200ms);
    const std::vector<std::int16_t> samples = recording->stop();
    EXPECT_TRUE(statusShown("Playing 44100 Hz, 1 channel, 16-bit integer, 0:00:0")) << statuses.join('\n').toStdString();
    EXPECT_TRUE(statusShown("; stops in 0:00:0")) << statuses.join('\n').toStdString();

    const std::vector<double> loop = savedFirstPeriod(dir, "--period 1", shortOrder);
    ASSERT_FALSE(loop.empty()) << "velorin-cli generate failed";
    const SoundStretch sound = soundIn(samples);
    // Making the period and opening the sink take some of the time, more
    // on a slow build (the sanitizers') or a busy machine; the end must
    // never come late.
    EXPECT_GT(double(sound.length()) / nullSinkRate, 1.8);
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

TEST_F(PlaybackControllerTest, NewSettingsTakeOverAtTheNextPeriodBoundary)
{
    controller.play(shortSettings());
    ASSERT_TRUE(runEventsUntil([&] { return controller.player().isPlaying(); }, 5s));
    runEventsFor(300ms);
    controller.settingsChanged(shortSettings(7));
    runEventsFor(3500ms);
    controller.stop();
    EXPECT_FALSE(controller.isPlaying());
    runEventsFor(800ms);
    const std::vector<std::int16_t> samples = recording->stop();

    const std::vector<double> first = savedFirstPeriod(dir, "--period 1", shortOrder);
    const std::vector<double> second = savedFirstPeriod(dir, "--period 1 --seed 7", shortOrder);
    ASSERT_FALSE(first.empty() || second.empty()) << "velorin-cli generate failed";
    const SoundStretch sound = soundIn(samples);
    const std::int64_t boundary = sound.begin + shortPeriod;
    EXPECT_EQ(samplesDiffering(samples, sound.begin, boundary, first, sound.begin), 0)
        << "the first settings play their whole period";
    const std::int64_t crossfade = std::llround(crossfadeSeconds * nullSinkRate);
    const std::int64_t stopFade = std::llround(stopFadeSeconds * nullSinkRate);
    ASSERT_GT(sound.end - stopFade - boundary - crossfade, shortPeriod);
    EXPECT_EQ(samplesDiffering(samples, boundary + crossfade, sound.end - stopFade, second, boundary), 0)
        << "the new settings start at the boundary and loop";
}

TEST_F(PlaybackControllerTest, ALongPeriodIsHeardAtOnceThroughAShortOneOfTheSameSettings)
{
    NoiseSettings settings;
    settings.periodOrder = longestPeriodOrderMadeAtOnce + 1;
    controller.play(settings);
    ASSERT_TRUE(runEventsUntil([&] { return controller.player().isPlaying(); }, 5s));
    runEventsFor(5000ms);
    controller.stop();
    runEventsFor(800ms);
    const std::vector<std::int16_t> samples = recording->stop();

    const std::vector<double> standIn = savedFirstPeriod(dir, "--period 1", shortOrder);
    const std::vector<double> full = savedFirstPeriod(dir, "--period 40", settings.periodOrder);
    ASSERT_FALSE(standIn.empty() || full.empty()) << "velorin-cli generate failed";
    const SoundStretch sound = soundIn(samples);
    const std::int64_t crossfade = std::llround(crossfadeSeconds * nullSinkRate);
    const std::int64_t stopFade = std::llround(stopFadeSeconds * nullSinkRate);
    // The long period takes over at the first of the short one's ends after
    // it is ready, which on a slow build (the sanitizers') may be a later one.
    const std::int64_t heardUntil = sound.end - stopFade;
    std::int64_t boundary = sound.begin + shortPeriod;
    while (boundary + crossfade + nullSinkRate < heardUntil &&
           samplesDiffering(samples, boundary + crossfade, std::min(heardUntil, boundary + crossfade + shortPeriod),
                            full, boundary) != 0)
        boundary += shortPeriod;
    EXPECT_EQ(samplesDiffering(samples, sound.begin, boundary, standIn, sound.begin), 0)
        << "the short period plays until the long one takes over";
    ASSERT_GT(heardUntil - boundary - crossfade, nullSinkRate);
    EXPECT_EQ(samplesDiffering(samples, boundary + crossfade, heardUntil, full, boundary), 0)
        << "the long period takes over from its start at one of the short one's ends";
}

} // namespace
