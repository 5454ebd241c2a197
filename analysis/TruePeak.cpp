#include "analysis/TruePeak.h"

#include <algorithm>
#include <array>
#include <cmath>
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

double largestMagnitude(const double* values, std::size_t count)
{
    double largest = 0.0;
    for (std::size_t i = 0; i < count; ++i)
        largest = std::max(largest, std::abs(values[i]));
    return largest;
}

} // namespace

double truePeak(const double* samples, std::int64_t count, int stride, int lead)
{
    // One channel's samples in a row, the truePeakHistory - 1 before each
    // stretch first, silence before the lead.
    constexpr std::size_t before = truePeakHistory - 1;
    std::vector<double> row(before + static_cast<std::size_t>(stretchFrames), 0.0);
    // A short last stretch leaves the stretch before's outputs at its end,
    // which were counted already and so change no peak.
    std::vector<double> filtered(static_cast<std::size_t>(phases * stretchFrames), 0.0);
    const int known = std::min<int>(lead, static_cast<int>(before));
    for (int i = 0; i < known; ++i)
        row[before - static_cast<std::size_t>(known) + static_cast<std::size_t>(i)] = samples[(i - known) * stride];

    double peak = 0.0;
    for (std::int64_t first = 0; first < count; first += stretchFrames) {
        const auto length = static_cast<std::size_t>(std::min(stretchFrames, count - first));
        for (std::size_t n = 0; n < length; ++n)
            row[before + n] = samples[(first + static_cast<std::int64_t>(n)) * stride];
        peak = std::max(peak, largestMagnitude(row.data() + before, length));
        // Each output's twelve products summed in registers, tap after tap
        // in order, all four phases in one pass over the stretch.
        for (std::size_t n = 0; n < length; ++n) {
            double sums[phases] = {};
            for (std::size_t k = 0; k < truePeakHistory; ++k)
                for (int p = 0; p < phases; ++p)
                    sums[p] += phaseTaps[static_cast<std::size_t>(p)][k] * row[n + k];
            for (int p = 0; p < phases; ++p)
                filtered[static_cast<std::size_t>(p) * stretchFrames + n] = sums[p];
        }
        peak = std::max(peak, largestMagnitude(filtered.data(), filtered.size()));
        std::copy(row.begin() + static_cast<std::ptrdiff_t>(length), row.begin() + static_cast<std::ptrdiff_t>(length + before),
                  row.begin());
    }
    return peak;
}

} // namespace velorin
