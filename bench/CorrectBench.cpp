// SPDX-License-Identifier: GPL-3.0-or-later
// What `correct` costs with 10 filters: a room's response of 2^15 points
// (as measure gives without smoothing) read from FRD text, put on the
// 1/48-octave axis, and fitted from 20 Hz to 20 kHz; the median of rounds.

#include "correction/Correction.h"
#include "measure/Export.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>

using namespace velorin;

namespace {

// Modes and a slope, as a room and a speaker give, with a little ripple.
std::string roomFrd(int rate)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> octave(std::log2(30.0), std::log2(12000.0)), gain(-8.0, 8.0), q(1.0, 12.0);
    std::normal_distribution<double> ripple(0.0, 0.3);
    std::vector<ParametricFilter> room{{FilterType::lowShelf, 80.0, 5.0, 0.7}, {FilterType::highShelf, 8000.0, -3.0, 0.7}};
    for (int m = 0; m < 14; ++m)
        room.push_back({FilterType::peaking, std::exp2(octave(random)), gain(random), q(random)});
    std::vector<ResponsePoint> points;
    std::vector<double> frequencies;
    for (int k = 1; k < 1 << 15; ++k)
        frequencies.push_back(k * double(rate) / (1 << 16));
    const std::vector<double> gains = filtersMagnitudeDb(room, frequencies, rate);
    for (std::size_t i = 0; i < frequencies.size(); ++i)
        points.push_back({frequencies[i], gains[i] + ripple(random), 0.0, 150.0});
    return responseFrd(points);
}

} // namespace

int main()
{
    constexpr int rate = 48000, rounds = 5;
    const std::string text = roomFrd(rate);
    std::vector<double> seconds;
    Correction last;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        const ResponsesRead read = parseResponses(text, "room.frd");
        const AveragedOrProblem averaged = averageOnLogAxis(read.responses, 48);
        CorrectionRequest request;
        request.sampleRate = rate;
        const CorrectionOrProblem fitted = fitCorrection(*averaged.response, request);
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!fitted.correction)
            return 1;
        last = *fitted.correction;
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("%-44s %7.0f ms (target below 2000 ms)\n", "Correction, 10 filters, 2^15-point response", seconds[rounds / 2] * 1000.0);
    std::printf("%-44s %zu filters, %.2f dB RMS before, %.2f dB after, preamp %.1f dB\n", "", last.filters.size(),
                last.before.rmsDb, last.after.rmsDb, last.preampDb);
    return 0;
}
