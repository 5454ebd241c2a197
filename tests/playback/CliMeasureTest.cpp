#include "PulseServer.h"

#include "measure/Calibration.h"
#include "../measure/Biquad.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

using namespace std::chrono_literals;

// velorin-cli measure on the private sound server: a float null sink as
// the output, its monitor made an input, and between them a known system
// of LADSPA plugins whose response the test computes from their formulas.

namespace {

constexpr const char* ladspaFolder = "/usr/lib/ladspa";

// The equaliser of the chain: +6 dB at 1 kHz, one octave wide.
constexpr double eqCentreHz = 1000.0, eqGainDb = 6.0, eqOctaves = 1.0;
constexpr double ampGainDb = -6.0;

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Loads the measuring sinks and sources into the server once; empty when
// they are there, else why not.
std::string loadMeasuringModules()
{
    if (!programOnPath("pactl"))
        return "pactl (Debian pulseaudio-utils) is not installed";
    for (const char* plugin : {"single_para_1203.so", "amp_1181.so"})
        if (!std::filesystem::exists(std::filesystem::path(ladspaFolder) / plugin))
            return std::string(plugin) + " (Debian swh-plugins) is not installed";
    const std::string rate = std::to_string(nullSinkRate);
    const std::string modules[] = {
        "module-null-sink sink_name=measure_out format=float32le rate=" + rate + " channels=1",
        "module-remap-source master=measure_out.monitor source_name=measure_in",
        "module-ladspa-sink sink_name=measure_eq sink_master=measure_out plugin=single_para_1203 label=singlePara control=" +
            std::to_string(int(eqGainDb)) + "," + std::to_string(int(eqCentreHz)) + "," + std::to_string(int(eqOctaves)),
        "module-ladspa-sink sink_name=measure_amp sink_master=measure_out plugin=amp_1181 label=amp control=" +
            std::to_string(int(ampGainDb)),
        "module-null-sink sink_name=measure_stereo format=float32le rate=" + rate + " channels=2",
        "module-remap-source master=measure_stereo.monitor source_name=measure_stereo_in",
    };
    for (const std::string& module : modules)
        if (!run("pactl load-module " + module))
            return "the sound server refused " + module;
    return {};
}

const std::string& measuringModulesProblem()
{
    static const std::string problem = loadMeasuringModules();
    return problem;
}

struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

class CliMeasureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_PULSE_SERVER();
        if (!measuringModulesProblem().empty())
            GTEST_SKIP() << "no measuring chain: " << measuringModulesProblem();
    }

    ToolRun tool(std::vector<std::string> args, std::chrono::seconds limit = 60s)
    {
        args.insert(args.begin(), VELORIN_CLI);
        ChildProcess child(args, dir.file("out"), dir.file("err"));
        EXPECT_TRUE(child.waitFor(limit)) << "velorin-cli did not end";
        const int status = child.wait();
        return {status, PulseServer::contentsOf(dir.file("out")), PulseServer::contentsOf(dir.file("err"))};
    }

    // A live measurement of a 2^16-sample float period (1.5 s), the shortest, through
    // `output`, heard by `input`, as JSON; extra options after the defaults.
    QJsonObject measureLive(const std::string& output, std::vector<std::string> extra = {},
                            const std::string& input = "measure_in")
    {
        std::vector<std::string> args{"measure", "--period", "0.5s", "--format", "float32", "--periods", "2",
                                      "--input", input, "--output", output, "--json"};
        args.insert(args.end(), extra.begin(), extra.end());
        const ToolRun result = tool(args);
        EXPECT_EQ(result.status, 0) << result.err;
        return QJsonDocument::fromJson(QByteArray::fromStdString(result.out)).object();
    }

    TempDir dir;
};

double magnitudeAt(const QJsonObject& point) { return point["magnitude_db"].toDouble(); }
double frequencyOf(const QJsonObject& point) { return point["frequency_hz"].toDouble(); }

