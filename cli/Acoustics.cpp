// SPDX-License-Identifier: GPL-3.0-or-later
#include "Acoustics.h"

#include "Commands.h"

#include "acoustics/RoomAcoustics.h"
#include "acoustics/Waterfall.h"
#include "analysis/Analysis.h"
#include "analysis/WaveAnalysis.h"
#include "plot/PlotFormat.h"
#include "wave/FileIo.h"

#include <CLI/CLI.hpp>
#ifdef VELORIN_PLOT
#include "plot/DecayPlot.h"
#include "plot/SpectrumPlot.h"
#endif

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

using namespace velorin;

namespace {

// Reads an impulse response from a WAV file, has the room's figures worked out for one channel,
// prints them as a table or as JSON, and draws the plots asked for. The option parser fills one
// shared set of values; the returned action hands it to runAcoustics, which checks the output
// names before it opens the input, then reads, picks the channel, computes, prints, and draws
// last. A figure that could not be found carries its reason through to both reports. The JSON
// members are built by a function with external linkage, so that other code can print the same
// fields.
struct AcousticsValues {
    std::string impulsePath, plotPath, waterfallPath, bands = "1/1";
    // 0 stands for an option not given; the range check on --channel starts at 1, so it cannot be
    // typed.
    int channel = 0;
    bool json = false;
};

// Points into a BandAcoustics without owning it, so it must not outlive the band.
struct NamedFigure {
    const char* key;
    const RoomFigure* figure;
    const char* form;
};

// Lists the figures in the order in which the JSON prints them. The pointers lead into the
// argument: a temporary band would leave them dangling once the calling expression ends.
std::vector<NamedFigure> figuresOf(const BandAcoustics& band)
{
    return {{"edt_s", &band.edtSeconds, "%.3f"}, {"t20_s", &band.t20Seconds, "%.3f"},
            {"t30_s", &band.t30Seconds, "%.3f"}, {"c50_db", &band.c50Db, "%.2f"},
            {"c80_db", &band.c80Db, "%.2f"},     {"d50", &band.d50, "%.3f"}};
}

std::string number(double value, const char* form)
{
    // JSON has no way to write NaN or infinity, and printf would print them as words that a parser
    // rejects.
    if (!std::isfinite(value))
        return "null";
    char text[48];
    std::snprintf(text, sizeof text, form, value);
    return text;
}

std::string jsonString(const std::string& text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        // The backslash goes in first and the character itself follows below, so a"b becomes
        // "a\"b".
        if (c == '"' || c == '\\')
            quoted += '\\';
        // Without the cast, a platform with signed char would see the bytes of UTF-8 letters such
        // as 0xC3 as negative and escape them as control characters.
        if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            quoted += escaped;
            continue;
        }
        quoted += c;
    }
    return quoted + "\"";
}

// For the whole response the centre and the band edges are left out, as they describe a single
// band.
std::string bandJson(const BandAcoustics& band, bool whole)
{
    std::string json = "{";
    if (!whole)
        json += "\"centre_hz\": " + number(band.centreHz, "%.6g") + ", \"low_hz\": " + number(band.lowHz, "%.2f") +
                ", \"high_hz\": " + number(band.highHz, "%.2f") + ", ";
    // Gathered during the same pass as the figures but appended after them, so that the reasons
    // form one object under the same keys as the figures they explain.
    std::string reasons;
    for (const NamedFigure& f : figuresOf(band)) {
        json += std::string("\"") + f.key + "\": " + number(f.figure->value, f.form) + ", ";
        if (!f.figure->known())
            reasons += (reasons.empty() ? "" : ", ") + std::string("\"") + f.key + "\": " + jsonString(f.figure->whyNone);
    }
    json += "\"crosspoint_s\": " + number(band.crosspointSeconds, "%.3f") +
            ", \"decay_range_db\": " + number(band.decayRangeDb, "%.1f") +
            ", \"noise_floor_db\": " + number(band.noiseFloorDb, "%.1f");
    // The member is absent when all the figures are known, so a reader of the JSON must not count
    // on it.
    if (!reasons.empty())
        json += ", \"why_null\": {" + reasons + "}";
    return json + "}";
}

