#pragma once

#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

// `velorin-cli analyze FILE...`: measures each file and prints a report,
// JSON, or draws its spectrum. main() registers it with one line and runs it
// with another.
class AnalyzeCommand {
public:
    explicit AnalyzeCommand(CLI::App& app);
    AnalyzeCommand(const AnalyzeCommand&) = delete;
    AnalyzeCommand& operator=(const AnalyzeCommand&) = delete;

    bool chosen() const;
    // Whether --plot asks for drawings.
    bool draws() const;
    // The process's exit status.
    int run() const;

private:
    CLI::App* command_;
    std::vector<std::string> paths_;
    bool json_ = false;
    std::string plotPath_;
    double fromSeconds_ = 0.0;
    std::optional<double> toSeconds_;
};
