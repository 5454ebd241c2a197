#include "noise/PinkNoise.h"
#include "noise/RandomSource.h"
#include "noise/RealFft.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

void BM_NextRandom(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(nextRandom());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NextRandom);

void BM_RealFftForwardInverse(benchmark::State& state)
{
    std::vector<double> data(blockLength + 2);
    std::vector<double> table(blockLength / 4 + 1);
    std::mt19937 gen(1);
    std::uniform_real_distribution<double> dist(-1, 1);
    for (double& v : data)
        v = dist(gen);
    for (auto _ : state) {
        realFft(data.data(), blockOrder, table.data(), 0);
        realFft(data.data(), blockOrder, table.data(), 1);
        benchmark::DoNotOptimize(data.data());
    }
}
BENCHMARK(BM_RealFftForwardInverse)->Unit(benchmark::kMillisecond);

void BM_BlockSynthesis(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(makeNoiseBlock());
}
BENCHMARK(BM_BlockSynthesis)->Unit(benchmark::kMillisecond);

double peakResidentMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_WriteTenMinutes(benchmark::State& state)
{
    const auto path = std::filesystem::temp_directory_path() / ("velorin-bench-" + std::to_string(std::random_device{}()) + ".wav");
    for (auto _ : state) {
        if (writePinkNoiseFile(path.string().c_str(), 50) != writeSucceeded)
            state.SkipWithError("write failed");
    }
    std::filesystem::remove(path);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(pinkNoiseFileLength(50)));
    state.counters["peak_rss_MiB"] = peakResidentMiB();
}
BENCHMARK(BM_WriteTenMinutes)->Unit(benchmark::kMillisecond);

} // namespace
