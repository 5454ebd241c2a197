#include "Measure.h"

#include "Commands.h"
#include "Acoustics.h"
#include "NoiseOptions.h"
#include "Play.h"
#include "Signals.h"

#include "acoustics/RoomAcoustics.h"
#include "analysis/Analysis.h"
#include "analysis/WaveAnalysis.h"
#include "measure/Calibration.h"
#include "measure/Export.h"
#include "measure/Levels.h"
#include "measure/RecordingClock.h"
#include "measure/TransferFunction.h"
#include "plot/PlotFormat.h"
#include "wave/FileIo.h"

#include <CLI/CLI.hpp>
#ifdef VELORIN_PLOT
#include "plot/ResponsePlot.h"
#include "plot/SpectrumPlot.h"
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>

using namespace velorin;

namespace {

struct MeasureValues {
    NoiseOptionValues noise;
    std::string input, output, channel = "both", reference, recordingPath, smoothing = "1/3";
    // What the plot's title names as measured.
    std::string measuredName;
    std::string plotPath, csvPath, frdPath, impulsePath, savePath, micPath;
    std::optional<double> splOffset;
    int periods = 4;
    // The input channel the output is wired back to, from 1; 0 for none.
    int loopbackChannel = 0;
    // The input channels to measure, from 1; none for every one that holds
    // the noise.
    std::vector<int> inputChannels;
    bool json = false;
};

// What the options ask of the measurement and its report.
struct MeasurePlan {
    TransferOptions transfer;
    std::string smoothingText;
    std::optional<MicCalibration> microphone;
    std::string microphoneFile;
    // Added to a dBFS level to give dB SPL; none leaves the SPL figures out.
    std::optional<double> splOffset;
    // What the delay is counted from: "loopback channel N", "clock" (live)
    // or "recording" (where a period begins in it).
    std::string timing;
};

// A file measured, named in the report where its data chunk was cut short.
struct MeasuredFile {
    std::string path;
    std::uint64_t missingBytes = 0;
};

// One channel's outcome. measureOrReport fills in the measurement and takes the period's offset as
// the delay; its callers then replace that delay where they have a better origin, and set the
// channel number.
struct ChannelResult {
    TransferMeasurement measurement;
    // After the loopback channel's arrival where there is one; else live:
    // from the first sample sent to its arrival; from a recording: where in
    // it a period begins.
    std::int64_t delaySamples = 0;
    // Which of the input's channels, from 1; 0 when it has only one.
    int inputChannel = 0;
};

// A channel of the input that gave no response, and why.
struct LeftOut {
    int inputChannel = 0;
    std::string reason;
};

// What the input's channels gave: the responses, and the channels left out
// (an input nothing is plugged into, or one that hears only its own hiss).
struct ChannelsMeasured {
    std::vector<ChannelResult> results;
    std::vector<LeftOut> leftOut;
};

// The recording's clock against the file's, and the rate it was made at.
struct ClockCorrection {
    RecordingClock clock;
    int recordingRate = 0;
};

// `decimals` after the point, however large the number.
std::string jsonNumber(double value, int decimals)
{
    return std::isfinite(value) ? fixedText(value, decimals) : "null";
}

// The room's figures from the period's impulse response, as acoustics
// gives them: a band whose decay the period is too short to hold gives its
// nulls with the reason. When no figure can come of it at all, the reason
// stands in the room's place, so that a script finds why.
std::string roomJson(const std::vector<double>& impulse, int sampleRate)
{
    const AcousticsOrProblem room = roomAcoustics(impulse, sampleRate, {});
    if (!room.acoustics)
        return "\"room\": null, \"room_problem\": " + jsonString(room.problem);
    return "\"room\": {" + roomJsonMembers(*room.acoustics) + "}";
}

std::string channelJson(const ChannelResult& result, const MeasurePlan& plan, const ClockCorrection& correction,
                        int sampleRate)
{
    const TransferMeasurement& m = result.measurement;
    std::string json = result.inputChannel == 0 ? "{" : "{\"input_channel\": " + std::to_string(result.inputChannel) + ", ";
    json += "\"delay_samples\": " + std::to_string(result.delaySamples) +
                       ", \"delay_ms\": " + jsonNumber(1000.0 * double(result.delaySamples) / sampleRate, 3) +
                       ", \"timing\": \"" + plan.timing + "\", \"level_dbfs\": " + jsonNumber(m.levelDbfs, 2);
    json += ", \"level_a_dbfs\": " + jsonNumber(m.levelDbfsA, 2) +
            ", \"level_c_dbfs\": " + jsonNumber(m.levelDbfsC, 2);
    if (plan.splOffset)
        json += ", \"level_db_spl\": " + jsonNumber(m.levelDbfs + *plan.splOffset, 2) +
                ", \"level_a_db_spl\": " + jsonNumber(m.levelDbfsA + *plan.splOffset, 2) +
                ", \"level_c_db_spl\": " + jsonNumber(m.levelDbfsC + *plan.splOffset, 2);
    json += ", \"periods\": " + std::to_string(m.periods) +
            ", \"first_averaged_sample\": " + std::to_string(m.firstAveragedFrame) +
            ", \"periods_holding_noise\": " + std::to_string(m.periodsHoldingNoise) +
            ", \"whole_periods\": " + std::to_string(m.wholePeriods) + ", \"period_samples\": " +
            std::to_string(m.impulse.size()) + ", \"sample_rate\": " + std::to_string(sampleRate) +
            ", \"recording_sample_rate\": " + std::to_string(correction.recordingRate) + ", \"clock_ppm\": " +
            (correction.clock.unknown.empty() ? jsonNumber(correction.clock.ppm, 4) : "null") +
            ", \"smoothing\": \"" + plan.smoothingText + "\", \"deviation_db\": " + jsonNumber(m.deviationDb, 3) +
            ", \"response\": [";
    for (std::size_t i = 0; i < m.response.size(); ++i) {
        const ResponsePoint& p = m.response[i];
        json += std::string(i == 0 ? "" : ", ") + "{\"frequency_hz\": " + numberText(p.frequencyHz) +
                ", \"magnitude_db\": " + jsonNumber(p.magnitudeDb, 4) + ", \"phase_deg\": " +
                jsonNumber(p.phaseDegrees, 3) + ", \"consistency_db\": " + jsonNumber(p.consistencyDb, 1) +
                ", \"coherence\": " + jsonNumber(p.coherence, 5) +
                ", \"group_delay_ms\": " + jsonNumber(1000.0 * p.groupDelaySeconds, 5) + "}";
    }
    return json + "], " + roomJson(m.impulse, sampleRate) + "}";
}

// What was read of the microphone's file, as the JSON object's first
// member; empty without one.
std::string microphoneJson(const MeasurePlan& plan)
{
    if (!plan.microphone)
        return {};
    const MicCalibration& mic = *plan.microphone;
    std::string json = "\"microphone\": {\"file\": " + jsonString(plan.microphoneFile) +
                       ", \"points\": " + std::to_string(mic.points.size()) +
                       ", \"lowest_hz\": " + numberText(mic.points.front().frequencyHz) +
                       ", \"highest_hz\": " + numberText(mic.points.back().frequencyHz);
    if (mic.sensitivityDb)
        json += ", \"sensitivity_db\": " + numberText(*mic.sensitivityDb);
    if (mic.sensitivityHz)
        json += ", \"sensitivity_hz\": " + numberText(*mic.sensitivityHz);
    return json + "}, ";
}

std::string leftOutJson(const std::vector<LeftOut>& leftOut)
{
    std::string json = "[";
    for (std::size_t i = 0; i < leftOut.size(); ++i)
        json += std::string(i == 0 ? "" : ", ") + "{\"input_channel\": " + std::to_string(leftOut[i].inputChannel) +
                ", \"reason\": " + jsonString(leftOut[i].reason) + "}";
    return json + "]";
}

// Whether the recording, the last file, was cut short; nothing live.
std::string cutShortJson(const std::vector<MeasuredFile>& files)
{
    if (files.empty())
        return {};
    const std::uint64_t missing = files.back().missingBytes;
    return missing == 0 ? "\"cut_short\": false, "
                        : "\"cut_short\": true, \"missing_bytes\": " + std::to_string(missing) + ", ";
}

void printJson(const ChannelsMeasured& measured, const MeasurePlan& plan, const ClockCorrection& correction,
               int sampleRate, const std::vector<MeasuredFile>& files)
{
    const std::vector<ChannelResult>& results = measured.results;
    if (results.size() == 1 && results.front().inputChannel == 0) {
        std::printf("{%s%s%s\n", microphoneJson(plan).c_str(), cutShortJson(files).c_str(),
                    channelJson(results.front(), plan, correction, sampleRate).c_str() + 1);
        return;
    }
    std::string json = "{" + microphoneJson(plan) + cutShortJson(files) + "\"channels\": [";
    for (std::size_t c = 0; c < results.size(); ++c)
        json += (c == 0 ? "" : ", ") + channelJson(results[c], plan, correction, sampleRate);
    std::printf("%s], \"left_out\": %s}\n", json.c_str(), leftOutJson(measured.leftOut).c_str());
}

// What the delay is counted from, as the report says it.
std::string timingText(const MeasurePlan& plan)
{
    // These words are the ones planOf stores, and JSON prints them as they are, so both functions
    // must change together. What remains is "loopback channel 2", which becomes "after loopback
    // channel 2".
    if (plan.timing == "clock")
        return "from the first sample sent, by the computer's clock (approximate; --loopback-channel makes it exact)";
    if (plan.timing == "recording")
        return "into the recording, where a period begins";
    return "after " + plan.timing;
}

// Which periods were averaged and, where the recording holds others, why
// those were not.
void printPeriods(const TransferMeasurement& m, int sampleRate)
{
    const double seconds = double(m.impulse.size()) / sampleRate;
    std::printf("Periods: %d of %zu samples (%.2f s each), from sample %lld (%.2f s) to %.2f s\n", m.periods,
                m.impulse.size(), seconds, static_cast<long long>(m.firstAveragedFrame),
                double(m.firstAveragedFrame) / sampleRate, double(m.firstAveragedFrame) / sampleRate + m.periods * seconds);
    if (m.periodsHoldingNoise == 0)
        std::printf("  the loudest alone: no stretch of the recording repeats a period later, as the noise does\n");
    else if (m.periodsHoldingNoise < m.wholePeriods)
        std::printf("  the last of %lld whole periods in a row that hold the noise; the recording's other %lld are left out "
                    "(silence, the noise's start or end, a pause, another sound)\n",
                    static_cast<long long>(m.periodsHoldingNoise),
                    static_cast<long long>(m.wholePeriods - m.periodsHoldingNoise));
}

// A clock difference as a person reads it: a sign where it is one.
std::string ppmText(double ppm)
{
    if (std::abs(ppm) < 0.005)
        return "0.00 ppm";
    char text[48];
    std::snprintf(text, sizeof text, "%+.2f ppm", ppm);
    return text;
}

// The recording's clock against the file's, as the report says it.
std::string clockText(const ClockCorrection& correction, int sampleRate)
{
    const RecordingClock& clock = correction.clock;
    if (!clock.unknown.empty())
        return "not found, taken as the file's: " + clock.unknown;
    const std::string rates = correction.recordingRate == sampleRate
                                  ? std::string()
                                  : "recorded at " + std::to_string(correction.recordingRate) + " Hz, resampled to " +
                                        std::to_string(sampleRate) + " Hz; beyond that, ";
    const std::string of =
        clock.periods == clock.periodsHeard ? std::string() : " of " + std::to_string(clock.periodsHeard);
    char found[200];
    std::snprintf(found, sizeof found, " (%d%s stretches of whole periods within %.3f samples of a straight line%s)",
                  clock.periods, of.c_str(), clock.farthestSamples,
                  of.empty() ? "" : "; the others off it, as after a skip");
    if (clock.ratio == 1.0)
        return "the file's" + std::string(found);
    return rates + "the recording's runs " + ppmText(clock.ppm) + " against the file's" + found +
           (rates.empty() ? "; resampled onto the file's" : "");
}

void printText(const ChannelsMeasured& measured, const MeasurePlan& plan, const ClockCorrection& correction,
               int sampleRate, const std::vector<MeasuredFile>& files)
{
    for (const MeasuredFile& file : files)
        if (file.missingBytes > 0)
            std::printf("%s: %s\n", file.path.c_str(), cutShortText(file.missingBytes).c_str());
    std::printf("Clock: %s\n", clockText(correction, sampleRate).c_str());
    const std::vector<ChannelResult>& results = measured.results;
    if (plan.microphone)
        std::printf("Microphone: %s, %s\n", plan.microphoneFile.c_str(), calibrationSummary(*plan.microphone).c_str());
    for (std::size_t c = 0; c < results.size(); ++c) {
        const TransferMeasurement& m = results[c].measurement;
        if (results[c].inputChannel != 0)
            std::printf("%sChannel %d\n", c == 0 ? "" : "\n", results[c].inputChannel);
        std::printf("Delay: %lld samples (%.2f ms) %s\n", static_cast<long long>(results[c].delaySamples),
                    1000.0 * double(results[c].delaySamples) / sampleRate, timingText(plan).c_str());
        std::printf("Level: %.1f dBFS (A-weighted %.1f, C-weighted %.1f)", m.levelDbfs, m.levelDbfsA, m.levelDbfsC);
        if (plan.splOffset)
            std::printf(", %.1f dB SPL (A-weighted %.1f, C-weighted %.1f)", m.levelDbfs + *plan.splOffset,
                        m.levelDbfsA + *plan.splOffset, m.levelDbfsC + *plan.splOffset);
        std::printf("\n");
        printPeriods(m, sampleRate);
        std::printf("Response (%s smoothing): %.2f dB from its lowest to its highest between 50 Hz and 15 kHz\n",
                    plan.smoothingText.c_str(), m.deviationDb);
        std::printf("%12s %10s %9s %10s %9s %12s\n", "Frequency", "Gain", "Phase", "Agreement", "Coherence",
                    "Group delay");
        for (const ResponsePoint& p : m.response)
            std::printf("%12s %+7.2f dB %7.1f\u00b0 %7.0f dB %9.3f %9.3f ms\n", frequencyText(p.frequencyHz).c_str(),
                        p.magnitudeDb, p.phaseDegrees, p.consistencyDb, p.coherence, 1000.0 * p.groupDelaySeconds);
    }
    for (const LeftOut& channel : measured.leftOut)
        std::printf("\nChannel %d left out: %s\n", channel.inputChannel, channel.reason.c_str());
}

std::string savePlot(const MeasureValues& values, const MeasurePlan& plan, const ChannelResult& result, int sampleRate)
{
#ifdef VELORIN_PLOT
    const OffscreenPainting painting;
    const TransferMeasurement& m = result.measurement;
    ResponsePicture picture;
    picture.title = QString::fromStdString("Response of " + values.measuredName);
    picture.subtitle = QStringLiteral("%1 smoothing, delay %2 samples, level %3 dBFS, %4 periods of %5 samples")
                           .arg(QString::fromStdString(plan.smoothingText))
                           .arg(result.delaySamples)
                           .arg(m.levelDbfs, 0, 'f', 1)
                           .arg(m.periods)
                           .arg(m.impulse.size());
    picture.traces.push_back(responseTrace(m.response, QColor(40, 90, 190), {}));
    picture.panes = phaseAndDelayPanes(m.response, QColor(40, 90, 190));
    picture.highHz = std::min(20000.0, sampleRate / 2.0);
    return saveResponsePlot(values.plotPath, picture);
#else
    (void)values, (void)plan, (void)result, (void)sampleRate;
    return "this build of the tool does not draw";
#endif
}

// Writes the files the options name, each of the first channel; false
// after reporting a failure.
bool writeExports(const MeasureValues& values, const MeasurePlan& plan, const ChannelResult& result, int sampleRate)
{
    const TransferMeasurement& m = result.measurement;
    return writeOutputFiles({
        {values.csvPath, [&] { return saveText(values.csvPath, responseCsv(m.response)); }},
        {values.frdPath, [&] { return saveText(values.frdPath, responseFrd(m.response)); }},
        {values.impulsePath, [&] { return saveFloatWave(values.impulsePath, m.impulse, sampleRate); }},
        {values.plotPath, [&] {
             const std::string problem = savePlot(values, plan, result, sampleRate);
             return problem.empty() ? problem : values.plotPath + ": " + problem;
         }},
    });
}

// files: the reference and the recording measured, none live.
int report(const MeasureValues& values, const MeasurePlan& plan, ChannelsMeasured measured,
           const ClockCorrection& correction, int sampleRate, const std::vector<MeasuredFile>& files)
{
    for (ChannelResult& result : measured.results)
        if (plan.microphone)
            subtractMicrophone(result.measurement, sampleRate, *plan.microphone);
    throwIfCancelled(cancelOnSignal());
    if (values.json)
        printJson(measured, plan, correction, sampleRate, files);
    else
        printText(measured, plan, correction, sampleRate, files);
    std::fflush(stdout);
    return writeExports(values, plan, measured.results.front(), sampleRate) ? exitSuccess : exitFileFailed;
}

// Reports the channels measured; refuses, saying why of each, when none
// gave a response, or when one that --input-channel names gave none.
int reportOrRefuse(const MeasureValues& values, const MeasurePlan& plan, ChannelsMeasured measured,
                   const ClockCorrection& correction, int sampleRate, const std::string& source,
                   const std::vector<MeasuredFile>& files = {})
{
    if (!measured.results.empty() && (values.inputChannels.empty() || measured.leftOut.empty()))
        return report(values, plan, std::move(measured), correction, sampleRate, files);
    for (const LeftOut& channel : measured.leftOut)
        reportError(source + ": channel " + std::to_string(channel.inputChannel) + ": " + channel.reason);
    return exitFileFailed;
}

// Whether two names are one file: the same file on disk, through links
// too, or the same place for a file not there yet. A device (/dev/null)
// takes any number of writers, so it is no clash.
bool sameFile(const std::string& a, const std::string& b)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(a, error);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        return false;
    if (std::filesystem::equivalent(a, b, error))
        return true;
    const auto place = [](const std::string& name) {
        std::error_code error;
        const std::filesystem::path place = std::filesystem::weakly_canonical(std::filesystem::absolute(name, error), error);
        return error ? std::filesystem::path() : place;
    };
    const std::filesystem::path placeA = place(a);
    return !placeA.empty() && placeA == place(b);
}

