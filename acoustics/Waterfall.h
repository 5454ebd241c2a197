// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <vector>

namespace velorin {

// The cumulative spectral decay of an impulse response, its waterfall:
// the spectrum of what is left of the response from each of a row of
// moments after its onset on, to one end for all, so that each slice
// holds less of the decay than the one before and a resonance shows as a
// ridge that outlasts its neighbours.

struct WaterfallSlice {
    // From the onset.
    double startSeconds = 0.0;
    // At the frequencies of the waterfall, re the first slice's loudest.
    std::vector<double> levelsDb;
};

struct Waterfall {
    // Sixth-octave centres from 20 Hz to 20 kHz or below half the rate.
    std::vector<double> frequenciesHz;
    std::vector<WaterfallSlice> slices;
    // Where every slice ends, from the onset.
    double endSeconds = 0.0;
};

// `spanSeconds`: the time the slices' starts cover, from the onset on;
// the slices run on as long again, so that the last one still resolves a
// few periods of the lowest frequencies it shows. The response is taken
// round its end, as roomAcoustics takes it.
Waterfall cumulativeSpectralDecay(const std::vector<double>& impulse, int sampleRate, double onsetSeconds,
                                  double spanSeconds, int sliceCount = 30);

} // namespace velorin
