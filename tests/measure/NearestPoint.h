#pragma once

#include "measure/LiveAnalyser.h"

#include <cmath>
#include <cstddef>

// The live spectrum's point nearest to a frequency, on the log axis.
inline std::size_t nearestPoint(const velorin::LiveSpectrum& spectrum, double hz)
{
    std::size_t best = 0;
    for (std::size_t p = 0; p < spectrum.frequencyHz.size(); ++p)
        if (std::abs(std::log(spectrum.frequencyHz[p] / hz)) < std::abs(std::log(spectrum.frequencyHz[best] / hz)))
            best = p;
    return best;
}
