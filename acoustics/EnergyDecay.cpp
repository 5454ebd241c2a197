// SPDX-License-Identifier: GPL-3.0-or-later
#include "acoustics/EnergyDecay.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>

namespace velorin {

namespace {

// Lundeby's choices: the floor is read from the last tenth at least, the
// first slope runs down to 10 dB above the floor, the late slope over the
// 20 dB above that, with five stretches in every 10 dB of decay; five
// rounds are enough for the crosspoint to settle.
constexpr double leastNoiseShare = 0.1;
constexpr double aboveNoiseDb = 10.0;
constexpr double lateRangeDb = 20.0;
constexpr double stretchesPer10Db = 5.0;
constexpr int rounds = 5;
// A floor of exact zeros (a response made by a program) stands for one
// this far below the decay, so that the logarithms stay finite.
constexpr double deepestFloorDb = -200.0;

double decibels(double energy) { return 10.0 * std::log10(energy); }

double meanEnergy(const std::vector<double>& energy, std::int64_t from, std::int64_t to)
{
    from = std::clamp<std::int64_t>(from, 0, static_cast<std::int64_t>(energy.size()) - 1);
    to = std::clamp<std::int64_t>(to, from + 1, static_cast<std::int64_t>(energy.size()));
    return std::accumulate(energy.begin() + from, energy.begin() + to, 0.0) / double(to - from);
}

// The energy's mean level over consecutive stretches of `length` samples.
struct Stretches {
    std::vector<double> levelsDb;
    std::int64_t length;

    double seconds(std::size_t i, int rate) const { return (double(i) + 0.5) * double(length) / rate; }
};

Stretches stretchesOf(const std::vector<double>& energy, std::int64_t length, double floorEnergy)
{
    Stretches s{{}, length};
    for (std::int64_t from = 0; from + length <= static_cast<std::int64_t>(energy.size()); from += length)
        s.levelsDb.push_back(decibels(std::max(meanEnergy(energy, from, from + length), floorEnergy)));
    return s;
}

// The line through the stretches from the first at or below `topDb` after
// the loudest to the last above `bottomDb`; none with fewer than three.
std::optional<Line> lineThrough(const Stretches& s, int rate, double topDb, double bottomDb)
{
    const auto loudest = std::max_element(s.levelsDb.begin(), s.levelsDb.end()) - s.levelsDb.begin();
    std::size_t first = static_cast<std::size_t>(loudest);
    while (first < s.levelsDb.size() && s.levelsDb[first] > topDb)
        ++first;
    std::size_t end = first;
    while (end < s.levelsDb.size() && s.levelsDb[end] > bottomDb)
        ++end;
    if (end - first < 3)
        return std::nullopt;
    double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    for (std::size_t i = first; i < end; ++i) {
        const double x = s.seconds(i, rate), y = s.levelsDb[i];
        sx += x, sy += y, sxx += x * x, sxy += x * y;
    }
    const double n = double(end - first);
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    return Line{(sy - slope * sx) / n, slope};
}

double crossing(const Line& line, double levelDb) { return (levelDb - line.intercept) / line.slopePerSecond; }

} // namespace

Line fittedLine(const std::vector<double>& levels, std::int64_t first, std::int64_t last, double rate)
{
    // About the middle, so that the sums of long stretches lose nothing.
    const double n = double(last - first + 1), middle = 0.5 * double(first + last);
    double sy = 0.0, sxx = 0.0, sxy = 0.0;
    for (std::int64_t i = first; i <= last; ++i) {
        const double x = (double(i) - middle) / rate, y = levels[static_cast<std::size_t>(i)];
        sy += y, sxx += x * x, sxy += x * y;
    }
    const double slope = sxy / sxx;
    return {sy / n - slope * middle / rate, slope};
}

EnergyDecay energyDecay(const std::vector<double>& energy, int sampleRate, double firstStretchSeconds)
{
    EnergyDecay decay;
    decay.sampleRate = sampleRate;
    const auto samples = static_cast<std::int64_t>(energy.size());
    const auto firstLength = std::max<std::int64_t>(1, std::llround(firstStretchSeconds * sampleRate));
    if (samples < 10 * firstLength) {
        decay.problem = "the response is too short to tell its decay from its floor";
        return decay;
    }
    const double peak = *std::max_element(energy.begin(), energy.end());
    const double floorEnergy = peak * std::pow(10.0, deepestFloorDb / 10.0);
    double noise = std::max(meanEnergy(energy, samples - std::llround(leastNoiseShare * samples), samples), floorEnergy);
    const Stretches first = stretchesOf(energy, firstLength, floorEnergy);
    std::optional<Line> line = lineThrough(first, sampleRate, std::numeric_limits<double>::infinity(), decibels(noise) + aboveNoiseDb);
    if (!line || !(line->slopePerSecond < 0.0)) {
        decay.problem = "the response does not decay above its noise floor for longer than " +
                        std::to_string(std::llround(3000.0 * firstStretchSeconds)) + " ms";
        return decay;
    }
    double crosspoint = crossing(*line, decibels(noise));
    const double totalSeconds = double(samples) / sampleRate;
    for (int round = 0; round < rounds; ++round) {
        const double secondsPer10Db = 10.0 / -line->slopePerSecond;
        const auto length = std::max<std::int64_t>(1, std::llround(secondsPer10Db / stretchesPer10Db * sampleRate));
        const Stretches late = stretchesOf(energy, length, floorEnergy);
        const double noiseFrom = std::min(crosspoint + secondsPer10Db, (1.0 - leastNoiseShare) * totalSeconds);
        noise = std::max(meanEnergy(energy, std::llround(noiseFrom * sampleRate), samples), floorEnergy);
        const double noiseDb = decibels(noise);
        const std::optional<Line> lateLine =
            lineThrough(late, sampleRate, noiseDb + aboveNoiseDb + lateRangeDb, noiseDb + aboveNoiseDb);
        if (!lateLine || !(lateLine->slopePerSecond < 0.0))
            break;
        line = lateLine;
        const double moved = crossing(*line, noiseDb) - crosspoint;
        crosspoint += moved;
        if (std::abs(moved) < double(length) / sampleRate)
            break;
    }
    decay.crosspoint = std::clamp<std::int64_t>(std::llround(crosspoint * sampleRate), 1, samples);
    const double atCrosspoint = std::pow(10.0, (line->intercept + line->slopePerSecond * double(decay.crosspoint) / sampleRate) / 10.0);
    // The line's energy from the crosspoint on: a sample's energy there
    // over the fraction it loses each sample.
    decay.tailEnergy = atCrosspoint * sampleRate / (-line->slopePerSecond * std::log(10.0) / 10.0);
    decay.noiseFloorDb = decibels(noise) - *std::max_element(first.levelsDb.begin(), first.levelsDb.end());
    decay.levelsDb.resize(static_cast<std::size_t>(decay.crosspoint));
    double remaining = decay.tailEnergy;
    for (std::int64_t i = decay.crosspoint - 1; i >= 0; --i) {
        remaining += energy[static_cast<std::size_t>(i)];
        decay.levelsDb[static_cast<std::size_t>(i)] = remaining;
    }
    const double whole = remaining;
    for (double& level : decay.levelsDb)
        level = decibels(level / whole);
    decay.rangeDb = -decibels(decay.tailEnergy / whole);
    return decay;
}

} // namespace velorin
