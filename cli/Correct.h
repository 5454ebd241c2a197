// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

namespace CLI {
class App;
}

// `velorin-cli correct RESPONSE...`: the parametric filters that bring
// measured responses closest to a target, printed and written in the forms
// equalisers load.
struct CorrectCommand {
    CLI::App* command;
    std::function<int()> run;
    // Whether the parsed command draws, which only the tool's Qt part does.
    std::function<bool()> needsQt;
};
CorrectCommand addCorrectCommand(CLI::App& app);
