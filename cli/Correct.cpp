// SPDX-License-Identifier: GPL-3.0-or-later
#include "Correct.h"

#include "Commands.h"
#include "NoiseOptions.h"

#include "analysis/Analysis.h"
#include "correction/Correction.h"
#include "correction/Exports.h"
#include "measure/Export.h"

#include <CLI/CLI.hpp>
#ifdef VELORIN_PLOT
#include "plot/CorrectionPlot.h"
#include "plot/SpectrumPlot.h"
#endif

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>

using namespace velorin;

namespace {

// What the parser fills in and correct() reads. An empty output path means that the file was not
// asked for, and a rate without a value lets the responses decide.
struct CorrectValues {
    std::vector<std::string> responsePaths;
    std::string target = "flat", band = "20:20000";
    int filters = 10;
    double maxBoostDb = 6.0;
    std::optional<double> rate;
    bool json = false;
    std::string apoPath, biquadsPath, firPath, plotPath;
};

// A problem with what the command was given, and the exit status it ends
// with: 2 for what it was asked, 1 for a file it could not read or write.
struct Refusal {
    // Empty when the reason has already been reported, as after refusedAsInput; correct() then
    // adds no message and just ends with the status.
    std::string problem;
    int status = exitBadUsage;
};

// As in the other readers here, no value means success. The band is put into the request only when
// the whole text parsed, and it must be there before readResponses, which checks every response
// against it.
std::optional<Refusal> readBand(const std::string& text, CorrectionRequest& request)
{
    const std::optional<FrequencyBand> band = parseBand(text);
    if (!band)
        return Refusal{"--band: \"" + text + "\" is not LOW:HIGH in Hz with 0 < LOW < HIGH"};
    request.lowHz = band->lowHz;
    request.highHz = band->highHz;
    return std::nullopt;
}

// The word "flat" is taken before any file is looked for and leaves the request's target as it
// was; a file of that name has to be given as ./flat.
std::optional<Refusal> readTarget(const std::string& path, CorrectionRequest& request)
{
    if (path == "flat")
        return std::nullopt;
    const TextRead read = readSmallTextFile(path, largestResponseBytes, "a house curve");
    // A system error ends with 1; a text refused without one counts as a wrong argument and ends
    // with 2.
    if (!read.text)
        return Refusal{"--target " + read.problem, read.error != 0 ? exitFileFailed : exitBadUsage};
    FrequencyTableRead table = parseFrequencyTable(*read.text);
    if (!table.problem.empty())
        return Refusal{"--target " + path + ": " + table.problem + "; a house curve is lines of a frequency in Hz and a gain in dB"};
    request.target = std::move(table.points);
    return std::nullopt;
}

std::string bandText(double lowHz, double highHz) { return frequencyText(lowHz) + " to " + frequencyText(highHz); }

// Appends in the order of the paths, and one file may add several responses. The first problem
// ends the reading, and the caller then drops what was gathered.
std::optional<Refusal> readResponses(const std::vector<std::string>& paths, const CorrectionRequest& request,
                                     std::vector<Response>& responses)
{
    for (const std::string& path : paths) {
        if (refusedAsInput(path))
            return Refusal{"", exitFileFailed};
        ResponsesRead read = readResponseFile(path);
        if (!read.problem.empty())
            return Refusal{read.problem, read.unreadable ? exitFileFailed : exitBadUsage};
        for (Response& response : read.responses) {
            // Each response is checked on its own, before the averaging merges them and one that
            // does not suit the band could no longer be told apart.
            if (std::string problem = bandProblem(response, request.lowHz, request.highHz); !problem.empty())
                return Refusal{problem + " to fit filters"};
            responses.push_back(std::move(response));
        }
    }
    return std::nullopt;
}

// An output that would replace one of the inputs.
std::optional<Refusal> outputOverInput(const CorrectValues& values)
{
    // The target counts as an input only when it is a file; "flat" names none.
    std::vector<std::string> inputs = values.responsePaths;
    if (values.target != "flat")
        inputs.push_back(values.target);
    const std::pair<const char*, const std::string*> outputs[] = {
        {"--apo", &values.apoPath}, {"--biquads", &values.biquadsPath}, {"--fir", &values.firPath}, {"--plot", &values.plotPath}};
    for (const auto& [option, path] : outputs)
        for (const std::string& input : inputs) {
            // equivalent() compares the files themselves, so another spelling, a symbolic link or
            // a hard link to an input is caught too. With the error code it does not throw and
            // answers false for an output that does not exist yet, which is the usual case.
            std::error_code error;
            if (!path->empty() && std::filesystem::equivalent(*path, input, error))
                return Refusal{std::string(option) + " " + *path + " would write over the input " + input};
        }
    return std::nullopt;
}

void printText(const Correction& c)
{
    std::printf("Band fitted: %s at %.0f Hz\n", bandText(c.lowHz, c.highHz).c_str(), c.sampleRate);
    std::printf("Deviation from the target: %.2f dB RMS, %.2f dB at most; with the filters %.2f dB RMS, %.2f dB at most\n",
                c.before.rmsDb, c.before.largestDb, c.after.rmsDb, c.after.largestDb);
    // A negative zero equals 0.0 and is replaced by a plain one, or it would print as "-0.0".
    std::printf("Preamp: %.1f dB\n", c.preampDb == 0.0 ? 0.0 : c.preampDb);
    std::printf("%3s %-10s %10s %9s %6s\n", "", "Type", "Frequency", "Gain", "Q");
    for (std::size_t i = 0; i < c.filters.size(); ++i) {
        const ParametricFilter& f = c.filters[i];
        std::printf("%3zu %-10s %10s %+6.1f dB %6.2f\n", i + 1, typeName(f.type), frequencyText(f.frequencyHz).c_str(),
                    f.gainDb, f.q);
    }
}

// Returns an empty text on success, as writeOutputFiles expects. The picture is named after the
// path when there is one, and otherwise after their number, as "3 responses".
std::string savePlot(const std::string& path, const Correction& c, const std::vector<std::string>& names)
{
#ifdef VELORIN_PLOT
    const OffscreenPainting painting;
    const QString name = QString::fromStdString(names.size() == 1 ? names.front() : std::to_string(names.size()) + " responses");
    return saveResponsePlot(path, correctionPicture(c, name));
#else
    (void)path, (void)c, (void)names;
    // Makes --plot end as a failed write with exit status 1. The report is out by then, and the
    // plot is the last of the outputs.
    return "this build of the tool does not draw";
#endif
}

// The contents are made inside the lambdas, so the FIR, for one, is computed only when --fir was
// given. They refer to `values` and `c`, which outlive the call. The WAV takes a whole rate, so
// 44100.4 Hz is written as 44100.
int writeOutputs(const CorrectValues& values, const Correction& c)
{
    const bool written = writeOutputFiles({
        {values.apoPath, [&] { return saveText(values.apoPath, apoText(c)); }},
        {values.biquadsPath, [&] { return saveText(values.biquadsPath, biquadText(c, biquadRates(c.sampleRate))); }},
        {values.firPath, [&] { return saveFloatWave(values.firPath, minimumPhaseFir(c), int(std::lround(c.sampleRate))); }},
        {values.plotPath, [&] {
             // savePlot's text does not name the file, so the path is put in front. An empty text
             // must stay empty, or a plot that was written would look like a failure.
             const std::string problem = savePlot(values.plotPath, c, values.responsePaths);
             return problem.empty() ? problem : values.plotPath + ": " + problem;
         }},
    });
    return written ? exitSuccess : exitFileFailed;
}

int correct(const CorrectValues& values)
{
    CorrectionRequest request;
    request.filters = values.filters;
    request.maxBoostDb = values.maxBoostDb;
    std::vector<Response> responses;
    // Each step runs only if none before it refused, so the first problem is the one reported. The
    // band comes first because the responses are checked against it, and the outputs are compared
    // with the inputs before the responses are read.
    std::optional<Refusal> refusal = readBand(values.band, request);
    if (!refusal)
        refusal = readTarget(values.target, request);
    if (!refusal)
        refusal = outputOverInput(values);
    if (!refusal)
        refusal = readResponses(values.responsePaths, request, responses);
    if (refusal) {
        if (!refusal->problem.empty())
            reportError(refusal->problem);
        return refusal->status;
    }
    const AveragedOrProblem averaged = averageOnLogAxis(responses, 48);
    if (!averaged.response) {
        reportError(averaged.problem);
        return exitBadUsage;
    }
    // --rate wins, then the rate of the averaged response, then 48000. A response at 96000 Hz with
    // --rate 44100 is fitted at 44100; one that carries no rate and gets no option is fitted at
    // 48000.
    request.sampleRate = values.rate ? *values.rate : averaged.response->sampleRate.value_or(48000);
    const CorrectionOrProblem fitted = fitCorrection(*averaged.response, request);
    if (!fitted.correction) {
        reportError(fitted.problem);
        return exitBadUsage;
    }
    if (values.json)
        std::printf("%s\n", correctionJson(*fitted.correction, values.responsePaths).c_str());
    else
        printText(*fitted.correction);
    // Brings the report out before writeOutputs can put an error on standard error. If a file then
    // fails, the report stands and the status is 1.
    std::fflush(stdout);
    return writeOutputs(values, *fitted.correction);
}

} // namespace

