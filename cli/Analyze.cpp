#include "Analyze.h"

#include "Commands.h"

#include "analysis/WaveAnalysis.h"
#include "wave/FileIo.h"

#ifdef VELORIN_PLOT
#include "plot/SpectrumPlot.h"
#endif

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>

using namespace velorin;

namespace {

std::string number(double value, const char* pattern = "%.17g")
{
    if (!std::isfinite(value))
        return "null";
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// A JSON text built from the front: values are added in order, and the
// writer puts the commas.
class JsonWriter {
public:
    JsonWriter& open(char bracket)
    {
        value();
        text_ += bracket;
        first_ = true;
        return *this;
    }
    JsonWriter& close(char bracket)
    {
        text_ += bracket;
        first_ = false;
        return *this;
    }
    JsonWriter& key(const std::string& name)
    {
        string(name);
        text_ += ':';
        afterKey_ = true;
        return *this;
    }
    JsonWriter& raw(const std::string& literal)
    {
        value();
        text_ += literal;
        return *this;
    }
    JsonWriter& string(const std::string& s)
    {
        value();
        text_ += '"';
        for (const char c : s) {
            if (c == '"' || c == '\\') {
                text_ += '\\';
                text_ += c;
            } else if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                text_ += escaped;
            } else {
                text_ += c;
            }
        }
        text_ += '"';
        return *this;
    }
    JsonWriter& number(double v) { return raw(::number(v)); }
    const std::string& text() const { return text_; }

private:
    // A comma before every value but the first of a list or object.
    void value()
    {
        if (!afterKey_ && !first_)
            text_ += ',';
        afterKey_ = false;
        first_ = false;
    }

    std::string text_;
    bool first_ = true;
    bool afterKey_ = false;
};

void writeChannel(JsonWriter& json, const ChannelAnalysis& channel)
{
    json.open('{');
    json.key("rms_dbfs").number(channel.rmsDbfs);
    json.key("rms_dbfs_square").number(channel.rmsDbfsSquare);
    json.key("peak_dbfs").number(channel.peakDbfs);
    json.key("true_peak_dbtp").number(channel.truePeakDbtp);
    json.key("crest_db").number(channel.crestDb);
    json.key("clipped").raw(std::to_string(channel.clipped));
    json.key("dc").number(channel.dc);
    json.key("kurtosis").number(channel.kurtosis);
    json.key("slope_db_per_octave").number(channel.slopeDbPerOctave);
    json.key("colour").string(channel.colour);
    json.key("band_low_hz").number(channel.bandLowHz);
    json.key("band_high_hz").number(channel.bandHighHz);
    json.key("flat_within_db").number(channel.flatWithinDb);
    json.key("third_octave").open('[');
    for (const ThirdOctaveBand& band : channel.thirdOctave) {
        json.open('{');
        json.key("centre_hz").number(band.centreHz);
        json.key("level_db").number(band.levelDb);
        json.key("deviation_db").number(band.deviationDb);
        json.close('}');
    }
    json.close(']');
    json.key("period_samples").raw(channel.periodSamples ? std::to_string(*channel.periodSamples) : "null");
    json.key("loopable").raw(channel.loopable ? "true" : "false");
    json.close('}');
}

std::string jsonOf(const std::string& path, const Analysis& analysis)
{
    JsonWriter json;
    json.open('{');
    json.key("file").string(path);
    json.key("format").string(analysis.format);
    json.key("duration_s").number(analysis.durationSeconds);
    json.key("frames").raw(std::to_string(analysis.frames));
    json.key("sample_rate").raw(std::to_string(analysis.sampleRate));
    json.key("channels").raw(std::to_string(analysis.channels));
    json.key("loudness_lufs").number(analysis.loudnessLufs);
    json.key("loudness_range_lu").number(analysis.loudnessRangeLu);
    json.key("correlation").open('[');
    for (const auto& row : analysis.correlation) {
        json.open('[');
        for (const double r : row)
            json.number(r);
        json.close(']');
    }
    json.close(']');
    json.key("per_channel").open('[');
    for (const ChannelAnalysis& channel : analysis.perChannel)
        writeChannel(json, channel);
    json.close(']');
    json.key("verdict").string(analysis.verdict);
    json.close('}');
    return json.text();
}

// The report's numbers: no sound at all reads as -inf, not as a figure.
std::string reportNumber(double value, const char* pattern)
{
    if (std::isnan(value))
        return "n/a";
    return std::isinf(value) ? (value < 0 ? "-inf" : "inf") : number(value, pattern);
}

std::string decibelText(double value) { return reportNumber(value, "%.2f"); }

void printChannel(int index, const ChannelAnalysis& channel)
{
    std::printf("  channel %d: RMS %s dBFS (%s dBFS square reference), peak %s dBFS, true peak %s dBTP, crest %s dB\n",
                index + 1, decibelText(channel.rmsDbfs).c_str(), decibelText(channel.rmsDbfsSquare).c_str(),
                decibelText(channel.peakDbfs).c_str(), decibelText(channel.truePeakDbtp).c_str(),
                decibelText(channel.crestDb).c_str());
    std::printf("    clipped samples %lld, DC %s, kurtosis %s\n", static_cast<long long>(channel.clipped),
                reportNumber(channel.dc, "%.3g").c_str(), reportNumber(channel.kurtosis, "%.3f").c_str());
    if (channel.thirdOctave.empty())
        std::printf("    too short for a spectrum\n");
    else
        std::printf("    slope %s dB/octave (%s), -3 dB band %s to %s\n", decibelText(channel.slopeDbPerOctave).c_str(),
                    channel.colour.c_str(), frequencyText(channel.bandLowHz).c_str(),
                    frequencyText(channel.bandHighHz).c_str());
    std::printf("    period %s, %s\n",
                channel.periodSamples ? (std::to_string(*channel.periodSamples) + " samples").c_str() : "does not repeat",
                channel.loopable ? "loopable" : "the end does not join the start");
    if (!channel.thirdOctave.empty())
        std::printf("    1/3-octave bands:  centre    level dBFS  deviation dB\n");
    for (const ThirdOctaveBand& band : channel.thirdOctave)
        std::printf("                     %9s  %9s  %+8.2f\n", frequencyText(band.centreHz).c_str(),
                    decibelText(band.levelDb).c_str(), std::isfinite(band.deviationDb) ? band.deviationDb : 0.0);
}

void printReport(const std::string& path, const Analysis& analysis)
{
    std::printf("%s\n", path.c_str());
    std::printf("  %s, %d channel%s, %d Hz, %.3f s (%lld frames)\n", analysis.format.c_str(), analysis.channels,
                analysis.channels == 1 ? "" : "s", analysis.sampleRate, analysis.durationSeconds,
                static_cast<long long>(analysis.frames));
    std::printf("  loudness %s LUFS, range %s LU\n", reportNumber(analysis.loudnessLufs, "%.1f").c_str(),
                reportNumber(analysis.loudnessRangeLu, "%.1f").c_str());
    for (std::size_t c = 0; c < analysis.perChannel.size(); ++c)
        printChannel(static_cast<int>(c), analysis.perChannel[c]);
    if (analysis.channels > 1) {
        std::printf("  correlation:\n");
        for (const auto& row : analysis.correlation) {
            std::printf("   ");
            for (const double r : row)
                std::printf(" %+.4f", r);
            std::printf("\n");
        }
    }
    std::printf("  verdict: %s\n", analysis.verdict.c_str());
}

#ifdef VELORIN_PLOT
// With several files each plot is named after its file: OUT-name.png.
std::string plotPathFor(const std::string& plotPath, const std::string& file, bool several)
{
    if (!several)
        return plotPath;
    const std::filesystem::path out(plotPath);
    const std::filesystem::path named = out.parent_path() /
                                        (out.stem().string() + "-" + std::filesystem::path(file).stem().string() +
                                         out.extension().string());
    return named.string();
}
#endif

std::optional<Analysis> analyseFile(const std::string& path, const AnalysisRange& range)
{
    if (refusedAsInput(path))
        return std::nullopt;
    FileDescriptor file(openForReading(path.c_str()));
    if (!file.isOpen()) {
        reportSystemError("cannot open " + path, errno);
        return std::nullopt;
    }
    const FileAnalysis result = analyseWaveFile(file.get(), range);
    if (!result.analysis) {
        if (result.errorNumber != 0)
            reportSystemError(path + ": " + result.problem, result.errorNumber);
        else
            reportError(path + ": " + result.problem);
    }
    return result.analysis;
}

} // namespace