struct NamedFile {
    const char* option;
    const std::string& path;
};

// The files the options write, by the option that names each.
std::array<NamedFile, 5> outputFiles(const MeasureValues& values)
{
    return {{{"--plot", values.plotPath},
             {"--csv", values.csvPath},
             {"--frd", values.frdPath},
             {"--impulse", values.impulsePath},
             {"--save-recording", values.savePath}}};
}

// Why the options' files cannot be written as named: an output that would
// replace an input, or two outputs of one name, which would keep only the
// last. Empty when they can.
std::string fileClash(const MeasureValues& values)
{
    const NamedFile inputs[] = {
        {"--reference", values.reference}, {"RECORDING", values.recordingPath}, {"--mic", values.micPath}};
    const std::array<NamedFile, 5> outputs = outputFiles(values);
    for (std::size_t o = 0; o < std::size(outputs); ++o) {
        const NamedFile& output = outputs[o];
        if (output.path.empty())
            continue;
        for (const NamedFile& input : inputs)
            if (!input.path.empty() && sameFile(output.path, input.path))
                return std::string(output.option) + " " + output.path + " would replace the " + input.option +
                       " file " + input.path + "; name another file";
        for (std::size_t earlier = 0; earlier < o; ++earlier)
            if (!outputs[earlier].path.empty() && sameFile(output.path, outputs[earlier].path))
                return std::string(outputs[earlier].option) + " and " + output.option + " both name " + output.path +
                       ", and one would replace the other; name another file for one of them";
    }
    return {};
}