// The largest difference from `expected` between 50 Hz and 15 kHz.
template <typename Expected>
double largestError(const QJsonObject& measurement, Expected expected)
{
    double largest = 0.0;
    int points = 0;
    for (const QJsonValue value : measurement["response"].toArray()) {
        const QJsonObject point = value.toObject();
        if (frequencyOf(point) < 50.0 || frequencyOf(point) > 15000.0)
            continue;
        largest = std::max(largest, std::abs(magnitudeAt(point) - expected(frequencyOf(point))));
        ++points;
    }
    EXPECT_GT(points, 10);
    return largest;
}

} // namespace

TEST_F(CliMeasureTest, APlainSinkReadsFlatAtEveryBin)
{
    const QJsonObject measured = measureLive("measure_out", {"--smoothing", "none"});
    EXPECT_LT(largestError(measured, [](double) { return 0.0; }), 0.1);
    EXPECT_EQ(measured["periods"].toInt(), 2);
    EXPECT_EQ(measured["period_samples"].toInt(), 1 << 16);
    EXPECT_NEAR(measured["level_dbfs"].toDouble(), -15.0, 0.05);
    EXPECT_TRUE(measured["delay_samples"].isDouble());
    EXPECT_EQ(measured["timing"].toString(), "clock");
    EXPECT_TRUE(measured["response"].toArray().first().toObject().contains("phase_deg"));
}

// The tool held up for longer than its output holds ahead, as a machine
// busy with other work may hold it up: the output runs dry, and the take
// with the gap is begun again instead of measured.
TEST_F(CliMeasureTest, ATakeInWhichTheOutputRanDryIsBegunAgain)
{
    const std::string heard = dir.file("heard.raw");
    ChildProcess recorder({"parec", "--device=measure_out.monitor", "--format=float32le",
                           "--rate=" + std::to_string(nullSinkRate), "--channels=1", "--raw", "--latency-msec=20"},
                          heard, dir.file("parec.err"));
    ASSERT_TRUE(recorderHasBegun(heard, recorder)) << "parec records nothing";
    ChildProcess child({VELORIN_CLI, "measure", "--period", "0.5s", "--format", "float32", "--periods", "2", "--input",
                        "measure_in", "--output", "measure_out", "--smoothing", "none", "--json"},
                       dir.file("out"), dir.file("err"));
    const auto soundHeard = [&] {
        const std::vector<unsigned char> bytes = readBytes(heard);
        return std::any_of(bytes.begin(), bytes.end(), [](unsigned char b) { return b != 0; });
    };
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!soundHeard() && child.running() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(soundHeard()) << "the measurement never played: " << PulseServer::contentsOf(dir.file("err"));
    // Longer than the two seconds the output holds: it cannot help running dry.
    child.signal(SIGSTOP);
    std::this_thread::sleep_for(3s);
    child.signal(SIGCONT);
    ASSERT_TRUE(child.waitFor(60s)) << "velorin-cli did not end";
    ASSERT_EQ(child.wait(), 0) << PulseServer::contentsOf(dir.file("err"));
    const QJsonObject measured =
        QJsonDocument::fromJson(QByteArray::fromStdString(PulseServer::contentsOf(dir.file("out")))).object();
    EXPECT_LT(largestError(measured, [](double) { return 0.0; }), 0.1);
    EXPECT_NEAR(measured["level_dbfs"].toDouble(), -15.0, 0.05);
}

TEST_F(CliMeasureTest, TheEqualiserInTheChainMatchesItsFormula)
{
    const Biquad eq = Biquad::peaking(eqCentreHz, eqGainDb, eqOctaves, nullSinkRate);
    for (const char* smoothing : {"none", "1/48"}) {
        SCOPED_TRACE(smoothing);
        const QJsonObject measured = measureLive("measure_eq", {"--smoothing", smoothing});
        EXPECT_LT(largestError(measured, [&](double f) { return eq.magnitudeDb(f, nullSinkRate); }), 0.5);
        EXPECT_NEAR(measured["deviation_db"].toDouble(), eqGainDb, 0.1);
    }
}

