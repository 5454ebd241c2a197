#include "EventLoop.h"
#include "PulseServer.h"
#include "RecordingAnalysis.h"
#include "SavedPeriod.h"

#include "playback/AudioDevices.h"
#include "playback/InputTap.h"
#include "ui/LiveMeasurement.h"
#include "ui/PlaybackController.h"
#include "ui/SpectrumWindow.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cmath>

using namespace velorin;
using namespace std::chrono_literals;

namespace {

// A period has 2 to the power of its order samples: 65536 here, 1.49 s at 44100 Hz, so a playback
// of a few seconds also crosses the loop's seam.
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
    // The server has to be up before the recorder connects, and the recorder has to be receiving
    // before a test plays anything, or the start of the sound would be missing. A skip or a fatal
    // failure in here keeps the test body from running.
    void SetUp() override
    {
        SKIP_WITHOUT_PULSE_SERVER();
        recording.emplace(dir);
        ASSERT_TRUE(recording->started()) << "parec records nothing";
        QObject::connect(&controller, &PlaybackController::statusTextChanged,
                         [this](const QString& text) { statuses << text; });
    }

    // Looks through all statuses so far, not just the latest, for one that contains `part`.
    bool statusShown(const QString& part) const { return !statuses.filter(part).isEmpty(); }

    // Stops, and runs the events until the recording has heard the fade end.
    void stopAndHearTheEnd()
    {
        controller.stop();
        EXPECT_TRUE(hearTheEnd());
    }
    bool hearTheEnd()
    {
        return runEventsUntil([this] { return recording->endHeard(); }, 60s);
    }
    // Runs the events until the sink has played `seconds` beyond all that
    // had been handed to it, so that whatever was asked for before has been
    // heard that long: counted in the sink's samples, not by the clock,
    // which a busy machine outruns.
    bool playOnFor(double seconds)
    {
        const LoopPlayer& player = controller.player();
        const double handedOver = player.secondsPlayed() + player.latencySeconds();
        return runEventsUntil([&] { return player.secondsPlayed() >= handedOver + seconds; }, 60s);
    }

    // Stops a short-period playback that ran beside some work and checks
    // the recording: the loop's own samples from the start to the stop's
    // fade, so nothing was missed.
    void stopAndExpectTheLoopWithoutAGap()
    {
        runEventsFor(500ms);
        stopAndHearTheEnd();
        const std::vector<std::int16_t> samples = recording->stop();
        EXPECT_FALSE(statusShown("ran dry")) << statuses.join('\n').toStdString();

        const std::vector<double> loop = savedFirstPeriod(dir, "--period 1", shortOrder);
        ASSERT_FALSE(loop.empty()) << "velorin-cli generate failed";
        const SoundStretch sound = soundIn(samples);
        const std::int64_t heardUntil = sound.end - std::llround(stopFadeSeconds * nullSinkRate);
        EXPECT_GT(heardUntil - sound.begin, nullSinkRate);
        EXPECT_EQ(samplesDiffering(samples, sound.begin, heardUntil - nullSinkRate / 50, loop, sound.begin), 0)
            << "the loop went on without a gap";
    }

