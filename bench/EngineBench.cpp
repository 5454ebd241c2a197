#include "PlainPinkNoise.h"

#include "noise/NoiseGenerator.h"
#include "noise/RandomSource.h"
#include "noise/RealFft.h"
#include "noise/SpectralShaping.h"
#include "noise/WorkerPool.h"
#include "render/PinkNoiseFile.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <sys/resource.h>
#include <vector>

using namespace velorin;

// Speed is judged by ratios within one run, not by absolute times: compare
// BM_RealFftForwardInverse with BM_FftwForwardInverse and BM_PlainRealFft,
// and BM_BlockSynthesis with BM_PlainBlockSynthesis (bench/ratios.sh prints
// them).

namespace {

std::vector<double> randomBlock()
{
    std::vector<double> data(blockLength + 2);
    std::mt19937 gen(1);
    std::uniform_real_distribution<double> dist(-1, 1);
    for (double& v : data)
        v = dist(gen);
    return data;
}

void BM_NextRandom(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(nextRandom());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NextRandom);

void BM_WhiteNoise(benchmark::State& state)
{
    std::vector<double> data(blockLength);
    for (auto _ : state) {
        fillWhiteNoise(data.data(), blockLength);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetItemsProcessed(state.iterations() * blockLength * drawsPerWhiteSample);
}
BENCHMARK(BM_WhiteNoise)->Unit(benchmark::kMillisecond);

using Transform = int (*)(double*, int, double*, int);

// Forward and inverse on the calling thread, the pair that one block needs.
template <Transform transform>
void forwardInverse(benchmark::State& state)
{
    std::vector<double> data = randomBlock();
    std::vector<double> table(blockLength / 4 + 1);
    for (auto _ : state) {
        transform(data.data(), blockOrder, table.data(), 0);
        transform(data.data(), blockOrder, table.data(), 1);
        benchmark::DoNotOptimize(data.data());
    }
}

void BM_RealFftForwardInverse(benchmark::State& state) { forwardInverse<realFft>(state); }
BENCHMARK(BM_RealFftForwardInverse)->Unit(benchmark::kMillisecond);

void BM_PlainRealFftForwardInverse(benchmark::State& state) { forwardInverse<plain::realFft>(state); }
BENCHMARK(BM_PlainRealFftForwardInverse)->Unit(benchmark::kMillisecond);

// The pair as every period but the classic one runs it: the sine table made
// once for all its transforms, as FFTW's plan holds its twiddles; one thread.
void BM_PeriodTransformForwardInverse(benchmark::State& state)
{
    std::vector<double> data = randomBlock();
    WorkerPool callingThreadOnly(1);
    const BlockBuffer<double> table = sineTable(blockOrder, callingThreadOnly);
    for (auto _ : state) {
        forwardRealTransform(data.data(), blockOrder, table.data(), callingThreadOnly);
        inverseRealTransform(data.data(), blockOrder, table.data(), callingThreadOnly);
        benchmark::DoNotOptimize(data.data());
    }
}
BENCHMARK(BM_PeriodTransformForwardInverse)->Unit(benchmark::kMillisecond);

struct FftwPlanDeleter {
    void operator()(fftw_plan_s* p) const { fftw_destroy_plan(p); }
};
using FftwPlan = std::unique_ptr<fftw_plan_s, FftwPlanDeleter>;
struct FftwFree {
    void operator()(void* p) const { fftw_free(p); }
};

// FFTW's real-to-complex and complex-to-real transforms of 2^order points,
// single-threaded, with plans it measured for this machine; the measuring
// stops after a minute, which large sizes would otherwise spend many times
// over.
void fftwForwardInverse(benchmark::State& state, int order)
{
    fftw_set_timelimit(60.0);
    const int length = 1 << order;
    const std::unique_ptr<double, FftwFree> real(fftw_alloc_real(length));
    const std::unique_ptr<fftw_complex, FftwFree> spectrum(fftw_alloc_complex(length / 2 + 1));
    const FftwPlan forward(fftw_plan_dft_r2c_1d(length, real.get(), spectrum.get(), FFTW_MEASURE));
    const FftwPlan inverse(fftw_plan_dft_c2r_1d(length, spectrum.get(), real.get(), FFTW_MEASURE));
    std::mt19937 gen(1);
    std::uniform_real_distribution<double> dist(-1, 1);
    for (int i = 0; i < length; ++i)
        real.get()[i] = dist(gen);
    for (auto _ : state) {
        fftw_execute(forward.get());
        fftw_execute(inverse.get());
        benchmark::DoNotOptimize(real.get());
    }
}

void BM_FftwForwardInverse(benchmark::State& state) { fftwForwardInverse(state, blockOrder); }
BENCHMARK(BM_FftwForwardInverse)->Unit(benchmark::kMillisecond);

constexpr int longPeriodOrder = 24;

void BM_FftwLongPeriodForwardInverse(benchmark::State& state) { fftwForwardInverse(state, longPeriodOrder); }
BENCHMARK(BM_FftwLongPeriodForwardInverse)->Unit(benchmark::kMillisecond)->Iterations(3);

// A whole 2^24-sample period from settings on one thread: white noise, both
// transforms, shaping, level and quantisation.
void BM_LongPeriodSynthesis(benchmark::State& state)
{
    NoiseSettings settings;
    settings.periodOrder = longPeriodOrder;
    RandomState random = seededRandomState(settings);
    for (auto _ : state)
        benchmark::DoNotOptimize(synthesisePeriod(settings, random, 1));
}
BENCHMARK(BM_LongPeriodSynthesis)->Unit(benchmark::kMillisecond)->Iterations(3);

// Each iteration makes the block that a generation writes; the random
// source moves on as it would from one file to the next.
template <std::vector<std::int16_t> (*synthesis)()>
void blockSynthesis(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(synthesis());
}

void BM_BlockSynthesis(benchmark::State& state) { blockSynthesis<makeNoiseBlock>(state); }
BENCHMARK(BM_BlockSynthesis)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainBlockSynthesis(benchmark::State& state) { blockSynthesis<plain::makeNoiseBlock>(state); }
BENCHMARK(BM_PlainBlockSynthesis)->Unit(benchmark::kMillisecond)->UseRealTime();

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
BENCHMARK(BM_WriteTenMinutes)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