void printJson(const std::string& path, const RoomAcoustics& room, int channel)
{
    std::string json = "{\"file\": " + jsonString(path);
    if (channel > 0)
        json += ", \"channel\": " + std::to_string(channel);
    // The room's members come without braces; the object opened with the file's name is closed
    // here.
    std::printf("%s, %s}\n", json.c_str(), roomJsonMembers(room).c_str());
}

// Gives a dash where the JSON has null; the reason is printed below the table instead.
std::string cell(const RoomFigure& figure, const char* form)
{
    return figure.known() ? number(figure.value, form) : "-";
}

void printText(const std::string& path, const RoomAcoustics& room, int channel)
{
    std::printf("Impulse response: %s%s, %d Hz, %.3f s, sets in at %.1f ms\n", path.c_str(),
                channel > 0 ? (", channel " + std::to_string(channel)).c_str() : "", room.sampleRate,
                room.lengthSeconds, 1000.0 * room.onsetSeconds);
    std::printf("%-10s %7s %7s %7s %8s %8s %6s %9s\n", "Band", "EDT s", "T20 s", "T30 s", "C50 dB", "C80 dB", "D50",
                "Range dB");
    std::vector<const BandAcoustics*> rows;
    for (const BandAcoustics& band : room.bands)
        rows.push_back(&band);
    // The whole response goes last, under the bands. The rows are pointers into room, which the
    // loop below relies on to tell this row from the others by its address.
    rows.push_back(&room.broadband);
    std::vector<std::string> notes;
    for (const BandAcoustics* band : rows) {
        const std::string name = band == &room.broadband ? "Whole" : frequencyText(band->centreHz);
        std::printf("%-10s %7s %7s %7s %8s %8s %6s %9s\n", name.c_str(), cell(band->edtSeconds, "%.2f").c_str(),
                    cell(band->t20Seconds, "%.2f").c_str(), cell(band->t30Seconds, "%.2f").c_str(),
                    cell(band->c50Db, "%+.1f").c_str(), cell(band->c80Db, "%+.1f").c_str(),
                    cell(band->d50, "%.2f").c_str(),
                    std::isfinite(band->decayRangeDb) ? number(band->decayRangeDb, "%.0f").c_str() : "-");
        // One note for the figures of a band that share a reason.
        std::vector<std::pair<std::string, std::string>> reasons;
        // The labels and the figures are paired here in the order of the table's columns, so a
        // note names them from left to right.
        for (const auto& [label, figure] : {std::pair{"EDT", &band->edtSeconds}, std::pair{"T20", &band->t20Seconds},
                                             std::pair{"T30", &band->t30Seconds}, std::pair{"C50", &band->c50Db},
                                             std::pair{"C80", &band->c80Db}, std::pair{"D50", &band->d50}}) {
            if (figure->known())
                continue;
            // Figures are grouped by the exact text of the reason. If T20 and T30 of the whole
            // response fail for one reason, they share the note "Whole T20, T30: reason"; a
            // different reason starts a note of its own.
            const auto same = std::find_if(reasons.begin(), reasons.end(),
                                           [&](const auto& reason) { return reason.first == figure->whyNone; });
            if (same == reasons.end())
                reasons.emplace_back(figure->whyNone, label);
            else
                same->second += std::string(", ") + label;
        }
        for (const auto& [reason, labels] : reasons)
            notes.push_back(name + " " + labels + ": " + reason);
    }
    if (!notes.empty())
        std::printf("\nWhere there is no figure (-):\n");
    for (const std::string& note : notes)
        std::printf("  %s\n", note.c_str());
}