    // Once the sleep timer has ended the playback: the loop's own samples
    // until its fade, then the fade, to the sample, ending at a frame from
    // `earliest` to `latest` counted from the sound's first sample, and
    // nothing after it.
    void expectTheSleepFadeToEndWithin(std::int64_t earliest, std::int64_t latest, double fade)
    {
        ASSERT_TRUE(runEventsUntil([&] { return playing.count() == 2; }, 60s)) << "the sleep timer did not stop it";
        EXPECT_TRUE(playing.at(0).at(0).toBool());
        EXPECT_FALSE(playing.at(1).at(0).toBool());
        ASSERT_TRUE(hearTheEnd());
        const std::vector<std::int16_t> samples = recording->stop();
        const std::vector<double> loop = savedFirstPeriod(dir, "--period 1", shortOrder);
        ASSERT_FALSE(loop.empty()) << "velorin-cli generate failed";
        const SoundStretch sound = soundIn(samples);
        const auto n = std::int64_t(loop.size());
        const std::int64_t fadeFrames = std::llround(fade * nullSinkRate);
        // The fade's last samples, below a step of 16 bits, are silent.
        earliest = std::max(earliest, sound.length());
        latest = std::min(latest, sound.length() + nullSinkRate / 100);
        ASSERT_LE(earliest, latest) << "the sound lasted " << sound.length() << " samples";
        ASSERT_LE(sound.begin + latest, std::int64_t(samples.size()));
        // Each recorded sample is the file's, which truncates the same value
        // to 16 bits, times the fade's gain, truncated: within two steps.
        const auto fadeMatches = [&](std::int64_t end) {
            for (std::int64_t f = end - fadeFrames; f < end; ++f) {
                const double gain = raisedCosine(double(f - (end - fadeFrames)), double(fadeFrames));
                if (std::abs(samples[sound.begin + f] - loop[f % n] * gain) >= 2.0)
                    return false;
            }
            return true;
        };
        std::int64_t end = earliest;
        while (end <= latest && !fadeMatches(end))
            ++end;
        ASSERT_LE(end, latest) << "no fade of " << fade << " s ends from " << earliest << " to " << latest;
        EXPECT_EQ(samplesDiffering(samples, sound.begin, sound.begin + end - fadeFrames, loop, sound.begin), 0);
    }

    // Declared before the recorder, so it is destroyed after it: the recorder writes its file in
    // here.
    TempDir dir;
    // Optional because it can only be made in SetUp, once the server is known to run.
    std::optional<MonitorRecording> recording;
    PlaybackController controller;
    QSignalSpy playing{&controller, &PlaybackController::playingChanged};
    QStringList statuses;
};

// Set before the sound has begun, the time is counted by the clock until
// the first sample: making the period and opening the sink take some of it,
// more on a busy machine, so the end may come early but never late.
TEST_F(PlaybackControllerTest, TheSleepTimerSetWhileTheSoundIsPreparedEndsItNeverLate)
{
    controller.play(shortSettings());
    controller.startSleepTimer(2500ms, 1.0);
    expectTheSleepFadeToEndWithin(0, 5 * nullSinkRate / 2, 1.0);
    EXPECT_TRUE(statusShown("Playing 44100 Hz, 1 channel, 16-bit integer, 0:00:0")) << statuses.join('\n').toStdString();
    EXPECT_TRUE(statusShown("; stops in 0:00:0")) << statuses.join('\n').toStdString();
}

// Set while the sound plays, the time is counted in its samples from the
// one heard then, however late the events run.
TEST_F(PlaybackControllerTest, TheSleepTimerFadesThePlaybackOutToEndAtTheChosenTime)
{
    controller.play(shortSettings());
    ASSERT_TRUE(runEventsUntil([&] { return controller.player().isPlaying(); }, 60s));
    ASSERT_TRUE(playOnFor(0.3));
    // The sound server may take samples from the sink at any moment.
    const auto heardNow = [&] { return std::llround(controller.player().secondsPlayed() * nullSinkRate); };
    const std::int64_t heardBefore = heardNow();
    controller.startSleepTimer(2000ms, 1.5);
    const std::int64_t heardAfter = heardNow();
    expectTheSleepFadeToEndWithin(heardBefore + 2 * nullSinkRate, heardAfter + 2 * nullSinkRate, 1.5);
    EXPECT_TRUE(statusShown("; stops in 0:00:0")) << statuses.join('\n').toStdString();
}

