/*
 * Declares the subcommands on one CLI11 parser, runs the one the arguments name and turns how it
 * ends into an exit status. Control goes from main through runCommand, which maps exceptions to
 * messages and statuses, into parseAndRun, which parses and then dispatches. Option values are
 * locals of parseAndRun that CLI11 fills by reference, so parsing and dispatch have to stay in
 * that one scope. With VELORIN_QT_PART defined, the commands that need Qt are handed to another
 * program with the original argv. The signals are watched before anything else, and standard
 * output is checked last.
 */
#include "Analyze.h"
#include "Commands.h"
#include "Correct.h"
#include "Measure.h"
#include "NoiseOptions.h"
#include "Play.h"
#include "Signals.h"
#ifdef VELORIN_QT_PART
#include "QtPart.h"
#endif

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <sstream>

void reportError(const std::string& message) { std::fprintf(stderr, "%s: %s\n", programName, message.c_str()); }

// Takes the error number as an argument because building the message may itself change errno.
void reportSystemError(const std::string& what, int errorNumber)
{
    reportError(what + ": " + std::strerror(errorNumber));
}

namespace {

// CLI11 takes a word that is no subcommand for a stray argument and says
// only that a subcommand is required.
std::string unknownCommandMessage(const CLI::App& app)
{
    const std::vector<std::string> rest = app.remaining();
    // A leading dash leaves the word to unknownOptionMessage, and once a subcommand was recognised
    // a leftover word is not a mistyped command.
    if (!app.get_subcommands().empty() || rest.empty() || rest.front().starts_with("-"))
        return {};
    return "unknown command \"" + rest.front() + "\"; the commands are generate, describe, inspect, analyze, play, measure, correct, devices and presets";
}

// CLI11 checks what is required before what is left over, so an unknown
// option would show only as "NAME is required" or "A subcommand is
// required".
std::string unknownOptionMessage(const CLI::App& app)
{
    const std::vector<CLI::App*> chosen = app.get_subcommands();
    const std::string command =
        chosen.empty() ? std::string(programName) : std::string(programName) + " " + chosen.front()->get_name();
    // Asking with true also collects what the chosen subcommand left over, so the --foo of
    // "generate --foo" is found. A lone "-" is passed over, since it is a file name that stands
    // for standard output.
    for (const std::string& word : app.remaining(true))
        if (word.size() > 1 && word.starts_with("-"))
            return "unknown option \"" + word + "\"; " + command + " --help lists the options";
    return {};
}

// What CLI11 prints (help, version, its messages) goes through the C
// streams, so that the check of standard output at the end sees its fate
// and its reason.
int printedExit(const CLI::App& app, const CLI::ParseError& e)
{
    std::ostringstream out, err;
    const int status = app.exit(e, out, err);
    std::fputs(out.str().c_str(), stdout);
    std::fputs(err.str().c_str(), stderr);
    // CLI11 has a different code for each kind of error; they all become exitBadUsage, and only
    // help and version, which give 0, count as success.
    return status == 0 ? exitSuccess : exitBadUsage;
}

int parseAndRun(int argc, char** argv)
{
    CLI::App app{"Writes WAV files of pink noise and shows what WAV headers hold.", programName};
    app.set_version_flag("--version", std::string(programName) + " " VELORIN_VERSION);
    // Exactly one subcommand must be given; the dispatch at the end relies on it.
    app.require_subcommand(1);
    app.failure_message([](const CLI::App* failed, const CLI::Error& e) {
        return std::string(programName) + ": " + CLI::FailureMessage::simple(failed, e);
    });

    NoiseOptionValues generateValues;
    std::string name;
    CLI::App* generateCommand = app.add_subcommand(
        "generate", "Write a WAV file of noise: by default today's 16-bit mono 44.1 kHz pink noise.");
    addNoiseOptions(generateCommand, generateValues);
    generateCommand->add_option("NAME", name, "File to write; its extension becomes .wav, so noise and noise.mp3 both give noise.wav; - or /dev/stdout is standard output")->required();

    NoiseOptionValues describeValues;
    CLI::App* describeCommand = app.add_subcommand(
        "describe", "Print what generate would write with the same options: format, period, length, bytes, levels.");
    addNoiseOptions(describeCommand, describeValues);

    std::vector<std::string> paths;
    CLI::App* inspectCommand =
        app.add_subcommand("inspect", "Print the WAV header of each FILE and the duration it describes.");
    inspectCommand->add_option("FILE", paths, "WAV files to inspect")->required();
    bool withLoudness = false;
    inspectCommand->add_flag("--loudness", withLoudness,
                             "Also read every sample and print the integrated loudness and loudness range");
    const AnalyzeCommand analyzeCommand(app);
    CLI::App* presetsCommand = app.add_subcommand("presets", "List the named presets and what each sets.");

#ifdef VELORIN_QT_PART
    // The settings parsed here are dropped: the other program gets the arguments as they came and
    // parses them itself.
    const PlayCommand play =
        addPlayCommand(app, [argv](const velorin::NoiseSettings&, const PlayTarget&) { return runQtPart(argv); });
#else
    const PlayCommand play = addPlayCommand(app, playNoise);
#endif
    const MeasureCommand measure = addMeasureCommand(app);
    const CorrectCommand correct = addCorrectCommand(app);
    CLI::App* devicesCommand =
        app.add_subcommand("devices", "List the sound outputs and inputs: the sound server's names and their descriptions.");

    try {
        // Requests for help and the version leave parse as a ParseError too, so the handler is not
        // only for mistakes.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        for (const std::string& unknown : {unknownCommandMessage(app), unknownOptionMessage(app)}) {
            if (!unknown.empty()) {
                reportError(unknown);
                return exitBadUsage;
            }
        }
        return printedExit(app, e);
    }
#ifdef VELORIN_QT_PART
    // Has to come before the dispatch below, which would run these commands in this process. play
    // is not in the list because its function already hands over.
    if ((analyzeCommand.chosen() && analyzeCommand.draws()) || (*measure.command && measure.needsQt()) ||
        (*correct.command && correct.needsQt()) ||
        *devicesCommand)
        return runQtPart(argv);
#endif
    if (analyzeCommand.chosen())
        return analyzeCommand.run();
    if (*presetsCommand)
        return listPresets();
    // Where playback is built in, playNoise ends the process itself after checking standard
    // output, so control does not come back from a playback.
    if (*play.command)
        return play.run();
    if (*measure.command)
        return measure.run();
    if (*correct.command)
        return correct.run();
    if (*devicesCommand)
        return listDevices();
    if (*generateCommand || *describeCommand) {
        const SettingsOrError read = settingsFromOptions(*generateCommand ? generateValues : describeValues);
        if (!read.settings) {
            reportError(read.error);
            return exitBadUsage;
        }
        return *generateCommand ? generate(name, *read.settings) : describe(*read.settings);
    }
    // One subcommand is required and the others have returned above, so this is inspect.
    return inspect(paths, withLoudness);
}

int runCommand(int argc, char** argv)
{
    try {
        return parseAndRun(argc, argv);
    } catch (const velorin::Cancelled&) {
        reportError("interrupted");
        // A cancel raised through cancelOnSignal means the flag is set, so SIGINT, number 2, gives
        // 130.
        return exitStatusAfterSignal(interruptingSignal());
    } catch (const std::bad_alloc&) {
        reportError("out of memory");
        return exitFileFailed;
    } catch (const std::exception& error) {
        reportError(error.what());
        return exitFileFailed;
    }
}

} // namespace

int main(int argc, char** argv)
{
    watchForInterruptions();
    // The check can turn a success into a failure when the output was not written, but keeps a
    // status that already reports one.
    return withStandardOutputChecked(runCommand(argc, argv));
}
