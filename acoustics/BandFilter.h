// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <complex>
#include <vector>

namespace velorin {

// The band-pass filters of the room's figures: Butterworth of order three
// per edge (six poles, three biquads), designed on the analogue prototype
// and taken to the sample rate by the bilinear transform with both edges
// prewarped, so that the digital filter is -3 dB exactly at the band's
// edges and 0 dB at its geometric centre, as octave-band analysers of
// IEC 61260-1's class 1 are built.

struct BiquadSection {
    // b1 is 0 and b2 is -b0 in every section: each holds one of the zeros
    // at 0 Hz and one at half the rate.
    double gain = 1.0;
    double a1 = 0.0;
    double a2 = 0.0;
};

class BandPassFilter {
public:
    // lowHz < highHz < half the rate.
    BandPassFilter(double lowHz, double highHz, int sampleRate);

    std::vector<double> filtered(const std::vector<double>& samples) const;
    std::complex<double> response(double hz) const;

private:
    std::array<BiquadSection, 3> sections_;
    int sampleRate_;
};

} // namespace velorin