TEST_F(PlaybackControllerTest, ALongPeriodIsHeardAtOnceThroughAShortOneOfTheSameSettings)
{
    NoiseSettings settings;
    settings.periodOrder = longestPeriodOrderMadeAtOnce + 1;
    controller.play(settings);
    ASSERT_TRUE(runEventsUntil([&] { return controller.player().isPlaying(); }, 60s));
    // Slower on a sanitizer build or a busy machine.
    ASSERT_TRUE(runEventsUntil([&] { return controller.heard() == settings; }, 60s));
    ASSERT_TRUE(playOnFor(1.5));
    stopAndHearTheEnd();
    const std::vector<std::int16_t> samples = recording->stop();

    const std::vector<double> standIn = savedFirstPeriod(dir, "--period 1", shortOrder);
    const std::vector<double> full = savedFirstPeriod(dir, "--period 40", settings.periodOrder);
    ASSERT_FALSE(standIn.empty() || full.empty()) << "velorin-cli generate failed";
    const SoundStretch sound = soundIn(samples);
    const std::int64_t crossfade = std::llround(crossfadeSeconds * nullSinkRate);
    const std::int64_t heardUntil = sound.end - std::llround(stopFadeSeconds * nullSinkRate);
    // The long period takes over from its start as soon as it is made.
    LoopLocator locator(full);
    ASSERT_GE(heardUntil - 8192, sound.begin) << "too little sound was recorded";
    const std::int64_t takeover = loopStartFrom(samples, heardUntil - 8192, locator, 8192);
    ASSERT_GT(takeover, sound.begin);
    ASSERT_LT(takeover, heardUntil);
    EXPECT_EQ(samplesDiffering(samples, sound.begin, takeover, standIn, sound.begin), 0)
        << "the short period plays until the long one takes over";
    ASSERT_GT(heardUntil - takeover - crossfade, nullSinkRate);
    EXPECT_EQ(samplesDiffering(samples, takeover + crossfade, heardUntil - nullSinkRate / 50, full, takeover), 0)
        << "the long period plays from its start without a gap";
}

TEST_F(PlaybackControllerTest, NewSettingsAreHeardWithinASecondNotAtTheEndOfThePeriod)
{
    // The classic period lasts 11.9 s; the change comes after one.
    NoiseSettings classic;
    controller.play(classic);
    ASSERT_TRUE(runEventsUntil([&] { return controller.player().isPlaying(); }, 60s));
    ASSERT_TRUE(playOnFor(1.0));
    NoiseSettings seeded = classic;
    seeded.seed = 7;
    controller.settingsChanged(seeded);
    ASSERT_TRUE(runEventsUntil([&] { return controller.heard() == seeded; }, 60s));
    runEventsFor(1500ms);
    stopAndHearTheEnd();
    const std::vector<std::int16_t> samples = recording->stop();

    const std::vector<double> first = savedFirstPeriod(dir, "", 19);
    const std::vector<double> second = savedFirstPeriod(dir, "--seed 7", 19);
    ASSERT_FALSE(first.empty() || second.empty()) << "velorin-cli generate failed";
    const SoundStretch sound = soundIn(samples);
    const std::int64_t heardUntil = sound.end - std::llround(stopFadeSeconds * nullSinkRate);
    LoopLocator locator(second);
    ASSERT_GE(heardUntil - 8192, sound.begin) << "too little sound was recorded";
    const std::int64_t secondStart = loopStartFrom(samples, heardUntil - 8192, locator, 8192);
    const std::int64_t crossfade = std::llround(crossfadeSeconds * nullSinkRate);
    ASSERT_GT(secondStart, sound.begin + nullSinkRate / 2);
    ASSERT_LT(secondStart, heardUntil);
    // 0.26 s after the change here; a slow build takes longer to make the
    // period, but the first one's end, at 11.9 s, is never waited for.
    EXPECT_LT(double(secondStart - sound.begin) / nullSinkRate, 10.0)
        << "the change, asked for after 1 s, is heard as soon as its period is made";
    EXPECT_EQ(samplesDiffering(samples, sound.begin, secondStart, first, sound.begin), 0)
        << "the first settings play until the crossfade";
    EXPECT_EQ(samplesDiffering(samples, secondStart + crossfade, heardUntil - nullSinkRate / 50, second, secondStart), 0)
        << "the new settings play from their start, without a gap";
}

