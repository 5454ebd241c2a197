// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "correction/Correction.h"

#include <string>
#include <vector>

namespace velorin {

// A correction in the forms equalisers load: Equalizer APO's text (which
// PipeWire's parametric equaliser and others read too), biquad
// coefficients for DSP boards, and an FIR for convolvers; and the report
// as JSON. Files are written with measure/Export's saveText and
// saveFloatWave, through the safe output.

// "Preamp: -1.5 dB", then "Filter 1: ON PK Fc 63.0 Hz Gain -6.2 dB Q 4.32"
// one line a filter, shelves as LSC and HSC (a shelf given by its Q).
std::string apoText(const Correction& correction);

// The filters' coefficients at each rate, a header comment saying the sign
// of a1 and a2: negated from the textbook's, as DSP boards (miniDSP's
// among them) take them, so that
// y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] + a1 y[n-1] + a2 y[n-2].
// The preamp is a gain of its own, not in the biquads.
std::string biquadText(const Correction& correction, const std::vector<int>& rates);

// The rates of the biquads' file: the correction's own, then 44.1, 48 and
// 96 kHz, none twice.
std::vector<int> biquadRates(double ownRate);

// The filters and the preamp as one impulse response at the correction's
// rate: the cascade's own, which is minimum-phase since each of its
// filters is, cut where what is left of it lies 150 dB below its energy.
std::vector<double> minimumPhaseFir(const Correction& correction);

// filters, preamp_db, predicted, the deviations before and after.
std::string correctionJson(const Correction& correction, const std::vector<std::string>& responses);

} // namespace velorin
