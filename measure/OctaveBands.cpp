/*
 * Lays out fractional-octave bands on a logarithmic grid around 1 kHz. It turns the range's limits
 * into band indices, then walks the indices upwards and keeps the bands that overlap the range.
 * bandsPerOctave must be at least 1 and both limits above 0 Hz.
 */
#include "measure/OctaveBands.h"

#include <cmath>

namespace velorin {

std::vector<OctaveBand> octaveBands(int bandsPerOctave, OctaveBase base, double lowHz, double highHz)
{
    const double ratio = base == OctaveBase::ten ? std::pow(10.0, 0.3) : 2.0;
    const double b = bandsPerOctave;
    // Shifts even divisions by half a band, so that 1 kHz falls on an edge.
    const double offset = base == OctaveBase::ten && bandsPerOctave % 2 == 0 ? 0.5 : 0.0;
    const double lowEdge = std::pow(ratio, -0.5 / b), highEdge = std::pow(ratio, 0.5 / b);
    const auto indexOf = [&](double hz) { return b * std::log(hz / 1000.0) / std::log(ratio) - offset; };
    std::vector<OctaveBand> bands;
    // One index extra at either end guards against rounding; the overlap test drops any surplus.
    const int highest = static_cast<int>(std::ceil(indexOf(highHz))) + 1;
    for (int x = static_cast<int>(std::floor(indexOf(lowHz))) - 1; x <= highest; ++x) {
        const double centre = 1000.0 * std::pow(ratio, (x + offset) / b);
        const OctaveBand band{centre, centre * lowEdge, centre * highEdge};
        if (band.highHz > lowHz && band.lowHz < highHz)
            bands.push_back(band);
    }
    return bands;
}

} // namespace velorin