TEST_F(PlaybackControllerTest, ANewLevelIsHeardAtOnceAndItsPeriodTakesOverInStep)
{
    NoiseSettings loud;
    controller.play(loud);
    ASSERT_TRUE(runEventsUntil([&] { return controller.player().isPlaying(); }, 60s));
    ASSERT_TRUE(playOnFor(1.0));
    NoiseSettings quiet = loud;
    quiet.levelDb = -21.0;
    controller.settingsChanged(quiet);
    ASSERT_TRUE(runEventsUntil([&] { return controller.heard() == quiet; }, 60s));
    runEventsFor(1000ms);
    stopAndHearTheEnd();
    const std::vector<std::int16_t> samples = recording->stop();

    const std::vector<double> period = savedFirstPeriod(dir, "", 19);
    const std::vector<double> quieter = savedFirstPeriod(dir, "--level -21", 19);
    ASSERT_FALSE(period.empty() || quieter.empty()) << "velorin-cli generate failed";
    const SoundStretch sound = soundIn(samples);
    const std::int64_t heardUntil = sound.end - std::llround(stopFadeSeconds * nullSinkRate);
    const std::int64_t window = nullSinkRate / 100;
    const std::vector<double> gains = gainsByWindow(samples, sound.begin, heardUntil, period, sound.begin, window);
    const auto halved = std::find_if(gains.begin(), gains.end(), [](double g) { return g < 0.52; });
    ASSERT_NE(halved, gains.end()) << "the level never came down";
    const auto lastFull = std::find_if(gains.rbegin(), gains.rend(), [](double g) { return g > 0.99; });
    ASSERT_NE(lastFull, gains.rend());
    const std::int64_t rampWindows = (halved - gains.begin()) - (gains.rend() - lastFull);
    EXPECT_LE(double(rampWindows * window) / nullSinkRate, gainRampSeconds + 0.02)
        << "the level moves in a short ramp, not over a crossfade of a new period";
    const double changedAt = double((halved - gains.begin()) * window) / nullSinkRate;
    EXPECT_GT(changedAt, 0.5);
    EXPECT_LT(changedAt, 1.8) << "the change, asked for after 1 s, is heard at once";
    for (auto g = halved + 2; g < gains.end(); ++g)
        ASSERT_NEAR(*g, std::pow(10.0, -6.0 / 20.0), 0.01) << "at " << double((g - gains.begin()) * window) / nullSinkRate << " s";
    // Once the new period is made, its own samples play, in step.
    EXPECT_EQ(samplesDiffering(samples, heardUntil - nullSinkRate / 2, heardUntil - nullSinkRate / 50, quieter,
                               sound.begin),
              0);
}

TEST_F(PlaybackControllerTest, APresetOfAnotherLayoutIsPlayedInItsOwnFormatWithoutAGap)
{
    controller.play(shortSettings());
    ASSERT_TRUE(runEventsUntil([&] { return controller.player().isPlaying(); }, 60s));
    runEventsFor(800ms);
    NoiseSettings stereo = shortSettings();
    stereo.sampleRate = 48000;
    stereo.channels = 2;
    controller.settingsChanged(stereo);
    ASSERT_TRUE(runEventsUntil([&] { return controller.player().format().channelCount() == 2; }, 60s))
        << "the output stays " << controller.player().formatText().toStdString();
    runEventsFor(1500ms);
    EXPECT_EQ(controller.player().formatText(), "48000 Hz, 2 channels, 16-bit integer");
    EXPECT_TRUE(statusShown("Playing 48000 Hz, 2 channels, 16-bit integer")) << statuses.join('\n').toStdString();
    EXPECT_FALSE(statusShown("ran dry")) << statuses.join('\n').toStdString();
    stopAndHearTheEnd();
    const std::vector<std::int16_t> samples = recording->stop();
    const SoundStretch sound = soundIn(samples);
    EXPECT_GT(double(sound.length()) / nullSinkRate, 2.0);
    EXPECT_LT(longestSilence(samples, sound), nullSinkRate / 1000) << "the sound has a gap at the switch";
}

