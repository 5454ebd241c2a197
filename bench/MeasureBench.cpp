// What measuring costs: the live analyser at its finest setting (1/48
// octave over a 2^16-point transform) fed as an input delivers, in 10 ms
// pieces, as a share of one core; how soon its first frame comes; and the
// time from a recording's last period to a transfer function of a 2^19
// period over 8 periods.

#include "measure/LiveAnalyser.h"
#include "measure/TransferFunction.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

using namespace velorin;

namespace {

double processCpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

std::vector<double> noise(std::size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0.0, 0.1);
    std::vector<double> samples(count);
    for (double& value : samples)
        value = normal(random);
    return samples;
}

void reportAnalyser(int sampleRate, int seconds)
{
    const std::vector<double> input = noise(static_cast<std::size_t>(sampleRate) * seconds, 1);
    LiveAnalyser analyser({sampleRate, 16, 48, Averaging::exponential});
    const std::size_t piece = static_cast<std::size_t>(sampleRate / 100);
    const double cpu0 = processCpuSeconds();
    for (std::size_t at = 0; at + piece <= input.size(); at += piece)
        analyser.add(input.data() + at, static_cast<std::int64_t>(piece));
    const double share = (processCpuSeconds() - cpu0) / seconds;
    std::printf("%-44s %7.2f %% of one core at %.0f frames a second (target below 5 %% at 10 or more)\n",
                "Live analyser, 1/48 octave, 2^16 points", share * 100.0, analyser.framesPerSecond());
    std::printf("%-44s %7.0f ms of input (target within 500 ms of Start)\n", "Live analyser's first frame after",
                1000.0 / analyser.framesPerSecond());
}

void reportTransfer(int sampleRate)
{
    const int frames = 1 << 19, periods = 8;
    const std::vector<double> period = noise(frames, 2);
    std::vector<double> recording;
    for (int r = 0; r <= periods; ++r)
        recording.insert(recording.end(), period.begin(), period.end());
    const TransferPlan plan(period, sampleRate);
    const auto start = std::chrono::steady_clock::now();
    const TransferOrProblem result = plan.measure(recording, {periods, 3});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-44s %7.0f ms (target below 200 ms)%s\n", "Transfer function, 2^19 period, 8 periods",
                seconds * 1000.0, result.measurement ? "" : " FAILED");
}

} // namespace

int main()
{
    reportAnalyser(48000, 60);
    reportTransfer(48000);
    return 0;
}
