#include "PulseServer.h"

#include "ChildProcess.h"

#include "correction/ParametricFilter.h"
#include "measure/Calibration.h"
#include "../measure/Biquad.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

// velorin-cli measure on the private sound server: a float null sink as
// the output, its monitor made an input, and between them a known system
// of LADSPA plugins whose response the test computes from their formulas.

namespace {

// Used only to check that a plugin is installed. The modules name their plugins without a path, so
// the server looks them up by itself.
constexpr const char* ladspaFolder = "/usr/lib/ladspa";

// The equaliser of the chain: +6 dB at 1 kHz, one octave wide.
constexpr double eqCentreHz = 1000.0, eqGainDb = 6.0, eqOctaves = 1.0;
// This and the equaliser's figures serve both as plugin settings and as expected results. The
// settings are cast to int on the way to the server, so the values must stay whole: 6.5 would load
// a 6 dB filter and be compared with a 6.5 dB curve.
constexpr double ampGainDb = -6.0;

// True only when the shell ran and the command exited with 0, so a program that is not installed
// counts as a failure like any other. What the command prints is dropped.
bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Loads the measuring sinks and sources into the server once; empty when
// they are there, else why not.
std::string loadMeasuringModules()
{
    // The programs and plugins are checked before anything is loaded, so a missing package is
    // named in the skip message and not reported as a refusal by the server.
    if (!programOnPath("pactl"))
        return "pactl (Debian pulseaudio-utils) is not installed";
    for (const char* plugin : {"single_para_1203.so", "amp_1181.so"})
        if (!std::filesystem::exists(std::filesystem::path(ladspaFolder) / plugin))
            return std::string(plugin) + " (Debian swh-plugins) is not installed";
    // The sinks run at the rate the expected values are worked out for: the equaliser's formula
    // and the echo's lag in samples both use nullSinkRate.
    const std::string rate = std::to_string(nullSinkRate);
    // The order matters: a module names its master, which must already exist. measure_out
    // therefore comes before its monitor's source and before the two plugin sinks that play into
    // it, and measure_stereo before its own source. With the constants above the equaliser's
    // controls read "6,1000,1".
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
    // Stops at the first refusal. The modules loaded up to then stay in the server.
    for (const std::string& module : modules)
        if (!run("pactl load-module " + module))
            return "the sound server refused " + module;
    return {};
}

const std::string& measuringModulesProblem()
{
    // A static local is initialised on the first call only, so the modules are loaded once per
    // process and a failure is remembered too: later tests skip with the same reason and do not
    // load anything again.
    static const std::string problem = loadMeasuringModules();
    return problem;
}

// How one run of the tool ended. The texts are copies of what it wrote, because the files behind
// them have the same names for each run in a test.
struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

// velorin-cli measure of recordings made elsewhere, which needs no sound
// server.
class CliMeasureRecordingTest : public ::testing::Test {
protected:
    ToolRun tool(std::vector<std::string> args, std::chrono::seconds limit = 60s)
    {
        args.insert(args.begin(), VELORIN_CLI);
        ChildProcess child(args, dir.file("out"), dir.file("err"));
        const bool ended = child.waitFor(limit);
        EXPECT_TRUE(ended) << "velorin-cli did not end";
        if (!ended)
            child.signal(SIGKILL);
        const int status = child.wait();
        return {status, PulseServer::contentsOf(dir.file("out")), PulseServer::contentsOf(dir.file("err"))};
    }

    // A recording made elsewhere of `reference`, a mono file at the null
    // sink's rate, with a channel for each of `sources`: "noise" (the file
    // itself), "hiss" (white noise 40 dB below full scale, as an input
    // nothing is plugged into gives) or "silence"; 6 s long.
    std::string recordingOf(const std::string& reference, const std::vector<std::string>& sources)
    {
        const std::string made = dir.file("recording-" + std::to_string(++recordings_) + ".wav");
        const std::string format = "-r " + std::to_string(nullSinkRate) + " -b 16 -c 1";
        std::string command = sources.size() > 1 ? "sox -D -M" : "sox -D";
        for (const std::string& source : sources)
            command += source == "noise"   ? " " + reference
                       : source == "hiss" ? " \"|sox -D -R -n " + format + " -p synth 6 whitenoise vol 0.01\""
                                          : " \"|sox -D -n " + format + " -p trim 0 6\"";
        EXPECT_EQ(std::system((command + " " + made + " trim 0 6 2>/dev/null").c_str()), 0) << command;
        return made;
    }

