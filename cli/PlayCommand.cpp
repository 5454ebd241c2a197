/*
 * Declares the play command on top of the shared sound options and ties the parsed values to the
 * PlayFunction the caller hands in, so nothing here depends on how the sound is played.
 */
#include "Play.h"

#include "Commands.h"
#include "NoiseOptions.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <utility>

using namespace velorin;

PlayCommand addPlayCommand(CLI::App& app, PlayFunction play)
{
    // The options refer to fields of these two objects, and the closure in run shares their
    // ownership, so the PlayCommand has to be kept until parsing is done.
    auto values = std::make_shared<NoiseOptionValues>();
    auto target = std::make_shared<PlayTarget>();
    CLI::App* command = app.add_subcommand(
        "play", "Play the noise to the default sound output in a seamless loop until the duration ends or Ctrl-C.");
    // Declares the full set first; the three options removed below leave their values at the
    // defaults, so cut stays false.
    addNoiseOptions(command, *values);
    // A playback has no file length and no start to fade in.
    for (const char* fileOnly : {"--minutes", "--cut", "--fade-in"})
        command->remove_option(command->get_option(fileOnly));
    command->get_option("--duration")
        ->description("How long to play, such as 90s, 30m, 1h30m or 8h (up to 24h); endless if not given");
    command->get_option("--fade-out")
        ->description("Seconds of fade-out at the end of the duration (at least 0.2, as Ctrl-C fades)");
    command->add_option("--device", target->device,
                        "The sound output, by the name or the description velorin-cli devices lists (default: the system's)");
    command->add_option("--channel", target->channel, "For a mono sound: play it on both speakers (default), left or right")
        ->check(CLI::IsMember({"both", "left", "right"}));
    return {command, [values, target, play = std::move(play)] {
                const SettingsOrError read = settingsFromOptions(*values);
                // Without settings the error is not empty, so getting past the check below makes
                // it valid to dereference them.
                const std::string problem = read.settings ? speakerChoiceProblem(target->channel, *read.settings) : read.error;
                if (!problem.empty()) {
                    reportError(problem);
                    return int(exitBadUsage);
                }
                return play(*read.settings, *target);
            }};
}
