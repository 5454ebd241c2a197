// SPDX-License-Identifier: GPL-3.0-or-later
// What the room's figures cost once the impulse response is read: a 10 s
// response at 48 kHz, a noise decay of T60 1.2 s over a floor 60 dB down,
// in octaves and in third octaves, and its waterfall. The goal for
// `velorin-cli acoustics` of such a file is 0.5 s on two CPUs
// (taskset -c 0,1 build/bench/acoustics_bench).

#include "acoustics/RoomAcoustics.h"
#include "acoustics/Waterfall.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

using namespace velorin;

namespace {

constexpr int rate = 48000;

const std::vector<double>& tenSecondResponse()
{
    static const std::vector<double> samples = [] {
        std::mt19937 random(4);
        std::normal_distribution<double> normal(0.0, 0.5);
        std::vector<double> out(10 * rate);
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = normal(random) * (std::exp(-3.0 * std::log(10.0) * double(i) / rate / 1.2) + 1e-3);
        return out;
    }();
    return samples;
}

void BM_RoomAcoustics(benchmark::State& state)
{
    const std::vector<double>& impulse = tenSecondResponse();
    for (auto _ : state) {
        const AcousticsOrProblem room = roomAcoustics(impulse, rate, {static_cast<int>(state.range(0))});
        benchmark::DoNotOptimize(room.acoustics->broadband.t30Seconds.value);
    }
}
BENCHMARK(BM_RoomAcoustics)->ArgName("bands_per_octave")->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Waterfall(benchmark::State& state)
{
    const std::vector<double>& impulse = tenSecondResponse();
    for (auto _ : state)
        benchmark::DoNotOptimize(cumulativeSpectralDecay(impulse, rate, 0.0, 0.6).slices.size());
}
BENCHMARK(BM_Waterfall)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