// Standard output takes the report, so no file of the options goes there.
std::string standardOutputTaken(const MeasureValues& values)
{
    for (const NamedFile& output : outputFiles(values))
        if (std::string problem = besideTheReportProblem(output.option, output.path); !problem.empty())
            return problem;
    return {};
}

// The options' plan, or none after reporting what is wrong with them.
std::optional<MeasurePlan> planOf(const MeasureValues& values)
{
    MeasurePlan plan;
    if (const std::string clash = fileClash(values); !clash.empty()) {
        reportError(clash);
        return std::nullopt;
    }
    const std::optional<int> smoothing = parseSmoothing(values.smoothing);
    if (!smoothing) {
        reportError("--smoothing: \"" + values.smoothing + "\" is neither 1/N (N from 1 to 48) nor none");
        return std::nullopt;
    }
    plan.transfer = {values.periods, *smoothing};
    plan.smoothingText = *smoothing == 0 ? "no" : values.smoothing + "-octave";
    plan.splOffset = values.splOffset;
    plan.timing = values.loopbackChannel > 0 ? "loopback channel " + std::to_string(values.loopbackChannel)
                  : values.reference.empty() ? "clock"
                                             : "recording";
    if (!values.micPath.empty()) {
        CalibrationRead read = readCalibrationFile(values.micPath);
        if (!read.calibration) {
            // A FIFO's open or read that a signal ended says nothing of the
            // file.
            throwIfCancelled(cancelOnSignal());
            reportError("--mic: " + read.problem);
            return std::nullopt;
        }
        plan.microphone = std::move(read.calibration);
        plan.microphoneFile = values.micPath;
    }
    return plan;
}