CorrectCommand addCorrectCommand(CLI::App& app)
{
    // The parse takes place after this function has returned, and CLI11 holds mere references to
    // the fields. The two lambdas returned share ownership of the values, so the CorrectCommand
    // must be kept at least until the parse is over.
    auto values = std::make_shared<CorrectValues>();
    CLI::App* command = app.add_subcommand(
        "correct", "Fit parametric filters (peaks and shelves) that bring measured responses closest to a target, "
                   "and write them as equalisers load them.");
    command->add_option("RESPONSE", values->responsePaths,
                        "Responses as measure writes them (--json, --frd, --csv) or other programs' FRD or CSV "
                        "(frequency, dB, optional degrees); several are averaged in power, as positions of a listening area")
        ->required();
    command->add_option("--target", values->target,
                        "flat (default) or a house curve: a file of lines of frequency in Hz and gain in dB");
    command->add_option("--band", values->band, "LOW:HIGH in Hz, the band corrected (default 20:20000)");
    // Both ends are allowed. A number outside fails in the parse, so correct() does not see it.
    command->add_option("--filters", values->filters, "At most this many filters (default 10)")->check(CLI::Range(1, 64));
    command->add_option("--max-boost", values->maxBoostDb, "No boost beyond this many dB (default 6)")
        ->check(CLI::Range(0.0, 24.0));
    // Bound to an optional, so that a rate left out differs from one given as 48000, which would
    // override the response's own.
    command->add_option("--rate", values->rate,
                        "The rate the filters run at, in Hz (default: the response's, else 48000)")
        ->check(CLI::Range(8000.0, 768000.0));
    command->add_flag("--json", values->json, "Print one JSON object instead of the report");
    command->add_option("--apo", values->apoPath, "Also write the filters as Equalizer APO's text (Preamp and Filter lines)");
    command->add_option("--biquads", values->biquadsPath,
                        "Also write their biquad coefficients at the rate and at 44.1, 48 and 96 kHz (a1, a2 negated, as DSP boards take them)");
    command->add_option("--fir", values->firPath, "Also write them as a minimum-phase FIR, a float WAV for convolvers");
    command->add_option("--plot", values->plotPath, "Also draw measured, target and predicted as PNG, or SVG for a name ending in .svg");
    return {command, [values] { return correct(*values); }, [values] { return !values->plotPath.empty(); }};
}