    TempDir dir;

private:
    int recordings_ = 0;
};

class CliMeasureTest : public CliMeasureRecordingTest {
protected:
    void SetUp() override
    {
        // The server is checked first, since loading the modules needs one. A skip raised in SetUp
        // also keeps the test's body from running.
        SKIP_WITHOUT_PULSE_SERVER();
        if (!measuringModulesProblem().empty())
            GTEST_SKIP() << "no measuring chain: " << measuringModulesProblem();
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
        // A failed run is recorded but does not stop the test. Text that is not JSON gives an
        // empty object, whose numbers read as 0 and whose arrays are empty, so callers need a
        // check that tells a missing value from a real zero.
        EXPECT_EQ(result.status, 0) << result.err;
        return QJsonDocument::fromJson(QByteArray::fromStdString(result.out)).object();
    }
};

double magnitudeAt(const QJsonObject& point) { return point["magnitude_db"].toDouble(); }
double frequencyOf(const QJsonObject& point) { return point["frequency_hz"].toDouble(); }

// The largest difference from `expected` between 50 Hz and 15 kHz.
template <typename Expected>
double largestError(const QJsonObject& measurement, Expected expected)
{
    // Starts at a perfect score, so a response without points would pass any limit. The count of
    // points below rules that out.
    double largest = 0.0;
    int points = 0;
    for (const QJsonValue value : measurement["response"].toArray()) {
        const QJsonObject point = value.toObject();
        if (frequencyOf(point) < 50.0 || frequencyOf(point) > 15000.0)
            continue;
        largest = std::max(largest, std::abs(magnitudeAt(point) - expected(frequencyOf(point))));
        ++points;
    }
    // Has to be EXPECT: the fatal ASSERT macros return without a value, which a function returning
    // double cannot do.
    EXPECT_GT(points, 10);
    return largest;
}

QJsonObject jsonOf(const ToolRun& run) { return QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object(); }

// The input channels measured and those left out, with the start of why.
struct ChannelsReported {
    std::vector<int> measured;
    std::vector<std::pair<int, std::string>> leftOut;
};

constexpr const char* silentReason = "it is silent";
constexpr const char* notTheNoise = "the recording does not hold the noise that played: ";

// Each measured channel must read flat: it is the noise itself.
void expectChannels(const QJsonObject& report, const ChannelsReported& expected)
{
    std::vector<int> measured;
    for (const QJsonValue channel : report["channels"].toArray()) {
        measured.push_back(channel["input_channel"].toInt());
        EXPECT_LT(largestError(channel.toObject(), [](double) { return 0.0; }), 0.1) << measured.back();
    }
    EXPECT_EQ(measured, expected.measured);
    const QJsonArray leftOut = report["left_out"].toArray();
    ASSERT_EQ(leftOut.size(), qsizetype(expected.leftOut.size())) << QJsonDocument(leftOut).toJson().toStdString();
    for (qsizetype i = 0; i < leftOut.size(); ++i) {
        const auto& [channel, reason] = expected.leftOut[std::size_t(i)];
        EXPECT_EQ(leftOut[i]["input_channel"].toInt(), channel);
        EXPECT_TRUE(leftOut[i]["reason"].toString().startsWith(QString::fromStdString(reason)))
            << leftOut[i]["reason"].toString().toStdString();
    }
}

// What the sound server plays, as pactl lists it.
std::string playingStreams(const TempDir& dir)
{
    const std::string listed = dir.file("sink-inputs");
    std::system(("pactl list sink-inputs >" + listed + " 2>&1").c_str());
    return PulseServer::contentsOf(listed);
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
    // The output and the input are one device here, on one clock.
    EXPECT_EQ(measured["clock_ppm"].toDouble(-1.0), 0.0);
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
    // Computed at the sink's rate, because the shape of a digital filter depends on it, most
    // visibly near the top of the band.
    const Biquad eq = Biquad::peaking(eqCentreHz, eqGainDb, eqOctaves, nullSinkRate);
    // Smoothing over 1/48 octave is narrow beside a peak one octave wide, so both settings must
    // meet the same limits.
    for (const char* smoothing : {"none", "1/48"}) {
        SCOPED_TRACE(smoothing);
        const QJsonObject measured = measureLive("measure_eq", {"--smoothing", smoothing});
        EXPECT_LT(largestError(measured, [&](double f) { return eq.magnitudeDb(f, nullSinkRate); }), 0.5);
        EXPECT_NEAR(measured["deviation_db"].toDouble(), eqGainDb, 0.1);
    }
}

// Measure, correct, measure again: the equaliser's response corrected by
// one filter is its inverse, and the same equaliser set to that filter
// before it in the chain makes the chain measure flat.
TEST_F(CliMeasureTest, TheCorrectionOfTheEqualiserIsItsInverseAndMeasuresFlat)
{
    const std::string response = dir.file("eq.json");
    {
        const QJsonObject measured = measureLive("measure_eq", {"--smoothing", "1/48"});
        std::ofstream(response) << QJsonDocument(measured).toJson().toStdString();
    }
    const ToolRun corrected = tool({"correct", "--filters", "1", "--json", response});
    ASSERT_EQ(corrected.status, 0) << corrected.err;
    const QJsonObject report = QJsonDocument::fromJson(QByteArray::fromStdString(corrected.out)).object();
    ASSERT_EQ(report["filters"].toArray().size(), 1);
    const QJsonObject filter = report["filters"].toArray().first().toObject();
    const double hz = filter["frequency_hz"].toDouble(), gain = filter["gain_db"].toDouble();
    const double octaves = velorin::octavesOfQ(filter["q"].toDouble(), hz, nullSinkRate);
    EXPECT_EQ(filter["type"].toString(), "peaking");
    EXPECT_NEAR(gain, -eqGainDb, 0.2);
    EXPECT_NEAR(hz / eqCentreHz, 1.0, 0.02);
    EXPECT_NEAR(octaves / eqOctaves, 1.0, 0.05);
    for (const QJsonValue value : report["predicted"].toArray()) {
        const QJsonObject point = value.toObject();
        if (frequencyOf(point) >= 50.0 && frequencyOf(point) <= 15000.0)
            EXPECT_NEAR(magnitudeAt(point), 0.0, 0.1) << frequencyOf(point);
    }

    char control[96];
    std::snprintf(control, sizeof control, "%.1f,%.1f,%.4f", gain, hz, octaves);
    static const bool loaded = run("pactl load-module module-ladspa-sink sink_name=measure_corrected sink_master=measure_eq "
                                   "plugin=single_para_1203 label=singlePara control=" + std::string(control));
    ASSERT_TRUE(loaded) << "the sound server refused the correcting equaliser";
    const QJsonObject flat = measureLive("measure_corrected", {"--smoothing", "1/48"});
    EXPECT_LT(largestError(flat, [](double) { return 0.0; }), 0.15);
}

// Noise shaped by the equaliser's measured response, played through the
// equaliser, is heard as the unshaped noise: the recording measured
// against the unshaped file is flat.
TEST_F(CliMeasureTest, NoiseShapedByTheEqualisersResponseMeasuresFlatThroughIt)
{
    const std::string response = dir.file("eq.json"), recording = dir.file("heard.wav"), reference = dir.file("plain.wav");
    std::ofstream(response) << QJsonDocument(measureLive("measure_eq", {"--smoothing", "1/48"})).toJson().toStdString();
    measureLive("measure_eq", {"--shape", response, "--save-recording", recording});
    ASSERT_EQ(tool({"generate", "--period", "0.5s", "--format", "float32", "--minutes", "1", reference}).status, 0);
    const ToolRun heard = tool({"measure", "--periods", "2", "--smoothing", "1/6", "--json", "--reference", reference, recording});
    ASSERT_EQ(heard.status, 0) << heard.err;
    const QJsonObject flat = QJsonDocument::fromJson(QByteArray::fromStdString(heard.out)).object();
    double sum = 0.0;
    int points = 0;
    for (const QJsonValue value : flat["response"].toArray())
        if (frequencyOf(value.toObject()) >= 50.0 && frequencyOf(value.toObject()) <= 15000.0)
            sum += magnitudeAt(value.toObject()), ++points;
    ASSERT_GT(points, 0);
    const double level = sum / points;
    EXPECT_LT(largestError(flat, [&](double) { return level; }), 0.5);
}

TEST_F(CliMeasureTest, AKnownGainReadsAsThatLevelDifferenceOnceCalibrated)
{
    const QJsonObject plain = measureLive("measure_out", {"--spl-offset", "94"});
    const QJsonObject attenuated = measureLive("measure_amp", {"--spl-offset", "94"});
    // The offset cancels in the difference, which leaves the amplifier's gain alone: a plain level
    // of -15 dBFS reads 79 dB SPL with the offset of 94, and the attenuated one 73.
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
    // The float file's header (the float format with its extension size, and a fact chunk) and one period.
    EXPECT_EQ(readBytes(impulse).size(), 58u + 4u * (1u << 16));
    EXPECT_NE(PulseServer::contentsOf(plot).find("<svg"), std::string::npos);
    const QJsonObject fromFile = QJsonDocument::fromJson(QByteArray::fromStdString(offline.out)).object();
    // The group delay, a slope over bins 0.67 Hz apart, also reads the
    // difference of the live period and the file's in its last digits.
    const QJsonArray offlinePoints = fromFile["response"].toArray(), livePoints = live["response"].toArray();
    ASSERT_EQ(offlinePoints.size(), livePoints.size());
    ASSERT_FALSE(livePoints.isEmpty());
    for (qsizetype i = 0; i < livePoints.size(); ++i) {
        QJsonObject offlinePoint = offlinePoints[i].toObject(), livePoint = livePoints[i].toObject();
        ASSERT_NEAR(offlinePoint.take("group_delay_ms").toDouble(), livePoint.take("group_delay_ms").toDouble(), 1e-4);
        ASSERT_EQ(offlinePoint, livePoint);
    }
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
    // A quoted heading line, then frequency, gain in dB and phase in degrees. The expected values
    // below come from the two points alone, so the sensitivity in the heading must not shift the
    // response.
    std::ofstream(mic) << "\"Sens Factor =-1.007dB, SERNO: 7023456\"\n100\t-2.0\t10\n10000\t4.0\t-30\n";
    const ToolRun without = tool({"measure", "--periods", "2", "--json", "--reference", reference, recording});
    const ToolRun with = tool({"measure", "--periods", "2", "--json", "--mic", mic, "--reference", reference, recording});
    ASSERT_EQ(with.status, 0) << with.err;
    const QJsonArray plain = QJsonDocument::fromJson(QByteArray::fromStdString(without.out))["response"].toArray();
    const QJsonArray shifted = QJsonDocument::fromJson(QByteArray::fromStdString(with.out))["response"].toArray();
    ASSERT_EQ(plain.size(), shifted.size());
    for (qsizetype i = 0; i < plain.size(); ++i) {
        const double f = frequencyOf(plain[i].toObject());
        // The position between the two points on a logarithmic axis, held at the ends outside
        // them. At 1 kHz it is 0.5, which gives a gain of 1 dB and a phase of -10 degrees; the
        // corrected response then lies 1 dB lower and its phase 10 degrees higher.
        const double along = std::clamp(std::log(f / 100.0) / std::log(100.0), 0.0, 1.0);
        const double gain = -2.0 + 6.0 * along, phase = 10.0 - 40.0 * along;
        ASSERT_NEAR(magnitudeAt(shifted[i].toObject()), magnitudeAt(plain[i].toObject()) - gain, 1e-4) << f;
        const double shiftedPhase = shifted[i]["phase_deg"].toDouble(), plainPhase = plain[i]["phase_deg"].toDouble();
        // Phases are equal when they differ by whole turns. A plain phase of 175 degrees corrected
        // by -10 makes 185, which the tool reports as -175; the remainder of -360 is 0.
        ASSERT_NEAR(std::remainder(shiftedPhase - (plainPhase - phase), 360.0), 0.0, 2e-3) << f;
        ASSERT_LE(std::abs(shiftedPhase), 180.0) << f;
    }
}

TEST_F(CliMeasureTest, DevicesListsTheServersNamesBesideTheDescriptions)
{
    const ToolRun listed = tool({"devices"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("Outputs:\n"), std::string::npos) << listed.out;
    // The name stands first because it is what --output and --device take; the description follows
    // after two spaces.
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
        {{"measure", "--reference", reference, silent}, 1, "silent.wav: channel 1: it is silent"},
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
        {{"measure", "--input", "measure_stereo_in", "--output", "measure_stereo", "--input-channel", "3"},
         2, "--input-channel 3: the sound input Remapped Monitor of Null Output has 2 channels"},
        {{"measure", "--input", "measure_stereo_in", "--output", "measure_stereo", "--loopback-channel", "1",
          "--input-channel", "2,1"},
         2, "--input-channel 1: it is the loopback channel"},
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
// measured, one nothing reaches is left out with a note.
TEST_F(CliMeasureTest, EveryChannelOfTheInputThatHearsTheNoiseIsMeasured)
{
    const std::string silent = "it heard nothing of the noise played on ";
    const struct {
        const char* side;
        ChannelsReported expected;
    } cases[] = {{"left", {{1}, {{2, silent}}}}, {"right", {{2}, {{1, silent}}}}, {"both", {{1, 2}, {}}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.side);
        expectChannels(measureLive("measure_stereo", {"--channel", c.side, "--smoothing", "none"}, "measure_stereo_in"),
                       c.expected);
    }
}

// A spare input's hiss, here random bytes played on the right beside the
// noise on the left: that channel is left out with a note, live as from a
// file, and --input-channel chooses.
TEST_F(CliMeasureTest, AChannelThatHearsAnotherSoundIsLeftOutWithANote)
{
    // The server's volumes are cubic: 14,120 of 65,536 is -40 dB.
    ChildProcess hiss({"pacat", "--playback", "--device=measure_stereo", "--format=u8",
                       "--rate=" + std::to_string(nullSinkRate), "--channels=1", "--channel-map=right",
                       "--volume=14120", "/dev/urandom"},
                      dir.file("pacat.out"), dir.file("pacat.err"));
    waitFor([&] { return playingStreams(dir).find("Sink Input #") != std::string::npos; });
    ASSERT_TRUE(hiss.running()) << PulseServer::contentsOf(dir.file("pacat.err"));
    const struct {
        std::vector<std::string> options;
        ChannelsReported expected;
    } cases[] = {
        {{"--channel", "left"}, {{1}, {{2, notTheNoise}}}},
        {{"--channel", "left", "--input-channel", "1"}, {{1}, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.back());
        expectChannels(measureLive("measure_stereo", c.options, "measure_stereo_in"), c.expected);
    }
    const ToolRun refused = tool({"measure", "--period", "0.5s", "--periods", "1", "--input", "measure_stereo_in",
                                  "--output", "measure_stereo", "--channel", "left", "--input-channel", "2"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("the sound input Remapped Monitor of Null Output: channel 2: " + std::string(notTheNoise)),
              std::string::npos)
        << refused.err;
}

// Interrupted while it plays and records, a measurement ends with the
// status the shells give a process the signal ended, as every other
// command does.
TEST_F(CliMeasureTest, ASignalEndsALiveMeasurementWithTheShellsStatus)
{
    const std::string err = dir.file("signalled.err"), out = dir.file("signalled.out");
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        const auto playsMeasure = [&] { return playingStreams(dir).find("velorin-cli") != std::string::npos; };
        waitFor([&] { return !playsMeasure(); });
        // Three periods of 12 s: the measurement cannot end before the signal.
        const pid_t pid = startCommand({VELORIN_CLI, "measure", "--period", "10s", "--periods", "2", "--input",
                                        "measure_in", "--output", "measure_out"},
                                       err, out);
        ASSERT_GT(pid, 0);
        waitFor(playsMeasure);
        kill(pid, signal);
        EXPECT_EQ(waitForExit(pid), 128 + signal);
        EXPECT_EQ(PulseServer::contentsOf(err), "velorin-cli: interrupted before the measurement was complete\n");
        EXPECT_EQ(PulseServer::contentsOf(out), "");
    }
}

// The output wired straight back into the input's second channel: the
// delay of the first after it is the same to the sample on every run,
// where the computer's clock gives a figure that wanders.
TEST_F(CliMeasureTest, ALoopbackChannelMakesTheDelayExactRunAfterRun)
{
    // A single run could hit the right figure by chance; the delay has to repeat.
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        const QJsonObject measured =
            measureLive("measure_stereo", {"--channel", "both", "--loopback-channel", "2"}, "measure_stereo_in");
        const QJsonArray channels = measured["channels"].toArray();
        // The loopback channel serves as the time reference and is not reported as a measured one.
        ASSERT_EQ(channels.size(), 1);
        const QJsonObject channel = channels.first().toObject();
        EXPECT_EQ(channel["input_channel"].toInt(), 1);
        EXPECT_EQ(channel["timing"].toString(), "loopback channel 2");
        // Both channels come from the same monitor, so the true delay is 0. The default of -1
        // keeps a missing field from passing as that 0.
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
    // Static, so that repeating the test in one process does not load a second sink of the same
    // name. It is loaded here and not with the shared modules, so a missing echo plugin skips this
    // test alone.
    static const bool loaded =
        run("pactl load-module module-ladspa-sink sink_name=measure_echo sink_master=measure_stereo channels=2 "
            "plugin=tap_echo label=tap_stereo_echo control=10,0,20,0,0,0,-70,0,0,0");
    ASSERT_TRUE(loaded) << "the sound server refused TAP's stereo echo";
    // At 44100 Hz the lag is 441 samples. Delays wrap at the period, so the channel that leads by
    // 441 reads 65536 - 441 = 65095 and not a negative number.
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
        // The dry path at -70 dB adds about 0.0003 of the amplitude, a ripple near 0.003 dB, so
        // the response still counts as flat within this limit.
        EXPECT_LT(largestError(channel, [](double) { return 0.0; }), 0.1);
    }
}

// A recording made as people make one: the recorder started, then the file
// played, and the recorder stopped some time after it ended, so that
// silence lies before and after the noise.
TEST_F(CliMeasureTest, ARecordingWithSilenceAroundTheNoiseReadsFlat)
{
    const std::string reference = dir.file("reference.wav"), raw = dir.file("recording.raw"),
                      recording = dir.file("recording.wav");
    ASSERT_EQ(tool({"generate", "--period", "0.5s", "--format", "float32", "--duration", "6s", reference}).status, 0);
    const auto recorded = [&] { return std::filesystem::exists(raw) ? std::filesystem::file_size(raw) : 0; };
    const auto waitForMore = [&](std::uintmax_t bytes) {
        const std::uintmax_t until = recorded() + bytes;
        const auto limit = std::chrono::steady_clock::now() + 60s;
        while (recorded() < until && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(10ms);
        return recorded() >= until;
    };
    ChildProcess recorder({"parec", "--device=measure_out.monitor", "--format=float32le",
                           "--rate=" + std::to_string(nullSinkRate), "--channels=1", "--raw"},
                          raw, dir.file("parec.err"));
    ASSERT_TRUE(waitForMore(1));
    ASSERT_TRUE(run("paplay --device=measure_out " + reference));
    // Two seconds of what follows the noise.
    ASSERT_TRUE(waitForMore(2 * 4 * nullSinkRate));
    recorder.signal(SIGTERM);
    recorder.wait();
    ASSERT_TRUE(run("sox -t raw -e floating-point -b 32 -c 1 -r " + std::to_string(nullSinkRate) + " " + raw + " " +
                    recording));
    const ToolRun measured = tool({"measure", "--smoothing", "none", "--json", "--reference", reference, recording});
    ASSERT_EQ(measured.status, 0) << measured.err;
    const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(measured.out)).object();
    EXPECT_LT(largestError(json, [](double) { return 0.0; }), 0.01);
    EXPECT_GE(json["periods"].toInt(), 3);
}

// An interface of several inputs with one microphone: the channels that
// hold no noise (silent, or hearing only their own hiss) are left out with
// a note, and --input-channel names the ones to measure.
TEST_F(CliMeasureRecordingTest, AChannelThatHoldsNoNoiseIsLeftOutWithANote)
{
    if (!programOnPath("sox"))
        GTEST_SKIP() << "sox is not installed";
    const std::string reference = dir.file("reference.wav");
    ASSERT_EQ(tool({"generate", "--period", "0.5s", "--duration", "6s", reference}).status, 0);
    const struct {
        std::vector<std::string> sources;
        std::vector<std::string> options;
        ChannelsReported expected;
    } cases[] = {
        {{"noise", "silence"}, {}, {{1}, {{2, silentReason}}}},
        {{"hiss", "noise"}, {}, {{2}, {{1, notTheNoise}}}},
        {{"noise", "hiss", "silence"}, {}, {{1}, {{2, notTheNoise}, {3, silentReason}}}},
        {{"noise", "hiss", "noise"}, {}, {{1, 3}, {{2, notTheNoise}}}},
        {{"noise", "noise"}, {}, {{1, 2}, {}}},
        {{"noise", "hiss"}, {"--input-channel", "1"}, {{1}, {}}},
        {{"noise", "noise", "hiss"}, {"--input-channel", "2,1"}, {{1, 2}, {}}},
        {{"hiss", "noise", "noise"}, {"--input-channel", "3", "--input-channel", "2"}, {{2, 3}, {}}},
        {{"noise", "hiss", "noise"}, {"--loopback-channel", "3"}, {{1}, {{2, notTheNoise}}}},
    };
    for (const auto& c : cases) {
        const std::string recording = recordingOf(reference, c.sources);
        std::vector<std::string> args{"measure", "--json", "--reference", reference};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(recording);
        SCOPED_TRACE(recording);
        const ToolRun measured = tool(args);
        ASSERT_EQ(measured.status, 0) << measured.err;
        EXPECT_EQ(measured.err, "");
        expectChannels(jsonOf(measured), c.expected);
    }

    const std::string recording = recordingOf(reference, {"noise", "hiss"});
    const ToolRun text = tool({"measure", "--reference", reference, recording});
    ASSERT_EQ(text.status, 0) << text.err;
    // The recorder's clock, one for every channel, comes first.
    EXPECT_TRUE(text.out.starts_with("Clock: the file's (")) << text.out;
    EXPECT_NE(text.out.find(")\nChannel 1\nDelay: 0 samples"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("\n\nChannel 2 left out: " + std::string(notTheNoise)), std::string::npos) << text.out;
}

// Refused when no channel holds the noise, when a channel --input-channel
// names does not, or when it names no channel of the recording that can be
// measured.
TEST_F(CliMeasureRecordingTest, AChannelChosenOrNoneThatHoldsTheNoiseIsRefused)
{
    if (!programOnPath("sox"))
        GTEST_SKIP() << "sox is not installed";
    const std::string reference = dir.file("reference.wav");
    ASSERT_EQ(tool({"generate", "--period", "0.5s", "--duration", "6s", reference}).status, 0);
    const struct {
        std::vector<std::string> sources;
        std::vector<std::string> options;
        int status;
        std::vector<std::string> messages;
    } cases[] = {
        {{"hiss", "silence"}, {}, 1, {": channel 1: " + std::string(notTheNoise), ": channel 2: it is silent\n"}},
        {{"silence"}, {}, 1, {": channel 1: it is silent\n"}},
        {{"noise", "hiss"}, {"--input-channel", "1,2"}, 1, {": channel 2: " + std::string(notTheNoise)}},
        {{"noise", "silence"}, {"--input-channel", "2"}, 1, {": channel 2: it is silent\n"}},
        {{"noise", "hiss"}, {"--input-channel", "3"}, 2, {"--input-channel 3: ", ".wav has 2 channels\n"}},
        {{"noise"}, {"--input-channel", "2"}, 2, {"--input-channel 2: ", ".wav has only one channel\n"}},
        {{"noise", "noise"}, {"--input-channel", "2", "--loopback-channel", "2"}, 2,
         {"--input-channel 2: it is the loopback channel"}},
        {{"noise"}, {"--input-channel", "0"}, 2, {"--input-channel: Value 0 not in range"}},
    };
    for (const auto& c : cases) {
        const std::string recording = recordingOf(reference, c.sources);
        std::vector<std::string> args{"measure", "--reference", reference};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(recording);
        SCOPED_TRACE(recording);
        const ToolRun refused = tool(args);
        EXPECT_EQ(refused.status, c.status) << refused.err;
        EXPECT_EQ(refused.out, "");
        for (const std::string& message : c.messages)
            EXPECT_NE(refused.err.find(message), std::string::npos) << refused.err;
    }
}

// With --reference the sound is that file's and nothing plays or records,
// so the options that choose a sound, a device or a recording's file would
// do nothing, and are refused before anything is read or written.
TEST_F(CliMeasureRecordingTest, WhatDoesNothingWithAReferenceIsRefused)
{
    const std::string reference = dir.file("reference.wav"), saved = dir.file("saved.wav");
    ASSERT_EQ(tool({"generate", "--period", "0.5s", "--duration", "6s", reference}).status, 0);
    const std::vector<std::string> cases[] = {
        {"--save-recording", saved}, {"--level", "nan"}, {"--level", "-20"}, {"--period", "1s"},
        {"--format", "float32"},     {"--seed", "2"},    {"--input", "x"},   {"--output", "x"},
        {"--channel", "left"},       {"--preset", "calibration"},
    };
    for (const std::vector<std::string>& options : cases) {
        SCOPED_TRACE(options.front());
        std::vector<std::string> args{"measure", "--reference", reference};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(reference);
        const ToolRun refused = tool(args);
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.err, "velorin-cli: " + options.front() + " does nothing with --reference: the sound measured is " +
                                   reference + "'s, and nothing plays or records\n");
        EXPECT_FALSE(std::filesystem::exists(saved));
    }
}

// The readers read the header from the start again, which a pipe cannot
// give, and the open of a FIFO would wait for a writer.
TEST_F(CliMeasureRecordingTest, APipeIsRefusedAtOnceAsTheReferenceOrTheRecording)
{
    const std::string reference = dir.file("reference.wav"), fifo = dir.file("fifo.wav");
    ASSERT_EQ(tool({"generate", "--period", "0.5s", "--duration", "6s", reference}).status, 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const auto& [given, recorded] : {std::pair{fifo, reference}, std::pair{reference, fifo}}) {
        const ToolRun refused = tool({"measure", "--reference", given, recorded});
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.err, "velorin-cli: " + fifo + ": cannot read a pipe or device: give a file\n");
    }
}

namespace {

// Whether the process still has a handler for `signal`: the tool's runs
// once and leaves the signal at its default.
bool catches(pid_t pid, int signal)
{
    std::istringstream status(procFile(pid, "status"));
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("SigCgt:"))
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1) != 0;
    return false;
}

} // namespace

