#pragma once

#include <functional>

namespace CLI {
class App;
}

// `play`: the noise to the default sound output until a duration ends or
// Ctrl-C, which fades it out instead of cutting it off.
struct PlayCommand {
    CLI::App* command;
    // Runs the parsed command and gives the exit status.
    std::function<int()> run;
};

PlayCommand addPlayCommand(CLI::App& app);