// The decay's plot and the waterfall; false after reporting a failure.
bool savePlots(const AcousticsValues& values, const RoomAcoustics& room, const std::vector<double>& impulse)
{
#ifdef VELORIN_PLOT
    const OffscreenPainting painting;
    const QString title = QString::fromStdString(std::filesystem::path(values.impulsePath).filename().string());
    // A failure here returns at once, so the waterfall is then neither computed nor written.
    if (!values.plotPath.empty())
        if (const std::string problem = saveDecayPlot(values.plotPath, room, QStringLiteral("Decay of ") + title);
            !problem.empty()) {
            reportError("cannot write the plot " + values.plotPath + ": " + problem);
            return false;
        }
    if (!values.waterfallPath.empty()) {
        // Long enough to show the first 30 dB of the decay, where it has one.
        const RoomFigure& t30 = room.broadband.t30Seconds;
        // T30 is stated as the time for 60 dB of decay, so half of it covers 30 dB: 1.2 s gives
        // 0.6 s. A T30 of 3 s would give 1.5 s and is held to 1 s; an unknown one gives 0.3 s.
        const double span = std::clamp(t30.known() ? t30.value / 2.0 : 0.3, 0.05, 1.0);
        const Waterfall waterfall = cumulativeSpectralDecay(impulse, room.sampleRate, room.onsetSeconds, span);
        if (const std::string problem = saveWaterfallPlot(values.waterfallPath, waterfall, QStringLiteral("Waterfall of ") + title);
            !problem.empty()) {
            reportError("cannot write the waterfall " + values.waterfallPath + ": " + problem);
            return false;
        }
    }
    return true;
#else
    // Without drawing the options are not offered.
    (void)values, (void)room, (void)impulse;
    return true;
#endif
}

// Compares files and not spellings: the first test sees through links when both files exist.
bool sameFile(const std::string& a, const std::string& b)
{
    std::error_code error;
    if (std::filesystem::equivalent(a, b, error))
        return true;
    // An output often does not exist yet, and then the test above fails with an error. Comparing
    // the resolved paths still finds that out.png and ./out.png are one file.
    return std::filesystem::weakly_canonical(a, error) == std::filesystem::weakly_canonical(b, error);
}

// Why the drawings cannot go where the options say, or an empty text.
std::string outputProblem(const AcousticsValues& values)
{
    // Both options are checked before the names are compared with each other, and the first
    // problem found is the one reported.
    for (const auto& [option, path] : {std::pair{"--plot", &values.plotPath}, std::pair{"--waterfall", &values.waterfallPath}})
        if (std::string problem = besideTheReportProblem(option, *path); !problem.empty())
            return problem;
    // Writing the drawing would destroy the input, so this is settled before anything is opened.
    for (const std::string* out : {&values.plotPath, &values.waterfallPath})
        if (!out->empty() && sameFile(*out, values.impulsePath))
            return *out + ": would replace the impulse response it is drawn from; name another file";
    if (!values.plotPath.empty() && sameFile(values.plotPath, values.waterfallPath))
        return "--plot and --waterfall both name " + values.plotPath + "; name two files";
    return {};
}

// The channel to measure, or why there is none.
struct ChannelChoice {
    std::vector<double> samples;
    std::string problem;
};
// A file of one channel needs no option. For several, the caller must choose, as 0 is refused with
// the number of channels in the message.
ChannelChoice chosenChannel(const WaveSamples& read, int channel)
{
    if (channel == 0 && read.channels > 1)
        return {{}, "it holds " + std::to_string(read.channels) + " channels: choose one with --channel N"};
    if (channel > read.channels)
        return {{}, "--channel " + std::to_string(channel) + ": it holds " +
                        (read.channels == 1 ? "only one channel" : std::to_string(read.channels) + " channels")};
    // The option counts from 1 and the samples from 0: --channel 2 reads index 1.
    return {read.channel(channel == 0 ? 0 : channel - 1), {}};
}

// Failures of the system in opening, reading or drawing end in exitFileFailed; wrong options and
// files whose content cannot be measured end in exitBadUsage.
int runAcoustics(const AcousticsValues& values)
{
    if (const std::string problem = outputProblem(values); !problem.empty()) {
        reportError(problem);
        return exitBadUsage;
    }
    if (refusedAsInput(values.impulsePath))
        return exitBadUsage;
    const FileDescriptor file(openForReading(values.impulsePath.c_str()));
    if (!file.isOpen()) {
        reportSystemError("cannot open " + values.impulsePath, errno);
        return exitFileFailed;
    }
    const WaveSamplesRead read = readWaveSamples(file.get());
    // Tested before the samples, because a failed read has an error number to report, while
    // content that is not usable has a text of its own.
    if (read.errorNumber != 0) {
        reportSystemError("cannot read " + values.impulsePath, read.errorNumber);
        return exitFileFailed;
    }
    if (!read.samples) {
        reportError(values.impulsePath + ": " + read.problem);
        return exitBadUsage;
    }
    const ChannelChoice chosen = chosenChannel(*read.samples, values.channel);
    if (!chosen.problem.empty()) {
        reportError(values.impulsePath + ": " + chosen.problem);
        return exitBadUsage;
    }
    // The option's check lets through just the two names, so whatever is not 1/3 means octaves.
    const int bandsPerOctave = values.bands == "1/3" ? 3 : 1;
    const AcousticsOrProblem room = roomAcoustics(chosen.samples, read.samples->sampleRate, {bandsPerOctave});
    if (!room.acoustics) {
        reportError(values.impulsePath + ": " + room.problem);
        return exitBadUsage;
    }
    if (values.json)
        printJson(values.impulsePath, *room.acoustics, values.channel);
    else
        printText(values.impulsePath, *room.acoustics, values.channel);
    // Sends the report out before the drawing starts, so it does not wait in the buffer while the
    // plots are made.
    std::fflush(stdout);
    if (values.plotPath.empty() && values.waterfallPath.empty())
        return exitSuccess;
    // The report has been printed by now, so a failed drawing shows in the exit code and on the
    // error output but does not take the figures back.
    return savePlots(values, *room.acoustics, chosen.samples) ? exitSuccess : exitFileFailed;
}