// What a file that cannot be read while it is measured throws.
struct UnreadableFile : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The file `descriptor` opened, ready to read, or none after reporting why
// not.
std::optional<WaveSampleFile> sampleFileOrReport(const FileDescriptor& descriptor, const std::string& path)
{
    if (!descriptor.isOpen()) {
        reportSystemError(path, errno);
        return std::nullopt;
    }
    WaveSampleFileOpen opened = openWaveSampleFile(descriptor.get());
    if (!opened.file)
        reportError(path + ": " + opened.problem);
    return opened.file;
}

// One channel (from 0) of a file, read a stretch at a time as it is
// measured.
RecordingChannel channelOf(const WaveSampleFile& file, int channel, const std::string& path)
{
    return {file.frames, [&file, channel, path](std::int64_t first, std::span<double> out) {
                if (const std::string problem = readChannelFrames(file, channel, first, out); !problem.empty())
                    throw UnreadableFile(path + ": " + problem);
            }};
}

// The longest period a file of Velorin's repeats.
constexpr std::int64_t longestPeriod = std::int64_t{1} << 25;

// The period of a channel of a file of Velorin's, found in its start: two
// of the longest periods hold any period twice, after the few samples the
// finder passes over.
std::vector<double> periodOf(const WaveSampleFile& file, int channel, const std::string& path)
{
    constexpr std::int64_t passedOver = std::int64_t{1} << 16;
    std::vector<double> start(static_cast<std::size_t>(std::min(file.frames, 2 * longestPeriod + passedOver)));
    channelOf(file, channel, path).read(0, start);
    return repeatedPeriod(start);
}

