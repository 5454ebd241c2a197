/*
 * Measures WAV files one after another and prints what it finds as a text report or as one line of
 * JSON per file, with a drawing of the spectrum in builds that can plot. The constructor binds the
 * options to the command's members and the parser fills them, so run() has a meaning only after
 * the parse. run() sends each path through analyseFile, which gives a MeasuredFile or reports why
 * not, and hands the result to jsonOf or printReport and then to the plot. A file that fails does
 * not stop the ones after it; the exit statuses are merged into the gravest.
 */
#include "Analyze.h"

#include "Commands.h"
#include "Signals.h"

#include "analysis/WaveAnalysis.h"
#include "wave/FileIo.h"

#include "plot/PlotFormat.h"

#ifdef VELORIN_PLOT
#include "plot/PlotFrame.h"
#include "plot/SpectrumPlot.h"
#endif

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#ifdef __GLIBC__
#include <malloc.h>
#endif

using namespace velorin;

namespace {

// Keeps the count of missing bytes beside the analysis, as both outputs and the exit status depend
// on it. Zero means the file was not cut short.
struct MeasuredFile {
    Analysis analysis;
    // The data chunk's bytes beyond the end of a file cut short.
    std::uint64_t missingBytes = 0;
};

// Fifteen digits: all a double holds without the noise of its last bits.
std::string number(double value, const char* pattern = "%.15g")
{
    // JSON has no NaN and no infinity, and snprintf would write "nan" or "inf", which a parser
    // rejects. A level of -inf therefore becomes null in JSON; the text report sorts such values
    // out beforehand in reportNumber.
    if (!std::isfinite(value))
        return "null";
    // "%.15g" needs at most 22 characters, as in -1.23456789012345e-308. A fixed pattern such as
    // "%.3f" can ask for more with a huge value; snprintf then cuts the text at 63 characters and
    // does not write past the end.
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// A JSON text built from the front: values are added in order, and the
// writer puts the commas.
class JsonWriter {
public:
    // The bracket is itself a value of whatever encloses it, so value() runs first and puts the
    // comma that parts it from an earlier sibling. Setting first_ afterwards spares the first
    // member inside a comma.
    JsonWriter& open(char bracket)
    {
        value();
        text_ += bracket;
        first_ = true;
        return *this;
    }
    // One flag serves any depth of nesting: what has just closed was an element of the enclosing
    // list, so that list is no longer at its first value. Writing a second object thus gives
    // "},{". The caller must pass the bracket that matches, as nothing here keeps track of it.
    JsonWriter& close(char bracket)
    {
        text_ += bracket;
        first_ = false;
        return *this;
    }
    // A key takes its comma as any value does, and afterKey_ then keeps the next value from
    // getting one. key("a").number(1).key("b").number(2) writes "a":1,"b":2. Each key must be
    // followed by exactly one value.
    JsonWriter& key(const std::string& name)
    {
        string(name);
        text_ += ':';
        afterKey_ = true;
        return *this;
    }
    // Takes text that is already valid JSON and does not escape it. Counts come here through
    // std::to_string, because the fifteen digits of number() would round a count of sixteen
    // digits.
    JsonWriter& raw(const std::string& literal)
    {
        value();
        text_ += literal;
        return *this;
    }
    JsonWriter& string(const std::string& s)
    {
        return raw(jsonString(s));
    }
    // The :: is needed: inside the class the plain name finds this member, not the free function
    // that makes the text.
    JsonWriter& number(double v, const char* pattern = "%.15g") { return raw(::number(v, pattern)); }
    JsonWriter& boolean(bool v) { return raw(v ? "true" : "false"); }
    // An absent value is written as null, so the key stays in the object and readers find the same
    // members for every channel.
    JsonWriter& optionalNumber(bool present, double v) { return present ? number(v) : raw("null"); }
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

// Appends one complete object, so it must be called where a value may stand, here inside the open
// per_channel list. The order of the calls is the order of the members in the output.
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
    json.key("tones").open('[');
    for (const Tone& tone : channel.tones) {
        json.open('{');
        json.key("frequency_hz").number(tone.frequencyHz, "%.3f");
        json.key("level_dbfs").number(tone.levelDbfs, "%.3f");
        json.close('}');
    }
    json.close(']');
    // An edge that was not found becomes null, and its frequency is left out; the text report does
    // print that frequency, as the limit in edgesText.
    json.key("band_low_hz").optionalNumber(channel.bandLowFound, channel.bandLowHz);
    json.key("band_high_hz").optionalNumber(channel.bandHighFound, channel.bandHighHz);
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
    // null says that the channel does not repeat. The optional is tested before it is read, as
    // there is no period to convert otherwise.
    json.key("period_samples").raw(channel.periodSamples ? std::to_string(*channel.periodSamples) : "null");
    json.key("loopable").boolean(channel.loopable);
    json.close('}');
}

// Builds the whole object in memory and returns it without a line end, which run() adds.
// missing_bytes and loudness_note are present only when there is something to say, so readers must
// not count on them; the other members are written for every file.
std::string jsonOf(const std::string& path, const MeasuredFile& measured)
{
    const Analysis& analysis = measured.analysis;
    JsonWriter json;
    json.open('{');
    json.key("file").string(path);
    json.key("format").string(analysis.format);
    json.key("cut_short").boolean(measured.missingBytes > 0);
    if (measured.missingBytes > 0)
        json.key("missing_bytes").raw(std::to_string(measured.missingBytes));
    json.key("duration_s").number(analysis.durationSeconds);
    json.key("frames").raw(std::to_string(analysis.frames));
    json.key("sample_rate").raw(std::to_string(analysis.sampleRate));
    json.key("channels").raw(std::to_string(analysis.channels));
    // To the thousandth of a loudness unit: BS.1770 itself reads to a tenth.
    json.key("loudness_lufs").number(analysis.loudnessLufs, "%.3f");
    json.key("loudness_range_lu").number(analysis.loudnessRangeLu, "%.3f");
    if (!analysis.loudnessNote.empty())
        json.key("loudness_note").string(analysis.loudnessNote);
    // A list of rows, each a list of its own. It is written for a single channel too, whereas the
    // report prints the matrix for two channels or more.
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
    // NaN has to be caught before number(), which would turn it into "null", a word meant for
    // JSON. The infinities follow for the same reason, with their sign kept.
    if (std::isnan(value))
        return "n/a";
    return std::isinf(value) ? (value < 0 ? "-inf" : "inf") : number(value, pattern);
}

// Two decimals for the levels of the report: -3.0103 reads "-3.01", and an infinite negative level
// "-inf".
std::string decibelText(double value) { return reportNumber(value, "%.2f"); }

// The frequency of an edge is used even when the edge was not found: it then names the limit
// beyond which nothing can be said. With both edges the text runs on as "from … to …"; when either
// is missing, a comma parts the two statements.
std::string edgesText(const ChannelAnalysis& channel)
{
    const std::string low = channel.bandLowFound ? "from " + frequencyText(channel.bandLowHz)
                                                 : "no edge found below " + frequencyText(channel.bandLowHz);
    const std::string high = channel.bandHighFound ? "to " + frequencyText(channel.bandHighHz)
                                                   : "no edge found above " + frequencyText(channel.bandHighHz);
    return "-3 dB band " + low + (channel.bandLowFound && channel.bandHighFound ? " " : ", ") + high;
}

// loopable is looked at only when there is a period, so a channel that does not repeat gets no
// word on looping.
std::string periodText(const ChannelAnalysis& channel)
{
    if (!channel.periodSamples)
        return "does not repeat";
    const std::string period = "period " + std::to_string(*channel.periodSamples) + " samples, ";
    return period + (channel.loopable ? "loopable" : "ends within a period, so the end does not join the start");
}

// The first tone follows the colon after a space and the later ones after a comma: "…: 50 Hz at
// -20.00 dBFS, 100 Hz at -31.50 dBFS", where frequencyText chooses the form of the frequency.
std::string tonesLine(const std::vector<Tone>& tones)
{
    std::string line = "lines (tones, not noise):";
    for (std::size_t i = 0; i < tones.size(); ++i)
        line += (i > 0 ? ", " : " ") + frequencyText(tones[i].frequencyHz) + " at " +
                decibelText(tones[i].levelDbfs) + " dBFS";
    return line;
}

// Takes an index from 0 and prints it from 1. The strings behind the c_str() calls are temporaries
// that live until their printf has returned, so the pointers must not be kept beyond it.
void printChannel(int index, const ChannelAnalysis& channel)
{
    std::printf("  channel %d: RMS %s dBFS (%s dBFS square reference), peak %s dBFS, true peak %s dBTP, crest %s dB\n",
                index + 1, decibelText(channel.rmsDbfs).c_str(), decibelText(channel.rmsDbfsSquare).c_str(),
                decibelText(channel.peakDbfs).c_str(), decibelText(channel.truePeakDbtp).c_str(),
                decibelText(channel.crestDb).c_str());
    std::printf("    clipped samples %lld, DC %s, kurtosis %s\n", static_cast<long long>(channel.clipped),
                reportNumber(channel.dc, "%.3g").c_str(), reportNumber(channel.kurtosis, "%.3f").c_str());
    // The order of these cases matters. Without bands there is no spectrum to speak of; tones come
    // before the slope, since a line fitted through them would not describe noise; and the colour
    // "none" stands for no fitted line, so that slope and edges are not printed as if they held.
    if (channel.thirdOctave.empty())
        std::printf("    too short for a spectrum\n");
    else if (!channel.tones.empty())
        std::printf("    %s\n", tonesLine(channel.tones).c_str());
    else if (channel.colour == "none")
        std::printf("    no line fits the spectrum\n");
    else
        std::printf("    slope %s dB/octave (%s), %s\n", decibelText(channel.slopeDbPerOctave).c_str(),
                    channel.colour.c_str(), edgesText(channel).c_str());
    std::printf("    %s\n", periodText(channel).c_str());
    if (!channel.thirdOctave.empty())
        std::printf("    1/3-octave bands:  centre    level dBFS  deviation dB\n");
    for (const ThirdOctaveBand& band : channel.thirdOctave)
        std::printf("                     %9s  %9s  %8s\n", frequencyText(band.centreHz).c_str(),
                    decibelText(band.levelDb).c_str(), reportNumber(band.deviationDb, "%+.2f").c_str());
}

// NaN marks a loudness that could not be given, and the note then takes the place of the figures.
// An infinite value is no such case and goes on to reportNumber.
std::string loudnessLine(const Analysis& analysis)
{
    if (std::isnan(analysis.loudnessLufs))
        return "loudness none: " + analysis.loudnessNote;
    return "loudness " + reportNumber(analysis.loudnessLufs, "%.1f") + " LUFS, range " +
           reportNumber(analysis.loudnessRangeLu, "%.1f") + " LU";
}

void printReport(const std::string& path, const MeasuredFile& measured)
{
    const Analysis& analysis = measured.analysis;
    std::printf("%s\n", path.c_str());
    if (measured.missingBytes > 0)
        std::printf("  %s\n", cutShortText(measured.missingBytes).c_str());
    std::printf("  %s, %d channel%s, %d Hz, %.3f s (%lld frames)\n", analysis.format.c_str(), analysis.channels,
                analysis.channels == 1 ? "" : "s", analysis.sampleRate, analysis.durationSeconds,
                static_cast<long long>(analysis.frames));
    std::printf("  %s\n", loudnessLine(analysis).c_str());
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
// With several files each plot is named after its file: OUT-name.png; a
// name a plot of this run has already taken gets -2, -3 … after it, so
// that no plot replaces another.
std::string plotPathFor(const std::string& plotPath, const std::string& file, bool several,
                        const std::vector<std::filesystem::path>& drawn)
{
    // With OUT "out/spec.png" and the files a/rain.wav and b/rain.wav this gives out/spec-rain.png
    // and out/spec-rain-2.png; with a single file it gives out/spec.png. The folder and the
    // extension stay those of OUT.
    const std::filesystem::path out(plotPath);
    const std::string stem = out.stem().string() + (several ? "-" + std::filesystem::path(file).stem().string() : "");
    // `drawn` holds canonical paths, so the candidate must be made canonical too, or two spellings
    // of one file would count as two. The weak form also accepts a path that does not exist yet.
    // Only plots of this run count as taken; a file already on disk does not change the name.
    const auto taken = [&](const std::filesystem::path& candidate) {
        return std::find(drawn.begin(), drawn.end(), std::filesystem::weakly_canonical(candidate)) != drawn.end();
    };
    std::filesystem::path named = out.parent_path() / (stem + out.extension().string());
    for (int n = 2; taken(named); ++n)
        named = out.parent_path() / (stem + "-" + std::to_string(n) + out.extension().string());
    return named.string();
}

#endif

// Reports a failure itself, so a caller that gets nothing has only the exit status left to set.
std::optional<MeasuredFile> analyseFile(const std::string& path, const AnalysisRange& range, std::size_t repeatMemory)
{
    // Has to come before the open, which could wait on a FIFO without end.
    if (refusedAsInput(path))
        return std::nullopt;
    FileDescriptor file(openForReading(path.c_str()));
    if (!file.isOpen()) {
        reportSystemError("cannot open " + path, errno);
        return std::nullopt;
    }
    FileAnalysis result = analyseWaveFile(file.get(), range, 0, cancelOnSignal(), repeatMemory);
    if (!result.analysis) {
        // A number other than 0 comes with a system error, whose text is added; with 0 the problem
        // is told without one.
        if (result.errorNumber != 0)
            reportSystemError(path + ": " + result.problem, result.errorNumber);
        else
            reportError(path + ": " + result.problem);
        return std::nullopt;
    }
    // `result` ends here, so its analysis is moved out and its lists are not copied.
    return MeasuredFile{std::move(*result.analysis), result.missingBytes};
}

// A time from the start on: NaN and infinities are no time, and CLI11's own
// range check would print the largest double in full.
CLI::Validator secondsIntoTheFile()
{
    // In CLI11 a validator returns an empty text to accept and the complaint to refuse. Each
    // option is checked by itself, so the order of --from and --to is not compared here.
    return CLI::Validator(
        [](const std::string& text) -> std::string {
            double seconds = 0.0;
            // "nan" and "inf" can be read as doubles, hence the test for finite values: NaN is not
            // below 0 either and would pass the last comparison. 0 is accepted.
            if (!CLI::detail::lexical_cast(text, seconds) || !std::isfinite(seconds) || seconds < 0.0)
                return "expected a number of seconds, 0 or more, not " + text;
            return {};
        },
        "SECONDS");
}

} // namespace

// CLI11 keeps references to the members given to add_option and writes to them during the parse.
// The object must therefore stay where it is until then, which the deleted copying in the class
// ensures.
AnalyzeCommand::AnalyzeCommand(CLI::App& app)
    : command_(app.add_subcommand("analyze",
                                  "Measure each WAV FILE: levels, loudness, spectrum, period, and a verdict on its colour."))
{
    command_->alias("analyse");
    command_->add_option("FILE", paths_, "WAV files: PCM of 8 to 32 bits or float of 32 or 64, any form")->required();
    command_->add_flag("--json", json_, "Print one JSON object per file instead of the report");
#if defined(VELORIN_PLOT) || defined(VELORIN_QT_PART)
    // With VELORIN_QT_PART alone the option is still parsed and draws() tells of it, while the
    // drawing in run() is compiled under VELORIN_PLOT.
    command_->add_option("--plot", plotPath_,
                         "Draw the 1/3-octave bands and the fitted line to OUT.png or OUT.svg (with several files, "
                         "OUT-name.png for each)")
        ->check(CLI::Validator(plotNameProblem, "OUT.png|OUT.svg"));
#endif
    command_->add_option("--from", fromSeconds_, "Start the measurement this many seconds into the file")
        ->check(secondsIntoTheFile());
    command_->add_option("--to", toSeconds_, "End the measurement this many seconds into the file")
        ->check(secondsIntoTheFile());
}

bool AnalyzeCommand::chosen() const { return command_->parsed(); }

bool AnalyzeCommand::draws() const { return !plotPath_.empty(); }

int AnalyzeCommand::run() const
{
    // Tested before any file is measured, so a refusal comes at once and with nothing printed on
    // standard output.
    if (const std::string problem = besideTheReportProblem("--plot", plotPath_); !problem.empty()) {
        reportError(problem);
        return exitBadUsage;
    }
#ifdef __GLIBC__
    // Each thread's own malloc arena keeps the buffers its tasks freed, which
    // for many threads and channels would take the memory past 64 MiB.
    mallopt(M_ARENA_MAX, 2);
#endif
#ifdef VELORIN_PLOT
    // Made once and only for --plot, and kept until run() returns, so that it outlives the drawing
    // of every file.
    std::optional<OffscreenPainting> painting;
    if (!plotPath_.empty())
        painting.emplace();
    std::vector<std::filesystem::path> drawn;
#endif
    int status = exitSuccess;
    const AnalysisRange range{fromSeconds_, toSeconds_};
    for (const std::string& path : paths_) {
        // Drawing loads Qt, which takes some of the memory.
        const std::optional<MeasuredFile> measured =
            analyseFile(path, range, plotPath_.empty() ? defaultRepeatMemory : repeatMemoryBesideQt);
        // The statuses merge by rank, not by number: a file cut short (3) and then one that failed
        // (1) end with 1, and another cut short after that leaves it at 1.
        if (!measured) {
            status = worseStatus(status, exitFileFailed);
            continue;
        }
        if (measured->missingBytes > 0)
            status = worseStatus(status, exitDataCutShort);
        if (json_)
            std::printf("%s\n", jsonOf(path, *measured).c_str());
        else
            printReport(path, *measured);
#ifdef VELORIN_PLOT
        if (!plotPath_.empty()) {
            const std::string out = plotPathFor(plotPath_, path, paths_.size() > 1, drawn);
            const std::string title = std::filesystem::path(path).filename().string();
            // The format is dereferenced untested, which relies on the validator of --plot having
            // refused names without one. plotPathFor keeps the extension, so the name it makes has
            // the same format.
            const QByteArray bytes = spectrumPlotBytes(measured->analysis, title, *plotFormatOf(out));
            if (const std::string problem = writePlotFile(out, bytes); !problem.empty()) {
                reportError("cannot write the plot " + out + ": " + problem);
                // Needs no worseStatus, since this status has the highest rank there. The report
                // of the file is already printed, and the loop goes on with the next.
                status = exitFileFailed;
            } else {
                // Only a plot that was written takes its name; after a failure the next file may
                // use it.
                drawn.push_back(std::filesystem::weakly_canonical(out));
            }
        }
#endif
    }
    // Standard output is fully buffered when it goes to a file or pipe; this hands over the last
    // report before the status is returned.
    std::fflush(stdout);
    return status;
}
