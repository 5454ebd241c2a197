// What a transfer function costs once its recording is in: a 2^19 period
// over 8 periods (the period's offset found, the periods averaged and
// divided, the response smoothed to 1/3 octave, the impulse response made).

#include "measure/TransferFunction.h"

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

using namespace velorin;

int main()
{
    const int frames = 1 << 19, periods = 8, rate = 48000;
    std::mt19937 random(2);
    std::normal_distribution<double> normal(0.0, 0.1);
    std::vector<double> period(frames);
    for (double& value : period)
        value = normal(random);
    std::vector<double> recording;
    for (int r = 0; r <= periods; ++r)
        recording.insert(recording.end(), period.begin(), period.end());
    const TransferPlan plan(period, rate);
    const auto start = std::chrono::steady_clock::now();
    const TransferOrProblem result = plan.measure(recording, {periods, 3});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-44s %7.0f ms (target below 200 ms)\n", "Transfer function, 2^19 period, 8 periods", seconds * 1000.0);
    return result.measurement ? 0 : 1;
}