// One channel's response, or why it gives none.
struct ChannelOutcome {
    std::optional<ChannelResult> result;
    std::string reason;
};

// `silence` says what it means that the channel holds no sound.
ChannelOutcome measureChannel(const TransferPlan& transfer, const RecordingChannel& heard,
                              const TransferOptions& options, const std::string& silence, const RecordingClock& clock)
{
    TransferOrProblem measured = transfer.measure(heard, options);
    // A clock far off blurs the periods as another sound would.
    if (!measured.measurement)
        return {std::nullopt, measured.problem + (clock.unknown.empty()
                                                      ? ""
                                                      : " (nor could its clock be found: " + clock.unknown + ")")};
    if (!(measured.measurement->levelDbfs >= silentRecordingDbfs))
        return {std::nullopt, silence};
    const std::int64_t offset = measured.measurement->periodOffset;
    return {ChannelResult{std::move(*measured.measurement), offset}, {}};
}

// The input's channels to measure, from 0: those chosen (from 1), else
// every one but the loopback.
std::vector<int> channelsToMeasure(const std::vector<int>& chosen, int channels, int loopbackChannel)
{
    std::vector<int> measured;
    for (int c = 0; c < channels; ++c)
        if (chosen.empty() ? c != loopbackChannel - 1 : std::find(chosen.begin(), chosen.end(), c + 1) != chosen.end())
            measured.push_back(c);
    return measured;
}

// The period must be a power of two for the transform, as Velorin's are,
// and hold a sound to compare the recording with.
std::optional<std::string> periodProblem(const std::vector<double>& period)
{
    if (std::all_of(period.begin(), period.end(), [](double value) { return value == 0.0; }))
        return "it is silent";
    const std::size_t frames = period.size();
    if (frames < 16 || (frames & (frames - 1)) != 0 || frames > static_cast<std::size_t>(longestPeriod))
        return "its period of " + std::to_string(frames) +
               " samples is not a power of two from 16 to 2^25, so it is no file Velorin wrote";
    return std::nullopt;
}

// Whether the loopback channel, from 1, heard the noise; false after
// reporting that it did not.
bool loopbackHeard(const RecordingChannel& loopback, int loopbackChannel, const std::string& source)
{
    if (!heardNothing(loopback))
        return true;
    reportError(source + " heard nothing of the noise on the loopback channel " + std::to_string(loopbackChannel) +
                ": wire the output straight back into it");
    return false;
}

// Adds a channel's outcome to those measured, its delay found by `delayOf`,
// or to those left out. `channel` counts from 0, of `channels`.
void addOutcome(ChannelsMeasured& measured, ChannelOutcome outcome, int channel, int channels,
                const std::function<std::int64_t(const ChannelResult&)>& delayOf)
{
    if (!outcome.result) {
        measured.leftOut.push_back({channel + 1, std::move(outcome.reason)});
        return;
    }
    outcome.result->delaySamples = delayOf(*outcome.result);
    outcome.result->inputChannel = channels > 1 ? channel + 1 : 0;
    measured.results.push_back(std::move(*outcome.result));
}

// The channels the recorder's clock is looked for on, in turn: the
// loopback where there is one, then those measured.
std::vector<int> clockChannelsOf(int loopbackChannel, const std::vector<int>& measured)
{
    std::vector<int> channels = measured;
    if (loopbackChannel > 0)
        channels.insert(channels.begin(), loopbackChannel - 1);
    return channels.empty() ? std::vector<int>{0} : channels;
}

// The clock of the first of `channels` on which it is found; else what the
// first one tells, as the recorder has one clock for all of them.
ClockOrProblem recordersClock(const std::function<ClockOrProblem(int)>& clockOn, const std::vector<int>& channels)
{
    std::optional<ClockOrProblem> first;
    for (const int c : channels) {
        ClockOrProblem found = clockOn(c);
        if (found.clock && found.clock->unknown.empty())
            return found;
        if (!first)
            first = std::move(found);
    }
    return *first;
}

// The whole of one channel (from 0) of a file.
std::vector<double> wholeChannel(const WaveSampleFile& file, int channel, const std::string& path)
{
    std::vector<double> samples(static_cast<std::size_t>(file.frames));
    channelOf(file, channel, path).read(0, samples);
    return samples;
}

// A file's channels on the period's clock: read as they are where the
// recording is on it, else each resampled into memory.
struct ChannelsOnClock {
    const WaveSampleFile& file;
    std::string path;
    std::map<int, std::vector<double>> resampled;

