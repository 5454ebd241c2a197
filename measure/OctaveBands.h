#pragma once

#include <vector>

namespace velorin {

// Where fractional-octave bands lie: the live analyser's bands and the
// transfer function's smoothing take their centres and edges from here.

enum class OctaveBase {
    // IEC 61260-1's: the octave is 10^0.3, centres lie at G^(x/b) kHz for
    // odd b and G^((2x+1)/(2b)) kHz for even b, so that the bands of a
    // third octave sit on the nominal 20, 25, 31.5 … Hz.
    ten,
    // Exact octaves centred on 1 kHz · 2^(x/b) for every b, so that 1 kHz
    // is a point whatever the smoothing.
    two,
};

struct OctaveBand {
    double centreHz;
    // Half a band either side of the centre.
    double lowHz;
    double highHz;
};

// The bands of 1/bandsPerOctave octave that reach into lowHz … highHz,
// lowest first.
std::vector<OctaveBand> octaveBands(int bandsPerOctave, OctaveBase base, double lowHz, double highHz);

} // namespace velorin
