// SPDX-License-Identifier: GPL-3.0-or-later
#include "acoustics/Waterfall.h"

#include "measure/TransferFunction.h"
#include "noise/RealFft.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velorin {

namespace {

constexpr int smoothingBandsPerOctave = 6;
constexpr double lowestHz = 20.0, highestHz = 20000.0;
// A slice starts with a half Hann window this long, so that the cut makes
// no click of its own, and every slice ends with one over the last tenth.
constexpr double riseSeconds = 0.0005;
constexpr double fallShare = 0.1;

// Rises smoothly from 0 at `along` 0 through 0.5 at one half to 1 at 1; the clamp holds it at 0 or
// 1 outside, so one call serves both as fade and as flat middle.
double halfHann(double along) { return 0.5 - 0.5 * std::cos(std::numbers::pi * std::clamp(along, 0.0, 1.0)); }

} // namespace

Waterfall cumulativeSpectralDecay(const std::vector<double>& impulse, int sampleRate, double onsetSeconds,
                                  double spanSeconds, int sliceCount)
{
    Waterfall waterfall;
    const auto onset = static_cast<std::int64_t>(std::llround(onsetSeconds * sampleRate));
    // Round the response's end, as the figures take it.
    const auto size = static_cast<std::int64_t>(impulse.size());
    // Twice the span, so that the last slice still has more than a span of signal after its start,
    // but at most one turn of the response, so that no sample is read twice.
    const auto end = onset + std::min<std::int64_t>(size, std::llround(2.0 * spanSeconds * sampleRate));
    waterfall.endSeconds = double(end - onset) / sampleRate;
    // The smallest power of two that holds the window, at least 16: 0.3 s at 48 kHz gives 28800
    // samples, so order 15 and 32768 points.
    int order = 4;
    while ((std::int64_t{1} << order) < end - onset)
        ++order;
    const std::int64_t points = std::int64_t{1} << order;
    const double binHz = double(sampleRate) / double(points);
    const std::vector<Band> bands = fractionalOctaveBands(points / 2, binHz, smoothingBandsPerOctave);
    std::vector<double> data(static_cast<std::size_t>(points + 2)), table(static_cast<std::size_t>(points / 4 + 1));
    const double rise = riseSeconds * sampleRate, fall = fallShare * double(end - onset);
    double loudest = 0.0;
    for (int k = 0; k < sliceCount; ++k) {
        const std::int64_t start = onset + std::llround(spanSeconds * sampleRate * k / sliceCount);
        // The transform leaves its bins in the same buffer, so the last slice's must be cleared;
        // the samples before `start` and the padding stay 0.
        std::fill(data.begin(), data.end(), 0.0);
        for (std::int64_t i = start; i < end; ++i)
            data[static_cast<std::size_t>(i - onset)] = impulse[static_cast<std::size_t>(i % size)] *
                                                        halfHann(double(i - start) / rise) *
                                                        halfHann(double(end - i) / fall);
        realFft(data.data(), order, table.data(), 0);
        WaterfallSlice slice{double(start - onset) / sampleRate, {}};
        for (const Band& band : bands) {
            if (band.centreHz < lowestHz || band.centreHz > highestHz)
                continue;
            double power = 0.0;
            for (std::int64_t b = band.firstBin; b < band.endBin; ++b)
                power += data[2 * b] * data[2 * b] + data[2 * b + 1] * data[2 * b + 1];
            // The mean, not the sum, so that a band does not read louder for spanning more bins.
            power /= double(band.endBin - band.firstBin);
            // The bands skipped are the same in every slice, so the frequencies gathered once
            // match each slice's levels by index. Only the first slice sets the 0 dB reference.
            if (k == 0) {
                waterfall.frequenciesHz.push_back(band.centreHz);
                loudest = std::max(loudest, power);
            }
            slice.levelsDb.push_back(power);
        }
        waterfall.slices.push_back(std::move(slice));
    }
    // The slices hold plain power until here; the limit of 1e-30 keeps an empty slice at -300 dB
    // instead of minus infinity.
    for (WaterfallSlice& slice : waterfall.slices)
        for (double& level : slice.levelsDb)
            level = 10.0 * std::log10(std::max(level / loudest, 1e-30));
    return waterfall;
}

} // namespace velorin