// The new output of a change of layout takes the sleep timer's end over,
// counted in the samples of the one before, and ends there.
TEST_F(PlaybackControllerTest, TheSleepTimerEndsThePlaybackInTheNewOutputOfAChangeOfLayout)
{
    controller.play(shortSettings());
    ASSERT_TRUE(runEventsUntil([&] { return controller.player().isPlaying(); }, 60s));
    controller.startSleepTimer(3000ms, 0.5);
    const std::chrono::milliseconds set = controller.sleepTimerRemaining();
    NoiseSettings stereo = shortSettings();
    stereo.sampleRate = 48000;
    stereo.channels = 2;
    controller.settingsChanged(stereo);
    ASSERT_TRUE(runEventsUntil([&] { return controller.player().format().channelCount() == 2; }, 60s));
    EXPECT_LE(controller.sleepTimerRemaining(), set);
    ASSERT_TRUE(runEventsUntil([&] { return playing.count() == 2; }, 60s)) << "the new output plays on";
    EXPECT_FALSE(playing.at(1).at(0).toBool());
    EXPECT_FALSE(controller.player().isPlaying());
}

TEST_F(PlaybackControllerTest, TheVolumeIsHeardAtOnceAndAFadeInStartsThePlayback)
{
    const double fadeIn = 1.0;
    controller.setFadeInSeconds(fadeIn);
    controller.play(shortSettings());
    ASSERT_TRUE(runEventsUntil([&] { return controller.player().isPlaying(); }, 60s));
    runEventsFor(1500ms);
    controller.setVolume(0.25);
    runEventsFor(1000ms);
    stopAndHearTheEnd();
    const std::vector<std::int16_t> samples = recording->stop();

    const std::vector<double> loop = savedFirstPeriod(dir, "--period 1", shortOrder);
    ASSERT_FALSE(loop.empty()) << "velorin-cli generate failed";
    const SoundStretch sound = soundIn(samples);
    // The fade-in's first samples are too quiet to leave zero.
    LoopLocator locator(loop);
    ASSERT_GT(sound.length(), nullSinkRate + 8192) << "too little sound was recorded";
    const std::int64_t start = loopStartFrom(samples, sound.begin + nullSinkRate, locator, 8192);
    const std::int64_t window = nullSinkRate / 20;
    const std::vector<double> rise =
        gainsByWindow(samples, start, start + std::llround(fadeIn * nullSinkRate), loop, start, window);
    for (std::size_t w = 0; w < rise.size(); ++w) {
        const double middle = (double(w) + 0.5) * double(window) / nullSinkRate;
        EXPECT_NEAR(rise[w], 1.0 - raisedCosine(middle, fadeIn), 0.03) << "at " << middle << " s of the fade-in";
    }
    const std::int64_t heardUntil = sound.end - std::llround(stopFadeSeconds * nullSinkRate);
    const std::vector<double> gains =
        gainsByWindow(samples, heardUntil - nullSinkRate / 2, heardUntil, loop, start, nullSinkRate / 100);
    for (const double gain : gains)
        EXPECT_NEAR(gain, 0.25, 0.005);
}

TEST_F(PlaybackControllerTest, TheSpectrumIsMadeWhileTheSoundPlaysOnWithoutAGap)
{
    controller.play(shortSettings());
    ASSERT_TRUE(runEventsUntil([&] { return controller.player().isPlaying(); }, 60s));
    runEventsFor(500ms);
    SpectrumWindow spectrum;
    spectrum.show();
    // About 0.7 s to make and measure here, more than the sink holds.
    NoiseSettings longer;
    longer.periodOrder = 21;
    spectrum.showSettings(longer);
    ASSERT_TRUE(runEventsUntil([&] { return !spectrum.measuring(); }, 60s));
    ASSERT_TRUE(spectrum.analysis().has_value());
    stopAndExpectTheLoopWithoutAGap();
}