TEST_F(CliMeasureTest, AKnownGainReadsAsThatLevelDifferenceOnceCalibrated)
{
    const QJsonObject plain = measureLive("measure_out", {"--spl-offset", "94"});
    const QJsonObject attenuated = measureLive("measure_amp", {"--spl-offset", "94"});
    EXPECT_NEAR(attenuated["level_db_spl"].toDouble() - plain["level_db_spl"].toDouble(), ampGainDb, 0.1);
    EXPECT_NEAR(plain["level_db_spl"].toDouble(), plain["level_dbfs"].toDouble() + 94.0, 1e-9);
    EXPECT_LT(largestError(attenuated, [](double) { return ampGainDb; }), 0.1);
}

TEST_F(CliMeasureTest, ARecordingMeasuredOfflineGivesTheLiveResponse)
{
    const std::string recording = dir.file("recording.wav"), reference = dir.file("reference.wav");
    const QJsonObject live = measureLive("measure_eq", {"--save-recording", recording});
    ASSERT_EQ(tool({"generate", "--period", "0.5s", "--format", "float32", "--minutes", "1", reference}).status, 0);
    const std::string frd = dir.file("eq.frd"), impulse = dir.file("eq.wav"), plot = dir.file("eq.svg");
    const ToolRun offline = tool({"measure", "--periods", "2", "--json", "--frd", frd, "--impulse", impulse, "--plot",
                                  plot, "--reference", reference, recording});
    ASSERT_EQ(offline.status, 0) << offline.err;
    const std::string lines = PulseServer::contentsOf(frd);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), live["response"].toArray().size());
    // The float file's header (an extensible format and a fact chunk) and one period.
    EXPECT_EQ(readBytes(impulse).size(), 80u + 4u * (1u << 16));
    EXPECT_NE(PulseServer::contentsOf(plot).find("<svg"), std::string::npos);
    const QJsonObject fromFile = QJsonDocument::fromJson(QByteArray::fromStdString(offline.out)).object();
    EXPECT_EQ(fromFile["response"], live["response"]);
    ASSERT_FALSE(live["response"].toArray().isEmpty());
    EXPECT_EQ(fromFile["level_dbfs"], live["level_dbfs"]);
    EXPECT_EQ(fromFile["timing"].toString(), "recording");
    EXPECT_GE(fromFile["delay_samples"].toInt(), 0);
    EXPECT_LT(fromFile["delay_samples"].toInt(), 1 << 16);
}

TEST_F(CliMeasureTest, AMicrophoneFileShiftsTheResponseByExactlyItsValues)
{
    const std::string recording = dir.file("recording.wav"), reference = dir.file("reference.wav");
    measureLive("measure_out", {"--save-recording", recording});
    ASSERT_EQ(tool({"generate", "--period", "0.5s", "--format", "float32", "--minutes", "1", reference}).status, 0);
    const std::string mic = dir.file("mic.txt");
    std::ofstream(mic) << "\"Sens Factor =-1.007dB, SERNO: 7023456\"\n100\t-2.0\t10\n10000\t4.0\t-30\n";
    const ToolRun without = tool({"measure", "--periods", "2", "--json", "--reference", reference, recording});
    const ToolRun with = tool({"measure", "--periods", "2", "--json", "--mic", mic, "--reference", reference, recording});
    ASSERT_EQ(with.status, 0) << with.err;
    const QJsonArray plain = QJsonDocument::fromJson(QByteArray::fromStdString(without.out))["response"].toArray();
    const QJsonArray shifted = QJsonDocument::fromJson(QByteArray::fromStdString(with.out))["response"].toArray();
    ASSERT_EQ(plain.size(), shifted.size());
    for (qsizetype i = 0; i < plain.size(); ++i) {
        const double f = frequencyOf(plain[i].toObject());
        const double along = std::clamp(std::log(f / 100.0) / std::log(100.0), 0.0, 1.0);
        const double gain = -2.0 + 6.0 * along, phase = 10.0 - 40.0 * along;
        ASSERT_NEAR(magnitudeAt(shifted[i].toObject()), magnitudeAt(plain[i].toObject()) - gain, 1e-4) << f;
        const double shiftedPhase = shifted[i]["phase_deg"].toDouble(), plainPhase = plain[i]["phase_deg"].toDouble();
        ASSERT_NEAR(std::remainder(shiftedPhase - (plainPhase - phase), 360.0), 0.0, 2e-3) << f;
        ASSERT_LE(std::abs(shiftedPhase), 180.0) << f;
    }
}

