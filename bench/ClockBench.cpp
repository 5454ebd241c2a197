// SPDX-License-Identifier: GPL-3.0-or-later
// What finding a recorder's own clock costs: `velorin-cli measure
// --reference` of a minute's recording of the default noise (periods of
// 2^19 samples) made by sox, once on the file's clock and once on a clock
// 100 ppm fast, which the tool finds and resamples away. bench/ratios.sh
// prints the second's time over the first's.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::string quoted(const std::string& arg) { return "'" + arg + "'"; }

// The files, made once in a folder of their own and removed at exit.
class Recordings {
public:
    Recordings() : folder_(std::filesystem::temp_directory_path() / ("velorin-clock-bench-" + std::to_string(::getpid())))
    {
        std::filesystem::create_directory(folder_);
        made_ = run(quoted(VELORIN_CLI) + " generate --format float32 --duration 60s " + quoted(file("reference"))) &&
                run("sox " + quoted(file("reference")) + " " + quoted(file("same")) + " 2>/dev/null") &&
                run("sox " + quoted(file("reference")) + " " + quoted(file("fast")) +
                    " speed 0.9999000099990001 rate -v 44100 2>/dev/null");
    }
    ~Recordings() { std::filesystem::remove_all(folder_); }
    bool made() const { return made_; }
    std::string file(const std::string& name) const { return (folder_ / (name + ".wav")).string(); }

private:
    static bool run(const std::string& command) { return std::system(command.c_str()) == 0; }
    std::filesystem::path folder_;
    bool made_ = false;
};

const Recordings& recordings()
{
    static const Recordings made;
    return made;
}

void measure(benchmark::State& state, const char* recording)
{
    if (!recordings().made()) {
        state.SkipWithError("the recordings could not be made (is sox installed?)");
        return;
    }
    const std::string command = quoted(VELORIN_CLI) + " measure --json --reference " +
                                quoted(recordings().file("reference")) + " " +
                                quoted(recordings().file(recording)) + " >/dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("measure failed");
}

void BM_MeasureOnTheFilesClock(benchmark::State& state) { measure(state, "same"); }
void BM_MeasureOnAnotherClock(benchmark::State& state) { measure(state, "fast"); }

} // namespace

BENCHMARK(BM_MeasureOnTheFilesClock)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MeasureOnAnotherClock)->Unit(benchmark::kMillisecond)->UseRealTime();