    RecordingChannel channel(int c) const
    {
        const auto found = resampled.find(c);
        return found == resampled.end() ? channelOf(file, c, path) : RecordingChannel(found->second);
    }
};

ChannelsOnClock channelsOnClock(const WaveSampleFile& file, const std::string& path, const RecordingClock& clock,
                                const std::vector<int>& channels)
{
    ChannelsOnClock onClock{file, path, {}};
    if (clock.ratio != 1.0)
        for (const int c : channels)
            onClock.resampled.emplace(c, onPeriodClock(wholeChannel(file, c, path), clock));
    return onClock;
}

int measureFiles(const MeasureValues& values, const MeasurePlan& plan, const WaveSampleFile& reference,
                 const WaveSampleFile& recording)
{
    // Every channel of the file has a period of one length, which the
    // clock is found by.
    const std::vector<double> firstPeriod = periodOf(reference, 0, values.reference);
    if (const std::optional<std::string> problem = periodProblem(firstPeriod)) {
        reportError(values.reference + ": " + *problem);
        return exitFileFailed;
    }
    const std::vector<int> channels = channelsToMeasure(values.inputChannels, recording.channels, values.loopbackChannel);
    const std::vector<int> clockChannels = clockChannelsOf(values.loopbackChannel, channels);
    const ClockOrProblem found = recordersClock(
        [&](int c) {
            return findRecordingClock(static_cast<std::int64_t>(firstPeriod.size()), reference.sampleRate,
                                      channelOf(recording, c, values.recordingPath), recording.sampleRate);
        },
        clockChannels);
    if (!found.clock) {
        reportError(values.recordingPath + ": " + found.problem);
        return exitFileFailed;
    }
    const ClockCorrection correction{*found.clock, recording.sampleRate};
    const ChannelsOnClock onClock = channelsOnClock(recording, values.recordingPath, *found.clock, clockChannels);
    const std::optional<RecordingChannel> loopback =
        values.loopbackChannel > 0 ? std::optional(onClock.channel(values.loopbackChannel - 1)) : std::nullopt;
    ChannelsMeasured measured;
    bool loopbackChecked = false;
    for (const int c : channels) {
        const std::vector<double> period = periodOf(reference, c % reference.channels, values.reference);
        if (const std::optional<std::string> problem = periodProblem(period)) {
            reportError(values.reference + ": " + *problem);
            return exitFileFailed;
        }
        if (loopback && !std::exchange(loopbackChecked, true) &&
            !loopbackHeard(*loopback, values.loopbackChannel, values.recordingPath))
            return exitFileFailed;
        const TransferPlan transfer(period, reference.sampleRate);
        const RecordingChannel heard = onClock.channel(c);
        addOutcome(measured, measureChannel(transfer, heard, plan.transfer, "it is silent", correction.clock), c,
                   recording.channels,
                   [&](const ChannelResult& result) {
                       return loopback ? transfer.delayAfter(heard, *loopback) : result.delaySamples;
                   });
        throwIfCancelled(cancelOnSignal());
    }
    const int status =
        reportOrRefuse(values, plan, std::move(measured), correction, reference.sampleRate, values.recordingPath,
                       {{values.reference, reference.missingBytes}, {values.recordingPath, recording.missingBytes}});
    return status == exitSuccess && (reference.missingBytes > 0 || recording.missingBytes > 0) ? exitDataCutShort
                                                                                               : status;
}

int measureRecording(const MeasureValues& values, const MeasurePlan& plan)
{
    if (refusedAsInput(values.reference))
        return exitFileFailed;
    const FileDescriptor referenceFile(openForReading(values.reference.c_str()));
    const std::optional<WaveSampleFile> reference = sampleFileOrReport(referenceFile, values.reference);
    if (!reference || refusedAsInput(values.recordingPath))
        return exitFileFailed;
    const FileDescriptor recordingFile(openForReading(values.recordingPath.c_str()));
    const std::optional<WaveSampleFile> recording = sampleFileOrReport(recordingFile, values.recordingPath);
    if (!recording)
        return exitFileFailed;
    for (const std::string& problem :
         {loopbackProblem(values.loopbackChannel, recording->channels, values.recordingPath),
          inputChannelProblem(values.inputChannels, values.loopbackChannel, recording->channels, values.recordingPath)})
        if (!problem.empty()) {
            reportError(problem);
            return exitBadUsage;
        }
    try {
        return measureFiles(values, plan, *reference, *recording);
    } catch (const UnreadableFile& failure) {
        reportError(failure.what());
        return exitFileFailed;
    }
}

// Where the first sample sent arrived: the period boundary of the
// recording nearest to where the sound sets in, as loud as a tenth of the
// periods measured at their loudest.
std::int64_t arrivalFrame(const std::vector<double>& recording, const TransferMeasurement& measured, std::int64_t from)
{
    const std::int64_t period = static_cast<std::int64_t>(measured.impulse.size());
    const auto averaged = recording.begin() + measured.firstAveragedFrame;
    const double loudest = std::abs(*std::max_element(averaged, averaged + measured.periods * period,
                                                      [](double a, double b) { return std::abs(a) < std::abs(b); }));
    std::int64_t onset = from;
    while (onset < static_cast<std::int64_t>(recording.size()) && std::abs(recording[onset]) < 0.1 * loudest)
        ++onset;
    const double periods = std::round(double(onset - measured.periodOffset) / double(period));
    return measured.periodOffset + static_cast<std::int64_t>(periods) * period;
}

// A live recording on the period's clock, found where the noise is
// clearest and put right alike on every channel, since the recorder has one
// clock for all of them; none after reporting why it cannot be.
struct ClockedRecording {
    WaveSamples samples;
    ClockCorrection correction;
};

