// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace velorin {

// The room's acoustics from an impulse response: per octave band from
// 63 Hz to 8 kHz (or per third octave from 50 Hz to 10 kHz), and over the
// whole unfiltered response, the early decay time EDT, the reverberation
// times T20 and T30, the clarities C50 and C80 and the definition D50 as
// ISO 3382-2 defines them, from the decay curves of EnergyDecay.h; and the
// cumulative spectral decay. It knows no file, no device and no Qt: the
// caller reads the samples, most callers call
//
//     const AcousticsOrProblem room = roomAcoustics(impulse, sampleRate, {});
//
// and print or draw room.acoustics.
//
// A figure the response cannot give is no number but the reason: a decay
// that does not fall far enough before it meets the floor (10 dB below the bottom of
// the figure's range: EDT needs 20 dB, T20 35, T30 45), one too short for
// the band's filter to tell from its own ringing (Jacobsen's bound: the
// band's width times the time at least 16), or one that falls through more
// than half the range between two samples, as a cable's response does.
// C50, C80 and D50 are none where no decay time can be told.

struct RoomFigure {
    // NaN when there is none, and whyNone says why.
    double value = std::numeric_limits<double>::quiet_NaN();
    std::string whyNone;

    bool known() const { return whyNone.empty(); }
};

// What the plots draw of a band: levels every `stepSeconds` from the onset.
struct DecayTrace {
    double stepSeconds = 0.0;
    // The energy's mean level in each step, re the loudest step of the
    // whole response.
    std::vector<double> energyDb;
    // The backward integral, re its start, down to the crosspoint.
    std::vector<double> decayDb;
};

struct BandAcoustics {
    // The nominal centre (63, 125 … Hz) and the band's edges; all 0 for
    // the whole response.
    double centreHz = 0.0;
    double lowHz = 0.0;
    double highHz = 0.0;
    RoomFigure edtSeconds, t20Seconds, t30Seconds, c50Db, c80Db, d50;
    // Where the decay meets the floor, from the onset, and how far it falls
    // before.
    double crosspointSeconds = std::numeric_limits<double>::quiet_NaN();
    double decayRangeDb = std::numeric_limits<double>::quiet_NaN();
    // The floor's energy a sample re the band's loudest stretch; NaN
    // without a decay.
    double noiseFloorDb = std::numeric_limits<double>::quiet_NaN();
    DecayTrace trace;
};

struct RoomAcoustics {
    int sampleRate = 0;
    int bandsPerOctave = 1;
    // Where the response sets in: the first sample within 20 dB of the
    // loudest, as ISO 3382-1 takes it. The response is taken round its
    // end, as one period of a periodic measurement is: what comes before
    // the onset follows the end.
    double onsetSeconds = 0.0;
    double lengthSeconds = 0.0;
    std::vector<BandAcoustics> bands;
    BandAcoustics broadband;
};

struct AcousticsOptions {
    // 1 for octaves, 3 for third octaves.
    int bandsPerOctave = 1;
};

struct AcousticsOrProblem {
    std::optional<RoomAcoustics> acoustics;
    std::string problem;
};

// `impulse`: one channel of an impulse response at `sampleRate`. Refused
// when it is silent, holds something that is no number, or is too short.
AcousticsOrProblem roomAcoustics(const std::vector<double>& impulse, int sampleRate, const AcousticsOptions& options);

// The bands the figures are given in: octaves 63 Hz to 8 kHz, or third
// octaves 50 Hz to 10 kHz; nominal centres and exact edges.
struct RoomBand {
    double centreHz;
    double lowHz;
    double highHz;
};
std::vector<RoomBand> roomBands(int bandsPerOctave);

} // namespace velorin
