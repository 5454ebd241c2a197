#include "analysis/TruePeak.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace velorin {

namespace {

constexpr int phases = 4;
// Samples filtered at a time, so that the loops over them vectorise.
constexpr std::int64_t stretchFrames = 512;

// The 48-tap filter as four phases of 12; the order of the taps within a
// phase only swaps phases, since each phase is another's reverse.
constexpr std::array<std::array<double, truePeakHistory>, phases> phaseTaps{{
    {0.0017089843750, 0.0109863281250, -0.0196533203125, 0.0332031250000, -0.0594482421875, 0.1373291015625,
     0.9721679687500, -0.1022949218750, 0.0476074218750, -0.0266113281250, 0.0148925781250, -0.0083007812500},
    {-0.0291748046875, 0.0292968750000, -0.0517578125000, 0.0891113281250, -0.1665039062500, 0.4650878906250,
     0.7797851562500, -0.2003173828125, 0.1015625000000, -0.0582275390625, 0.0330810546875, -0.0189208984375},
    {-0.0189208984375, 0.0330810546875, -0.0582275390625, 0.1015625000000, -0.2003173828125, 0.7797851562500,
     0.4650878906250, -0.1665039062500, 0.0891113281250, -0.0517578125000, 0.0292968750000, -0.0291748046875},
    {-0.0083007812500, 0.0148925781250, -0.0266113281250, 0.0476074218750, -0.1022949218750, 0.9721679687500,
     0.1373291015625, -0.0594482421875, 0.0332031250000, -0.0196533203125, 0.0109863281250, 0.0017089843750},
}};

constexpr std::array<std::array<float, truePeakHistory>, phases> floatTaps = [] {
    std::array<std::array<float, truePeakHistory>, phases> taps{};
    for (std::size_t p = 0; p < phases; ++p)
        for (std::size_t k = 0; k < truePeakHistory; ++k)
            taps[p][k] = static_cast<float>(phaseTaps[p][k]);
    return taps;
}();

// Eight outputs at a time in single precision, far finer than BS.1770's
// own tolerance: the sum of the taps' rounding errors is below 1e-6 dB.
using Lanes = float __attribute__((vector_size(32)));
constexpr int lanes = 8;


double largestMagnitude(const double* values, std::int64_t count, int stride)
{
    double largest = 0.0;
    for (std::int64_t i = 0; i < count; ++i)
        largest = std::max(largest, std::abs(values[i * stride]));
    return largest;
}

// The largest magnitude of the filtered outputs for the samples row[before]
// to row[before + length - 1], each output taking its twelve samples.
VELORIN_WIDE_WHERE_POSSIBLE float largestFiltered(const std::vector<float>& row, std::size_t length)
{
    Lanes largest = {};
    float tail = 0.0f;
    for (std::size_t n = 0; n < length; n += lanes) {
        Lanes sums[phases] = {};
        for (std::size_t k = 0; k < truePeakHistory; ++k) {
            Lanes x;
            std::memcpy(&x, row.data() + n + k, sizeof x);
            for (int p = 0; p < phases; ++p)
                sums[p] += floatTaps[static_cast<std::size_t>(p)][k] * x;
        }
        for (int p = 0; p < phases; ++p) {
            const Lanes magnitude = sums[p] < 0 ? -sums[p] : sums[p];
            if (n + lanes <= length)
                largest = magnitude > largest ? magnitude : largest;
            else
                for (std::size_t lane = 0; n + lane < length; ++lane)
                    tail = std::max(tail, magnitude[lane]);
        }
    }
    for (int lane = 0; lane < lanes; ++lane)
        tail = std::max(tail, largest[lane]);
    return tail;
}

} // namespace

double truePeak(const double* samples, std::int64_t count, int stride, int lead)
{
    return std::max(largestMagnitude(samples, count, stride), oversampledPeak(samples, count, stride, lead));
}

double oversampledPeak(const double* samples, std::int64_t count, int stride, int lead)
{
    // One channel's samples in a row, the truePeakHistory - 1 before each
    // stretch first, silence before the lead, room for a last short group.
    constexpr std::size_t before = truePeakHistory - 1;
    std::vector<float> row(before + static_cast<std::size_t>(stretchFrames) + lanes, 0.0f);
    const int known = std::min<int>(lead, static_cast<int>(before));
    for (int i = 0; i < known; ++i)
        row[before - static_cast<std::size_t>(known) + static_cast<std::size_t>(i)] =
            static_cast<float>(samples[(i - known) * stride]);

    double peak = 0.0;
    for (std::int64_t first = 0; first < count; first += stretchFrames) {
        const auto length = static_cast<std::size_t>(std::min(stretchFrames, count - first));
        for (std::size_t n = 0; n < length; ++n)
            row[before + n] = static_cast<float>(samples[(first + static_cast<std::int64_t>(n)) * stride]);
        peak = std::max(peak, static_cast<double>(largestFiltered(row, length)));
        std::copy(row.begin() + static_cast<std::ptrdiff_t>(length), row.begin() + static_cast<std::ptrdiff_t>(length + before),
                  row.begin());
    }
    return peak;
}

} // namespace velorin
