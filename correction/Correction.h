// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "correction/ParametricFilter.h"
#include "correction/Response.h"
#include "measure/FrequencyTable.h"

#include <optional>
#include <string>
#include <vector>

namespace velorin {

// The correction room: from one measured response or several, the
// parametric filters that bring it closest to a target, and the forms
// equalisers load them in (Equalizer APO's text, biquad coefficients, a
// minimum-phase FIR). It knows no sound device and no Qt. Most callers
// read the responses (readResponseFile), average them
// (averageOnLogAxis), and call fitCorrection(averaged, request).
//
// The fit works on a logarithmic frequency axis, as hearing does: filters
// are placed one at a time where the response strays furthest from the
// target, each time all of them tuned together (Levenberg-Marquardt on
// their frequencies, gains and Qs). The target's level is free, since a
// measurement's own level says nothing about the system's colour. A dip
// left unfilled costs half what a peak left standing does: a peak is
// taken out by a cut that costs nothing, while a dip (often where sound
// cancels at the microphone) would need a boost that spends headroom and
// fills it only there. For the same reason a shelf that would lift one
// end is given as the shelf that cuts the other.

struct CorrectionRequest {
    // Points of a house curve in dB; none for a flat target.
    std::vector<FrequencyPoint> target;
    // The band corrected: a room below a few hundred hertz, a speaker
    // higher.
    double lowHz = 20.0;
    double highHz = 20000.0;
    // At most that many filters; fewer when another buys nothing.
    int filters = 10;
    // No filter, and no frequency of them all together, lifts more.
    double maxBoostDb = 6.0;
    // The rate the filters run at, which shapes them near half of it.
    double sampleRate = 48000.0;
};

struct Deviation {
    double rmsDb = 0.0;
    double largestDb = 0.0;
};

struct Correction {
    // In order of frequency, their figures rounded as the exports write
    // them, so that what is predicted is what an equaliser loaded with
    // them does.
    std::vector<ParametricFilter> filters;
    // What keeps the filters from clipping: minus their largest gain at
    // any frequency, 0 when they only cut.
    double preampDb = 0.0;
    double sampleRate = 48000.0;
    // The band fitted: the request's within the response.
    double lowHz = 0.0, highHz = 0.0;
    // On the response's axis: what was measured, the target at the level
    // that fits the measurement best, and the measurement with the filters
    // and the preamp.
    std::vector<double> frequencyHz, measuredDb, targetDb, predictedDb;
    // From the target (at the level that fits best) within the band,
    // without and with the filters.
    Deviation before, after;
};

struct CorrectionOrProblem {
    std::optional<Correction> correction;
    std::string problem;
};

// Refused when the band holds fewer than 8 of the response's points.
CorrectionOrProblem fitCorrection(const AveragedResponse& response, const CorrectionRequest& request);

// Why a response cannot be fitted over the band: the band lies outside it,
// or holds fewer than 8 of its points; empty when it can.
std::string bandProblem(const Response& response, double lowHz, double highHz);

// The response turned over within the band, about its level there, as a
// shape that makes a sound played through the system measure as it was
// made: its level less it, lifting by at most `maxBoostDb`; held beyond
// the band.
std::vector<FrequencyPoint> inverseWithin(const AveragedResponse& response, double lowHz, double highHz,
                                          double maxBoostDb);

// The filters' gain in dB at each frequency.
std::vector<double> filtersMagnitudeDb(const std::vector<ParametricFilter>& filters,
                                       const std::vector<double>& frequenciesHz, double sampleRate);

} // namespace velorin
