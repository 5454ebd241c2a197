#include "EventLoop.h"
#include "PulseServer.h"

#include "tests/measure/NearestPoint.h"
#include "ui/LiveMeasurement.h"
#include "ui/MeasureDialog.h"
#include "ui/PlaybackController.h"

#include "playback/AudioDevices.h"
#include "playback/InputTap.h"
#include "playback/NoiseLoop.h"

#include <QComboBox>
#include <QLabel>
#include <QMediaDevices>
#include <QRegularExpression>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>

using namespace velorin;
using namespace std::chrono_literals;

// The window's live analyser on the private sound server: sines played
// into a float null sink with pacat, its monitor remapped to an input Qt
// lists, read through the same measurement the Measure dialog runs.

namespace {

constexpr int rate = 44100;

bool loadModule(const std::string& arguments)
{
    return std::system(("pactl load-module " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

// The analyser's own sink and input, once a process; with a -6 dB
// amplifier of swh-plugins before the sink where the plugin is installed.
struct AnalyserChain {
    std::string problem;
    bool amplifier = false;
};

const AnalyserChain& analyserChain()
{
    static const AnalyserChain chain = [] {
        AnalyserChain loaded;
        if (!programOnPath("pactl") || !programOnPath("pacat"))
            loaded.problem = "pactl and pacat (Debian pulseaudio-utils) are not installed";
        else if (!loadModule("module-null-sink sink_name=analyser_out format=float32le rate=44100 channels=1") ||
                 !loadModule("module-remap-source master=analyser_out.monitor source_name=analyser_in"))
            loaded.problem = "the sound server refused the analyser's sink or input";
        else
            loaded.amplifier = std::filesystem::exists("/usr/lib/ladspa/amp_1181.so") &&
                               loadModule("module-ladspa-sink sink_name=analyser_amp sink_master=analyser_out "
                                          "plugin=amp_1181 label=amp control=-6");
        return loaded;
    }();
    return chain;
}

std::optional<QAudioDevice> inputNamed(const QByteArray& id)
{
    std::optional<QAudioDevice> found;
    runEventsUntil(
        [&] {
            for (const QAudioDevice& device : QMediaDevices::audioInputs())
                if (device.id() == id)
                    found = device;
            return found.has_value();
        },
        60s);
    return found;
}

// Seconds of a sine as the raw float samples pacat plays.
std::string sineFile(const TempDir& dir, double hz, double levelDbfs, double seconds)
{
    const std::string path = dir.file("sine.raw");
    std::ofstream out(path, std::ios::binary);
    const double amplitude = std::pow(10.0, levelDbfs / 20.0);
    for (int n = 0; n < int(seconds * rate); ++n) {
        const float sample = float(amplitude * std::sin(2.0 * std::numbers::pi * hz * n / rate));
        out.write(reinterpret_cast<const char*>(&sample), sizeof sample);
    }
    return path;
}

class LiveMeasurementTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_PULSE_SERVER();
        if (!analyserChain().problem.empty())
            GTEST_SKIP() << "no analyser chain: " << analyserChain().problem;
        input = inputNamed("analyser_in");
        ASSERT_TRUE(input) << "Qt does not list the remapped monitor";
        QObject::connect(&measurement, &LiveMeasurement::frameReady,
                         [this](std::shared_ptr<const LiveFrame> frame) { last = std::move(frame); });
    }

    // Plays the sine into `sink` and reads it once the analyser and the
    // meter have heard nothing else for `settle`.
    std::shared_ptr<const LiveFrame> readSine(const std::string& sink, double levelDbfs,
                                              const LiveMeasurementSettings& settings)
    {
        const QString problem = measurement.start(*input, recordingFormat(*input, rate, 1), 0, settings);
        EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
        ChildProcess player({"pacat", "--playback", "--raw", "--device=" + sink, "--format=float32le",
                             "--rate=44100", "--channels=1", sineFile(dir, 1000.0, levelDbfs, 6.0)},
                            dir.file("pacat.out"), dir.file("pacat.err"));
        // The sine has reached the input: reset, so that nothing before it counts.
        EXPECT_TRUE(runEventsUntil(
            [&] { return last && last->readings.rmsDbfs > levelDbfs - 10.0; }, 60s))
            << PulseServer::contentsOf(dir.file("pacat.err"));
        runEventsFor(500ms);
        measurement.reset();
        const double from = last ? last->seconds : 0.0;
        runEventsUntil([&] { return last && last->seconds > from + 2.5; }, 60s);
        std::shared_ptr<const LiveFrame> frame = last;
        measurement.stop();
        return frame;
    }

    TempDir dir;
    std::optional<QAudioDevice> input;
    LiveMeasurement measurement;
    std::shared_ptr<const LiveFrame> last;
};

LiveMeasurementSettings thirdOctaves()
{
    LiveMeasurementSettings settings;
    settings.analyser.bandsPerOctave = 3;
    settings.analyser.transformOrder = 14;
    settings.analyser.averaging = Averaging::running;
    return settings;
}

} // namespace

TEST_F(LiveMeasurementTest, ASineIntoTheSinkReadsItsLevel)
{
    const std::shared_ptr<const LiveFrame> frame = readSine("analyser_out", -20.0, thirdOctaves());
    ASSERT_TRUE(frame);
    const std::size_t band = nearestPoint(frame->spectrum, 1000.0);
    EXPECT_NEAR(frame->spectrum.levelDb[band], -20.0, 0.1);
    EXPECT_NEAR(frame->readings[Weighting::z].leqDb, -20.0, 0.1);
    EXPECT_NEAR(frame->readings[Weighting::a].leqDb, -20.0, 0.1);
    EXPECT_GT(frame->readings.leqSeconds, 2.0);
    EXPECT_FALSE(frame->readings.clipping);
    EXPECT_EQ(frame->droppedFrames, 0);
    EXPECT_EQ(frame->sampleRate, rate);
}

TEST_F(LiveMeasurementTest, AGainInTheChainReadsAsItsLevelDifference)
{
    if (!analyserChain().amplifier)
        GTEST_SKIP() << "no LADSPA amplifier (Debian swh-plugins)";
    LiveMeasurementSettings settings = thirdOctaves();
    // Calibrated as a 94 dB calibrator at -26 dBFS would have it.
    settings.analyser.levelOffsetDb = 120.0;
    settings.calibrated = true;
    const std::shared_ptr<const LiveFrame> frame = readSine("analyser_amp", -14.0, settings);
    ASSERT_TRUE(frame);
    EXPECT_NEAR(frame->spectrum.levelDb[nearestPoint(frame->spectrum, 1000.0)], 100.0, 0.1);
    EXPECT_NEAR(frame->readings[Weighting::c].leqDb, 100.0, 0.1);
    EXPECT_TRUE(frame->calibrated);
}

// The finest analysis running beside playback of the noise leaves the
// playback whole.
TEST_F(LiveMeasurementTest, PlaybackNeverStarvesWhileTheAnalyserRuns)
{
    LiveMeasurementSettings settings;
    settings.analyser.bandsPerOctave = 48;
    settings.analyser.transformOrder = 16;
    PlaybackController controller;
    QSignalSpy starved(&controller.player(), &LoopPlayer::starved);
    controller.play(NoiseSettings{});
    ASSERT_TRUE(runEventsUntil([&] { return controller.player().isPlaying(); }, 60s));
    const QString problem = measurement.start(*input, recordingFormat(*input, rate, 1), 0, settings);
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    runEventsFor(4s);
    EXPECT_TRUE(runEventsUntil([&] { return bool(last); }, 60s)) << "no frame";
    measurement.stop();
    controller.stop();
    EXPECT_TRUE(runEventsUntil([&] { return !controller.player().isPlaying(); }, 60s)) << "the fade did not end";
    EXPECT_EQ(starved.count(), 0);
}

// While the window plays its noise into the null sink, the same
// measurement finds the sink's response from the period: a plain wire.
TEST_F(LiveMeasurementTest, ThePlayingNoiseGivesTheSinksFlatResponse)
{
    if (!loadModule("module-remap-source master=null.monitor source_name=analyser_null_in"))
        GTEST_SKIP() << "the sound server refused to remap the null sink's monitor";
    const std::optional<QAudioDevice> monitor = inputNamed("analyser_null_in");
    ASSERT_TRUE(monitor);
    NoiseSettings sound;
    sound.periodOrder = 16;
    const LoopPeriodOrProblem made = makeLoopPeriod(sound);
    ASSERT_TRUE(made.period) << made.problem;
    auto playing = std::make_shared<PlayingPeriod>(PlayingPeriod{made.period->samples, made.period->sampleRate});
    PlaybackController controller;
    controller.play(sound);
    ASSERT_TRUE(runEventsUntil([&] { return controller.player().isPlaying(); }, 60s));
    LiveMeasurementSettings settings = thirdOctaves();
    settings.playing = playing;
    const QString problem = measurement.start(*monitor, recordingFormat(*monitor, rate, 1), 0, settings);
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    EXPECT_TRUE(runEventsUntil([&] { return last && !last->response.empty(); }, 60s)) << "no response";
    measurement.stop();
    controller.stop();
    ASSERT_TRUE(last);
    int points = 0;
    for (const ResponsePoint& point : last->response)
        if (point.frequencyHz >= 50.0 && point.frequencyHz <= 15000.0) {
            EXPECT_NEAR(point.magnitudeDb, 0.0, 0.1) << point.frequencyHz << " Hz";
            ++points;
        }
    EXPECT_GT(points, 20);
}

// Sound > Measure with the output wired back: the window plays its noise on
// both channels of a float stereo null sink, and the dialog measures the
// first channel of the sink's monitor, timed first by the computer's clock
// (a figure within a period that holds the sound system's latency), then
// by the second channel, where the delay between them, exact, is none.
TEST_F(LiveMeasurementTest, ALoopbackChannelTimesTheDialogsResponseExactly)
{
    if (!loadModule("module-null-sink sink_name=analyser_stereo format=float32le rate=44100 channels=2") ||
        !loadModule("module-remap-source master=analyser_stereo.monitor source_name=analyser_stereo_in"))
        GTEST_SKIP() << "the sound server refused the stereo sink or its input";
    const std::optional<QAudioDevice> stereoIn = inputNamed("analyser_stereo_in");
    const std::optional<QAudioDevice> stereoOut = chooseDevice(DeviceDirection::output, "analyser_stereo").device;
    ASSERT_TRUE(stereoIn && stereoOut) << "Qt does not list the stereo sink or its input";
    NoiseSettings sound;
    sound.periodOrder = 16;
    PlaybackController controller;
    controller.setOutput(*stereoOut, ChannelChoice::both);
    controller.play(sound);
    ASSERT_TRUE(runEventsUntil([&] { return controller.player().isPlaying(); }, 60s));
    MeasureDialog dialog(
        nullptr, [&] { return std::optional(sound); }, [&] { return controller.player().periodFrameLeaving(); });
    auto* inputs = dialog.findChild<QComboBox*>("InputBox");
    inputs->setCurrentIndex(inputs->findData(stereoIn->id()));
    auto* rates = dialog.findChild<QComboBox*>("RateBox");
    rates->setCurrentIndex(rates->findData(rate));
    auto* timing = dialog.findChild<QComboBox*>("TimingBox");
    ASSERT_EQ(timing->count(), 2);
    EXPECT_EQ(timing->itemText(0), "Computer's clock");
    EXPECT_EQ(timing->itemText(1), "Input channel 2");
    auto* delay = dialog.findChild<QLabel*>("DelayReadout");
    const auto delayRead = [&](int choice) {
        timing->setCurrentIndex(choice);
        const QString problem = dialog.start();
        EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
        EXPECT_TRUE(runEventsUntil([&] { return !delay->text().isEmpty(); }, 60s)) << "no delay";
        dialog.stop();
        return delay->text();
    };
    const QRegularExpressionMatch byClock =
        QRegularExpression("^Delay \u2248 (\\d+) samples \\(.* ms\\)$").match(delayRead(0));
    ASSERT_TRUE(byClock.hasMatch()) << delay->text().toStdString();
    EXPECT_LT(byClock.captured(1).toInt(), 1 << 16);
    EXPECT_EQ(delayRead(1), "Delay 0 samples (0.00 ms)");
    controller.stop();
}

// The ring between the sound's thread and the worker: pieces that end
// inside a frame are joined, and when the reader falls behind the oldest
// whole frames go, counted.
TEST(SampleRing, KeepsWholeFramesInOrderAndDropsTheOldest)
{
    SampleRing ring(4, 2, 44100);
    const std::string bytes = "aabbccddeeff";
    ring.write(bytes.data(), 3);
    ring.write(bytes.data() + 3, 4);
    std::vector<char> out(16);
    const std::size_t first = ring.read(out);
    EXPECT_EQ(std::string(out.data(), first), "aabbcc");
    // "d" waits for its other half; then eight frames into four places.
    ring.write(bytes.data() + 7, 5);
    ring.write("gghhiijjkk", 10);
    const std::size_t second = ring.read(out);
    EXPECT_EQ(std::string(out.data(), second), "hhiijjkk");
    EXPECT_EQ(ring.droppedFrames(), 4);
    // A reader with room for less than a frame takes none.
    ring.write("ll", 2);
    EXPECT_EQ(ring.read(std::span<char>(out.data(), 1)), 0u);
    EXPECT_EQ(ring.read(out), 2u);
}

// One channel of the input's interleaved frames, in each sample type the
// input may deliver, at full scale 1.0.
TEST(ChannelSamples, TakesOneChannelOfEverySampleType)
{
    QAudioFormat format;
    format.setSampleRate(48000);
    format.setChannelCount(2);
    std::vector<float> out(2);
    format.setSampleFormat(QAudioFormat::Int16);
    const std::int16_t shorts[] = {100, -16384, 200, 16384};
    channelSamples(std::span(reinterpret_cast<const char*>(shorts), sizeof shorts), format, 1, out);
    EXPECT_EQ(out, (std::vector<float>{-0.5f, 0.5f}));
    format.setSampleFormat(QAudioFormat::Int32);
    const std::int32_t ints[] = {1 << 30, 0, -(1 << 30), 0};
    channelSamples(std::span(reinterpret_cast<const char*>(ints), sizeof ints), format, 0, out);
    EXPECT_EQ(out, (std::vector<float>{0.5f, -0.5f}));
    format.setSampleFormat(QAudioFormat::Float);
    const float floats[] = {0.25f, -1.0f, 0.75f, 1.0f};
    channelSamples(std::span(reinterpret_cast<const char*>(floats), sizeof floats), format, 1, out);
    EXPECT_EQ(out, (std::vector<float>{-1.0f, 1.0f}));
    format.setSampleFormat(QAudioFormat::UInt8);
    const unsigned char bytes[] = {192, 64, 128, 0};
    channelSamples(std::span(reinterpret_cast<const char*>(bytes), sizeof bytes), format, 0, out);
    EXPECT_EQ(out, (std::vector<float>{0.5f, 0.0f}));
}

// The tool keeps every channel, interleaved as the input delivers them.
TEST(AppendSamples, KeepsEveryChannelInOrder)
{
    QAudioFormat format;
    format.setSampleRate(48000);
    format.setChannelCount(2);
    format.setSampleFormat(QAudioFormat::Int16);
    const std::int16_t shorts[] = {8192, -16384, -32768, 16384};
    std::vector<double> out{1.0};
    appendSamples(std::span(reinterpret_cast<const char*>(shorts), sizeof shorts), format, out);
    EXPECT_EQ(out, (std::vector<double>{1.0, 0.25, -0.5, -1.0, 0.5}));
}

// What the ring was given bounds the frames written by a moment from below,
// the dropped ones among them.
TEST(SampleRing, CountsEveryFrameItWasGivenByAMoment)
{
    SampleRing ring(4, 2, 1000);
    ring.write("aabbccddeeff", 12);
    const auto now = std::chrono::steady_clock::now();
    EXPECT_EQ(ring.droppedFrames(), 2);
    EXPECT_GE(ring.framesBy(now), 6);
    // At the input's rate a second later, a thousand frames more.
    EXPECT_GE(ring.framesBy(now + std::chrono::seconds(1)), 1006);
    EXPECT_LE(ring.framesBy(now + std::chrono::seconds(1)) - ring.framesBy(now), 1000);
}
