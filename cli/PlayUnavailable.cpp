#include "Play.h"

#include "Commands.h"
#include "Measure.h"

#include <CLI/CLI.hpp>

// A build without Qt Multimedia (the cross build for Windows) has no way to
// play; the command stays, so that scripts get a clear answer.
PlayCommand addPlayCommand(CLI::App& app)
{
    CLI::App* command = app.add_subcommand("play", "Play the noise (not in this build: it has no sound output).");
    command->allow_extras();
    return {command, [] {
                reportError("no sound output: this build of the tool cannot play");
                return int(exitFileFailed);
            }};
}

int listDevices()
{
    reportError("no sound devices: this build of the tool has no sound input or output");
    return exitFileFailed;
}

LiveTakeOrProblem recordWhilePlaying(const LiveRequest&)
{
    return {std::nullopt, "no sound devices: this build of the tool measures only recordings (--reference)"};
}