#if defined(VELORIN_PLOT) || defined(VELORIN_QT_PART)
CLI::Validator pictureName()
{
    return CLI::Validator(
        [](const std::string& name) -> std::string {
            // CLI11 takes an empty text as accepted and any other as the message to show.
            return plotFormatOf(name) ? std::string() : "expected a name ending in .png or .svg, not " + name;
        },
        "OUT.png|OUT.svg");
}
#endif

} // namespace

// Returns the members without the surrounding braces, so that a caller can put its own beside
// them, as printJson does with the file and the channel. With no bands the list is an empty array.
std::string roomJsonMembers(const RoomAcoustics& room)
{
    std::string json = "\"sample_rate\": " + std::to_string(room.sampleRate) + ", \"length_s\": " +
                       number(room.lengthSeconds, "%.4f") + ", \"onset_s\": " + number(room.onsetSeconds, "%.5f") +
                       ", \"bands_per_octave\": " + std::to_string(room.bandsPerOctave) + ", \"bands\": [";
    for (std::size_t b = 0; b < room.bands.size(); ++b)
        json += (b == 0 ? "" : ", ") + bandJson(room.bands[b], false);
    return json + "], \"broadband\": " + bandJson(room.broadband, true);
}

AcousticsCommand addAcousticsCommand(CLI::App& app)
{
    // The options keep references to these fields and write to them during parsing, after this
    // function has returned. The two lambdas share the ownership, so the caller must keep at least
    // one of them until the command has been parsed and run.
    auto values = std::make_shared<AcousticsValues>();
    CLI::App* command = app.add_subcommand(
        "acoustics", "Read an impulse response and print how the room rings, per octave band and over the whole "
                     "response: EDT, T20, T30, C50, C80 and D50 (ISO 3382-2).");
    command->add_option("IMPULSE", values->impulsePath,
                        "The impulse response as WAV: measure --impulse's, or any other program's (PCM of 8 to 32 bits "
                        "or float, any rate)")
        ->required();
    command->add_flag("--json", values->json, "Print one JSON object instead of the report");
    command->add_option("--bands", values->bands, "1/1 for octaves from 63 Hz to 8 kHz (default), 1/3 for third "
                                                  "octaves from 50 Hz to 10 kHz")
        ->check(CLI::IsMember({"1/1", "1/3"}));
    command->add_option("--channel", values->channel, "The channel (from 1) of a file of several")
        ->check(CLI::Range(1, 1024));
#if defined(VELORIN_PLOT) || defined(VELORIN_QT_PART)
    command->add_option("--plot", values->plotPath,
                        "Also draw the energy-time curve and the decay of each band to OUT.png or OUT.svg")
        ->check(pictureName());
    command->add_option("--waterfall", values->waterfallPath,
                        "Also draw the cumulative spectral decay to OUT.png or OUT.svg")
        ->check(pictureName());
#endif
    // The second lambda tells whether a drawing was asked for; like the first, it gives a
    // meaningful answer once the arguments are parsed, as both paths are empty until then.
    return {command, [values] { return runAcoustics(*values); },
            [values] { return !values->plotPath.empty() || !values->waterfallPath.empty(); }};
}