// The live analyser at its finest on what plays, for a few seconds: the
// loop's samples all reach the sink, none missed.
TEST_F(PlaybackControllerTest, TheLiveAnalyserRunsWhileTheSoundPlaysOnWithoutAGap)
{
    if (!programOnPath("pactl"))
        GTEST_SKIP() << "pactl (Debian pulseaudio-utils) is not installed";
    ASSERT_EQ(std::system("pactl load-module module-remap-source master=null.monitor source_name=heard >/dev/null 2>&1"), 0);
    // Qt's list of devices follows the server's a moment later.
    std::optional<QAudioDevice> heard;
    runEventsUntil(
        [&] {
            heard = chooseDevice(DeviceDirection::input, "heard").device;
            return heard.has_value();
        },
        60s);
    ASSERT_TRUE(heard) << "Qt does not list the remapped monitor";
    controller.play(shortSettings());
    ASSERT_TRUE(runEventsUntil([&] { return controller.player().isPlaying(); }, 60s));
    runEventsFor(500ms);
    LiveMeasurement measurement;
    int frames = 0;
    QObject::connect(&measurement, &LiveMeasurement::frameReady, [&frames] { ++frames; });
    LiveMeasurementSettings settings;
    settings.analyser.bandsPerOctave = 48;
    settings.analyser.transformOrder = 16;
    const QString problem = measurement.start(*heard, recordingFormat(*heard, nullSinkRate, 1), 0, settings);
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    // Three seconds at the least, more where a slow build or a busy machine
    // makes the frames come slower.
    runEventsFor(3s);
    EXPECT_TRUE(runEventsUntil([&] { return frames > 10; }, 60s)) << frames << " frames";
    measurement.stop();
    stopAndExpectTheLoopWithoutAGap();
}

} // namespace

// Sound > Output: a mono sound on one speaker of a stereo output, the other
// silent; a change while playing moves the sound across.
TEST(PlaybackControllerOutputTest, PlaysAMonoSoundOnTheChosenSpeakerOfTheChosenOutput)
{
    SKIP_WITHOUT_PULSE_SERVER();
    if (!programOnPath("pactl"))
        GTEST_SKIP() << "pactl (Debian pulseaudio-utils) is not installed";
    ASSERT_EQ(std::system("pactl load-module module-null-sink sink_name=speakers format=float32le rate=44100 "
                          "channels=2 >/dev/null 2>&1"),
              0);
    const TempDir dir;
    const std::string raw = dir.file("speakers.raw");
    ChildProcess recorder({"parec", "--device=speakers.monitor", "--format=float32le", "--rate=44100", "--channels=2",
                           "--raw"},
                          raw, dir.file("parec.err"));
    ASSERT_TRUE(recorderHasBegun(raw, recorder)) << "parec records nothing";
    const std::optional<QAudioDevice> speakers = chooseDevice(DeviceDirection::output, "speakers").device;
    ASSERT_TRUE(speakers) << "Qt does not list the sink";
    PlaybackController controller;
    controller.setOutput(*speakers, ChannelChoice::right);
    controller.play(shortSettings());
    runEventsFor(1500ms);
    controller.stop();
    ASSERT_TRUE(runEventsUntil([&] { return !controller.player().isPlaying(); }, 60s)) << "the fade did not end";
    recorder.signal(SIGTERM);
    recorder.wait();
    const std::array<double, 2> energy = stereoFloatEnergies(raw);
    EXPECT_EQ(energy[0], 0.0);
    EXPECT_GT(energy[1], 100.0);
}