TEST_F(CliMeasureTest, DevicesListsTheServersNamesBesideTheDescriptions)
{
    const ToolRun listed = tool({"devices"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("Outputs:\n"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("  measure_out  Null Output"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("Inputs:\n"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("  measure_in  "), std::string::npos) << listed.out;
}

TEST_F(CliMeasureTest, RefusesWhatItCannotMeasure)
{
    const std::string reference = dir.file("reference.wav"), silent = dir.file("silent.wav"), other = dir.file("other.wav");
    ASSERT_EQ(tool({"generate", "--period", "0.5s", "--minutes", "1", reference}).status, 0);
    ASSERT_EQ(tool({"generate", "--period", "0.5s", "--minutes", "1", "--seed", "5", other}).status, 0);
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 1 " + silent + " trim 0 5 2>/dev/null").c_str()), 0);
    const struct {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{"measure", "--input", "no_such_input", "--period", "0.5s"}, 1, "no sound input is named \"no_such_input\""},
        {{"measure", "--output", "no_such_output", "--input", "measure_in"}, 1, "no sound output is named"},
        {{"measure", "--smoothing", "1/49"}, 2, "--smoothing: \"1/49\" is neither"},
        {{"measure", "--reference", "missing.wav", "rec.wav"}, 1, "missing.wav: No such file"},
        {{"measure", "--reference", "missing.wav"}, 2, "RECORDING"},
        {{"measure", "--reference", reference, silent}, 1, "silent.wav: channel 1 is silent"},
        {{"measure", "--reference", silent, reference}, 1, "silent.wav: it is silent"},
        {{"measure", "--reference", reference, other}, 1, "other.wav: channel 1: the recording does not hold the noise that played"},
        {{"play", "--device", "no_such_output"}, 1, "no sound output is named"},
        {{"play", "--channels", "2", "--channel", "left", "--duration", "1s"}, 2, "--channel: places a mono sound, and this one has 2 channels"},
        {{"measure", "--channels", "2", "--period", "0.5s", "--periods", "1", "--channel", "right"}, 2, "--channel: places a mono sound, and this one has 2 channels"},
        {{"measure", "--input", "measure_stereo_in", "--output", "measure_stereo", "--loopback-channel", "3"},
         2, "--loopback-channel 3: the sound input Remapped Monitor of Null Output has 2 channels"},
        {{"measure", "--input", "measure_in", "--output", "measure_out", "--loopback-channel", "1"},
         2, "--loopback-channel 1: the only channel of the sound input Remapped Monitor of Null Output is the one measured"},
        {{"measure", "--loopback-channel", "0"}, 2, "--loopback-channel: Value 0 not in range 1 to"},
        {{"measure", "--loopback-channel", "2", "--reference", reference, reference}, 2, "reference.wav has only one channel"},
        {{"measure", "--period", "0.5s", "--periods", "1", "--input", "measure_stereo_in", "--output", "measure_stereo",
          "--channel", "left", "--loopback-channel", "2"},
         1, "heard nothing of the noise on the loopback channel 2: wire the output straight back into it"},
    };
    for (const auto& c : cases) {
        const ToolRun result = tool(c.args);
        EXPECT_EQ(result.status, c.status) << c.args.back() << ": " << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
}

TEST_F(CliMeasureTest, PlayPutsAMonoSoundOnTheChosenSpeaker)
{
    for (const std::string side : {"left", "right"}) {
        SCOPED_TRACE(side);
        const std::string raw = dir.file("stereo-" + side + ".raw");
        ChildProcess recorder({"parec", "--device=measure_stereo.monitor", "--format=float32le",
                               "--rate=" + std::to_string(nullSinkRate), "--channels=2", "--raw"},
                              raw, dir.file("parec.err"));
        ASSERT_TRUE(recorderHasBegun(raw, recorder)) << "parec records nothing";
        const ToolRun played = tool({"play", "--period", "0.5s", "--device", "measure_stereo", "--channel", side,
                                     "--duration", "2s"});
        EXPECT_EQ(played.status, 0) << played.err;
        recorder.signal(SIGTERM);
        recorder.wait();
        const std::array<double, 2> energy = stereoFloatEnergies(raw);
        const int heard = side == "left" ? 0 : 1;
        EXPECT_GT(energy[heard], 100.0);
        EXPECT_EQ(energy[1 - heard], 0.0);
    }
}

// A stereo input is recorded whole: each channel that hears the noise is
// measured, one nothing reaches is left out.
TEST_F(CliMeasureTest, EveryChannelOfTheInputThatHearsTheNoiseIsMeasured)
{
    const struct {
        const char* side;
        std::vector<int> heard;
    } cases[] = {{"left", {1}}, {"right", {2}}, {"both", {1, 2}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.side);
        const QJsonObject measured =
            measureLive("measure_stereo", {"--channel", c.side, "--smoothing", "none"}, "measure_stereo_in");
        const QJsonArray channels = measured["channels"].toArray();
        ASSERT_EQ(channels.size(), qsizetype(c.heard.size()));
        for (qsizetype i = 0; i < channels.size(); ++i) {
            const QJsonObject channel = channels[i].toObject();
            EXPECT_EQ(channel["input_channel"].toInt(), c.heard[std::size_t(i)]);
            EXPECT_LT(largestError(channel, [](double) { return 0.0; }), 0.1);
        }
    }
}

// The output wired straight back into the input's second channel: the
// delay of the first after it is the same to the sample on every run,
// where the computer's clock gives a figure that wanders.
TEST_F(CliMeasureTest, ALoopbackChannelMakesTheDelayExactRunAfterRun)
{
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        const QJsonObject measured =
            measureLive("measure_stereo", {"--channel", "both", "--loopback-channel", "2"}, "measure_stereo_in");
        const QJsonArray channels = measured["channels"].toArray();
        ASSERT_EQ(channels.size(), 1);
        const QJsonObject channel = channels.first().toObject();
        EXPECT_EQ(channel["input_channel"].toInt(), 1);
        EXPECT_EQ(channel["timing"].toString(), "loopback channel 2");
        EXPECT_EQ(channel["delay_samples"].toInt(-1), 0);
        EXPECT_LT(largestError(channel, [](double) { return 0.0; }), 0.1);
    }
}

// TAP's stereo echo, its feedback off and its dry path at its lowest
// (-70 dB), delays each channel of one stream by its own whole number of
// milliseconds: the right 10 ms (441 samples) after the left. Each
// channel in turn is the loopback of the other: the one that lags reads
// those samples, the one that leads a period less them.
TEST_F(CliMeasureTest, AChannelDelayedByAKnownAmountReadsExactlyThatAfterItsLoopback)
{
    if (!std::filesystem::exists(std::filesystem::path(ladspaFolder) / "tap_echo.so"))
        GTEST_SKIP() << "tap_echo.so (Debian tap-plugins) is not installed";
    static const bool loaded =
        run("pactl load-module module-ladspa-sink sink_name=measure_echo sink_master=measure_stereo channels=2 "
            "plugin=tap_echo label=tap_stereo_echo control=10,0,20,0,0,0,-70,0,0,0");
    ASSERT_TRUE(loaded) << "the sound server refused TAP's stereo echo";
    constexpr int lagSamples = nullSinkRate / 100, period = 1 << 16;
    const struct {
        const char* loopback;
        int measured;
        int delay;
    } cases[] = {{"1", 2, lagSamples}, {"2", 1, period - lagSamples}, {"1", 2, lagSamples}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.loopback);
        const QJsonObject measured =
            measureLive("measure_echo", {"--loopback-channel", c.loopback}, "measure_stereo_in");
        const QJsonArray channels = measured["channels"].toArray();
        ASSERT_EQ(channels.size(), 1);
        const QJsonObject channel = channels.first().toObject();
        EXPECT_EQ(channel["input_channel"].toInt(), c.measured);
        EXPECT_EQ(channel["delay_samples"].toInt(-1), c.delay);
        EXPECT_LT(largestError(channel, [](double) { return 0.0; }), 0.1);
    }
}
