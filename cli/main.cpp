#include "Commands.h"
#include "Play.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstring>
#include <new>

void reportError(const std::string& message) { std::fprintf(stderr, "%s: %s\n", programName, message.c_str()); }

void reportSystemError(const std::string& what, int errorNumber)
{
    reportError(what + ": " + std::strerror(errorNumber));
}

namespace {

constexpr int fewestMinutes = 1;
constexpr int mostMinutes = 1000;

int parseAndRun(int argc, char** argv)
{
    CLI::App app{"Writes WAV files of pink noise and shows what WAV headers hold.", programName};
    app.set_version_flag("--version", std::string(programName) + " " VELORIN_VERSION);
    app.require_subcommand(1);
    app.failure_message([](const CLI::App* failed, const CLI::Error& e) {
        return std::string(programName) + ": " + CLI::FailureMessage::simple(failed, e);
    });

    int minutes = 10;
    std::string name;
    CLI::App* generateCommand =
        app.add_subcommand("generate", "Write a 16-bit mono 44.1 kHz WAV file of pink noise.");
    generateCommand->add_option("-m,--minutes", minutes, "Length in whole minutes, 1 to 1000")
        ->check(CLI::Range(fewestMinutes, mostMinutes))
        ->capture_default_str();
    generateCommand->add_option("NAME", name, "File to write; its extension becomes .wav, so noise and noise.mp3 both give noise.wav")->required();

    std::vector<std::string> paths;
    CLI::App* inspectCommand =
        app.add_subcommand("inspect", "Print the WAV header of each FILE and the duration it describes.");
    inspectCommand->add_option("FILE", paths, "WAV files to inspect")->required();

    const PlayCommand play = addPlayCommand(app);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? exitSuccess : exitBadUsage;
    }
    if (*play.command)
        return play.run();
    if (*generateCommand)
        return generate(name, minutes);
    return inspect(paths);
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return parseAndRun(argc, argv);
    } catch (const std::bad_alloc&) {
        reportError("out of memory");
        return exitFileFailed;
    }
}