// The channels side by side again, sample by sample.
std::vector<double> interleavedOf(const std::vector<std::vector<double>>& channels)
{
    const std::size_t frames = channels.front().size(), count = channels.size();
    std::vector<double> interleaved(frames * count);
    for (std::size_t c = 0; c < count; ++c)
        for (std::size_t i = 0; i < frames; ++i)
            interleaved[i * count + c] = channels[c][i];
    return interleaved;
}

std::optional<ClockedRecording> onPeriodClockOrReport(WaveSamples recording, const std::vector<int>& clockChannels,
                                                      std::size_t periodFrames, const std::string& source)
{
    const ClockOrProblem found = recordersClock(
        [&](int c) {
            return findRecordingClock(static_cast<std::int64_t>(periodFrames), recording.sampleRate,
                                      recording.channel(c), recording.sampleRate);
        },
        clockChannels);
    if (!found.clock) {
        reportError(source + ": " + found.problem);
        return std::nullopt;
    }
    const ClockCorrection correction{*found.clock, recording.sampleRate};
    if (found.clock->ratio == 1.0)
        return ClockedRecording{std::move(recording), correction};
    std::vector<std::vector<double>> channels;
    for (int c = 0; c < recording.channels; ++c)
        channels.push_back(onPeriodClock(recording.channel(c), *found.clock));
    return ClockedRecording{{interleavedOf(channels), recording.sampleRate, recording.channels}, correction};
}

int measureLive(MeasureValues& values, const MeasurePlan& plan)
{
    const SettingsOrError read = settingsFromOptions(values.noise);
    const std::string problem = read.settings ? speakerChoiceProblem(values.channel, *read.settings) : read.error;
    if (!problem.empty()) {
        reportError(problem);
        return exitBadUsage;
    }
    LiveRequest request{*read.settings, values.input, values.output, values.channel, values.periods + 1};
    request.loopbackChannel = values.loopbackChannel;
    request.inputChannels = values.inputChannels;
    const LiveTakeOrProblem recorded = recordWhilePlaying(request);
    if (!recorded.take) {
        throwIfCancelled(cancelOnSignal());
        reportError(recorded.problem);
        return recorded.badUsage ? exitBadUsage : exitFileFailed;
    }
    const LiveTake& take = *recorded.take;
    values.measuredName = take.outputDescription + " heard by " + take.inputDescription;
    if (!values.savePath.empty())
        if (const std::string problem = saveFloatWave(values.savePath, take.recording, take.sampleRate, take.channels); !problem.empty()) {
            reportError(problem);
            return exitFileFailed;
        }
    if (const std::optional<std::string> problem = periodProblem(take.reference)) {
        reportError("the noise's period cannot be measured: " + *problem);
        return exitBadUsage;
    }
    const std::vector<int> channels = channelsToMeasure(values.inputChannels, take.channels, values.loopbackChannel);
    const TransferPlan transfer(take.reference, take.sampleRate);
    const std::string input = "the sound input " + take.inputDescription;
    const std::optional<ClockedRecording> clocked =
        onPeriodClockOrReport(WaveSamples{take.recording, take.sampleRate, take.channels},
                              clockChannelsOf(values.loopbackChannel, channels), take.reference.size(), input);
    if (!clocked)
        return exitFileFailed;
    const WaveSamples& recording = clocked->samples;
    const auto firstSentFrame =
        static_cast<std::int64_t>(std::llround(double(take.firstSentFrame) / clocked->correction.clock.ratio));
    const std::vector<double> loopback =
        values.loopbackChannel > 0 ? recording.channel(values.loopbackChannel - 1) : std::vector<double>{};
    if (values.loopbackChannel > 0 && !loopbackHeard(loopback, values.loopbackChannel, input))
        return exitFileFailed;
    ChannelsMeasured measured;
    const std::string silence = "it heard nothing of the noise played on " + take.outputDescription;
    for (const int c : channels) {
        const std::vector<double> heard = recording.channel(c);
        addOutcome(measured, measureChannel(transfer, heard, plan.transfer, silence, clocked->correction.clock), c,
                   take.channels, [&](const ChannelResult& result) {
                       return loopback.empty()
                                  ? arrivalFrame(heard, result.measurement, firstSentFrame) - firstSentFrame
                                  : transfer.delayAfter(heard, loopback);
                   });
        throwIfCancelled(cancelOnSignal());
    }
    return reportOrRefuse(values, plan, std::move(measured), clocked->correction, take.sampleRate, input);
}

// The status of a measurement, or, when a signal asked to stop it, the one
// the shells give a process the signal ended, after saying so.
int statusUnlessInterrupted(const std::function<int()>& measure)
{
    int status = exitFileFailed;
    try {
        status = measure();
    } catch (const Cancelled&) {
    }
    if (const int signal = interruptingSignal()) {
        reportError("interrupted before the measurement was complete");
        return exitStatusAfterSignal(signal);
    }
    return status;
}

// Why an option given does nothing with --reference, where the sound is
// that file's and nothing plays or records; empty when none is given.
std::string liveOnlyProblem(const std::vector<const CLI::Option*>& liveOnly, const std::string& reference)
{
    for (const CLI::Option* option : liveOnly)
        if (option->count() > 0)
            return option->get_name() + " does nothing with --reference: the sound measured is " + reference +
                   "'s, and nothing plays or records";
    return {};
}