AnalyzeCommand::AnalyzeCommand(CLI::App& app)
    : command_(app.add_subcommand("analyze",
                                  "Measure each WAV FILE: levels, loudness, spectrum, period, and a verdict on its colour."))
{
    command_->alias("analyse");
    command_->add_option("FILE", paths_, "WAV files: PCM of 8 to 32 bits or float of 32 or 64, any form")->required();
    command_->add_flag("--json", json_, "Print one JSON object per file instead of the report");
#if defined(VELORIN_PLOT) || defined(VELORIN_QT_PART)
    command_->add_option("--plot", plotPath_,
                         "Draw the 1/3-octave bands and the fitted line to OUT.png or OUT.svg (with several files, "
                         "OUT-name.png for each)");
#endif
    command_->add_option("--from", fromSeconds_, "Start the measurement this many seconds into the file")
        ->check(CLI::NonNegativeNumber);
    command_->add_option("--to", toSeconds_, "End the measurement this many seconds into the file")
        ->check(CLI::NonNegativeNumber);
}

bool AnalyzeCommand::chosen() const { return command_->parsed(); }

bool AnalyzeCommand::draws() const { return !plotPath_.empty(); }

int AnalyzeCommand::run() const
{
#ifdef VELORIN_PLOT
    std::optional<OffscreenPainting> painting;
    if (!plotPath_.empty())
        painting.emplace();
#endif
    int status = exitSuccess;
    const AnalysisRange range{fromSeconds_, toSeconds_};
    for (const std::string& path : paths_) {
        const std::optional<Analysis> analysis = analyseFile(path, range);
        if (!analysis) {
            status = exitFileFailed;
            continue;
        }
        if (json_)
            std::printf("%s\n", jsonOf(path, *analysis).c_str());
        else
            printReport(path, *analysis);
#ifdef VELORIN_PLOT
        if (!plotPath_.empty()) {
            const std::string out = plotPathFor(plotPath_, path, paths_.size() > 1);
            const std::string title = std::filesystem::path(path).filename().string();
            if (const std::string problem = saveSpectrumPlot(out, *analysis, title); !problem.empty()) {
                reportError("cannot draw " + out + ": " + problem);
                status = exitFileFailed;
            }
        }
#endif
    }
    std::fflush(stdout);
    return status;
}