// A measurement waiting for its microphone file from a FIFO, which a
// signal interrupts: the tool ends with the status the shells give a
// process the signal ended, as every other command does, and says why.
TEST_F(CliMeasureRecordingTest, ASignalEndsAMeasurementWithTheShellsStatus)
{
    const std::string reference = dir.file("reference.wav"), err = dir.file("signalled.err"), out = dir.file("signalled.out");
    ASSERT_EQ(tool({"generate", "--period", "0.5s", "--duration", "6s", reference}).status, 0);
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        const std::string mic = dir.file("mic-" + std::to_string(signal));
        ASSERT_EQ(mkfifo(mic.c_str(), 0600), 0);
        const pid_t pid = startCommand({VELORIN_CLI, "measure", "--mic", mic, "--reference", reference, reference}, err, out);
        ASSERT_GT(pid, 0);
        // A FIFO opens for writing without waiting only once its reader is
        // there: the tool, reading it until the writer goes.
        int writer = -1;
        waitFor([&] { return (writer = open(mic.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; });
        EXPECT_GE(writer, 0);
        kill(pid, signal);
        waitFor([&] { return !catches(pid, signal); });
        close(writer);
        EXPECT_EQ(waitForExit(pid), 128 + signal);
        EXPECT_EQ(PulseServer::contentsOf(err), "velorin-cli: interrupted before the measurement was complete\n");
        EXPECT_EQ(PulseServer::contentsOf(out), "");
    }
}