// NaN and infinities are no offset, and CLI11's own range check would
// print the bounds as raw doubles.
CLI::Validator splOffsetCheck()
{
    return CLI::Validator(
        [](const std::string& text) -> std::string {
            double offset = 0.0;
            if (!CLI::detail::lexical_cast(text, offset) || !std::isfinite(offset) || offset < lowestSplOffsetDb ||
                offset > highestSplOffsetDb)
                return "expected dB SPL from " + numberText(lowestSplOffsetDb) + " to " +
                       numberText(highestSplOffsetDb) + ", not " + text;
            return {};
        },
        "DB");
}

} // namespace

MeasureCommand addMeasureCommand(CLI::App& app)
{
    auto values = std::make_shared<MeasureValues>();
    CLI::App* command = app.add_subcommand(
        "measure", "Play the noise and record it at once, or read a recording of a file Velorin wrote, and print what "
                   "the system between did to it: delay, level and response.");
    addNoiseOptions(command, values->noise);
    for (const char* fileOnly : {"--minutes", "--cut", "--fade-in", "--fade-out", "--duration"})
        command->remove_option(command->get_option(fileOnly));
    // The sound options, which --reference's file leaves nothing to do.
    const auto liveOnly = std::make_shared<std::vector<const CLI::Option*>>();
    for (const CLI::Option* option : command->get_options())
        if (option != command->get_help_ptr())
            liveOnly->push_back(option);
    command->add_option("--input", values->input, "The sound input, by the name or the description velorin-cli devices lists (default: the system's)");
    command->add_option("--output", values->output, "The sound output, the same way");
    command->add_option("--channel", values->channel, "For a mono sound: play it on both speakers (default), left or right")
        ->check(CLI::IsMember({"both", "left", "right"}));
    command->add_option("--loopback-channel", values->loopbackChannel,
                        "The input channel (from 1) the output is wired straight back to: the delay is counted from "
                        "the noise's arrival there, exact, instead of by the computer's clock")
        ->check(CLI::Range(1, 1024));
    command->add_option("--input-channel", values->inputChannels,
                        "The input channels (from 1; a list, 1,3) to measure, each of which must hold the noise "
                        "(default: every one that does, the others left out with a note)")
        ->check(CLI::Range(1, 1024))
        ->delimiter(',')
        ->allow_extra_args(false);
    command->add_option("--periods", values->periods, "At most this many whole periods averaged, the last of those that hold the noise steadily (default 4)")->check(CLI::Range(1, 64));
    command->add_option("--smoothing", values->smoothing, "1/N octave, N from 1 to 48 (default 1/3), or none");
    command->add_flag("--json", values->json, "Print one JSON object instead of the report");
    command->add_option("--plot", values->plotPath, "Also draw the response to OUT.png or OUT.svg")
        ->check(CLI::Validator(plotNameProblem, "OUT.png|OUT.svg"));
    command->add_option("--csv", values->csvPath, "Also write the response as CSV");
    command->add_option("--frd", values->frdPath, "Also write the response as FRD (frequency, dB, degrees)");
    command->add_option("--impulse", values->impulsePath, "Also write one period of the impulse response as a float WAV");
    command->add_option("--save-recording", values->savePath, "Also write what was recorded as a float WAV (live only)");
    command->add_option("--mic", values->micPath, "The microphone's calibration file, its response taken out");
    command->add_option("--spl-offset", values->splOffset, "dB SPL of 0 dBFS at the microphone (0 to 200), from a calibration")
        ->check(splOffsetCheck());
    command->add_option("--reference", values->reference, "Measure RECORDING, made elsewhere of this file of Velorin's");
    command->add_option("RECORDING", values->recordingPath, "A recording of --reference's file, as WAV")->needs("--reference");
    command->get_option("--reference")->needs("RECORDING");
    for (const char* playsOrRecords : {"--input", "--output", "--channel", "--save-recording"})
        liveOnly->push_back(command->get_option(playsOrRecords));
    return {command, [values, liveOnly] {
                for (const std::string& problem :
                     {values->reference.empty() ? "" : liveOnlyProblem(*liveOnly, values->reference),
                      standardOutputTaken(*values)})
                    if (!problem.empty()) {
                        reportError(problem);
                        return int(exitBadUsage);
                    }
                const int status = statusUnlessInterrupted([&] {
                    const std::optional<MeasurePlan> plan = planOf(*values);
                    if (!plan)
                        return int(exitBadUsage);
                    if (values->reference.empty())
                        return measureLive(*values, *plan);
                    values->measuredName = values->recordingPath;
                    return measureRecording(*values, *plan);
                });
                if (!values->reference.empty())
                    return status;
                leaveWithoutTeardown(status);
            },
            [values] { return values->reference.empty() || !values->plotPath.empty(); }};
}

namespace {

std::string channelsOf(const std::string& source, int channels)
{
    return source + " has " + (channels == 1 ? "only one channel" : std::to_string(channels) + " channels");
}

} // namespace

std::string loopbackProblem(int loopbackChannel, int channels, const std::string& source)
{
    const std::string option = "--loopback-channel " + std::to_string(loopbackChannel) + ": ";
    if (loopbackChannel > channels)
        return option + channelsOf(source, channels);
    if (loopbackChannel == 1 && channels == 1)
        return option + "the only channel of " + source +
               " is the one measured; wire the output back into a channel of its own";
    return {};
}

std::string inputChannelProblem(const std::vector<int>& chosen, int loopbackChannel, int channels,
                                const std::string& source)
{
    for (const int channel : chosen) {
        const std::string option = "--input-channel " + std::to_string(channel) + ": ";
        if (channel > channels)
            return option + channelsOf(source, channels);
        if (channel == loopbackChannel)
            return option + "it is the loopback channel, which times the others";
    }
    return {};
}
