#pragma once

#include <cstdint>
#include <vector>

namespace velorin {

// Loudness by ITU-R BS.1770-4 and its range by EBU Tech 3342, measured in
// the analyser's own pass: each channel is K-weighted piece by piece, each
// piece from the settled state (settlingFrames), and its squares summed over
// every 100 ms step; the steps, weighted
// by speaker position and summed over the channels, give the 400 ms gating
// blocks (every 100 ms) and the 3 s short-term blocks (every second), which
// are gated exactly. The figures are libebur128's exact mode's, without its
// cost, which was half the analysis.

// The filters' coefficients for one sample rate: a high shelf, then a
// high-pass, each a biquad with a0 = 1.
struct KWeighting {
    double shelf[5];   // b0 b1 b2 a1 a2
    double highPass[5];
};
KWeighting kWeightingFor(int sampleRate);

// Frames in one 100 ms step, as libebur128 counts them.
std::int64_t stepFrames(int sampleRate);

// The filters forget where they started within a few milliseconds (the
// high-pass's poles at 38 Hz, the shelf's at 1.7 kHz): from silence, this
// long before a stretch, they reach it in the state one pass over the whole
// stream would have, but for a part in 1e9 of it (1e-8 dB). So every piece
// of a stream can be weighted on its own.
std::int64_t settlingFrames(int sampleRate);

// Frames [first, end) of one channel, samples[i * stride] for frame
// first + i, with the settlingFrames before them (from the stream's start,
// where it is nearer) at negative i.
struct ChannelStretch {
    const double* samples = nullptr;
    int stride = 1;
    std::int64_t first = 0;
    std::int64_t end = 0;
};

// For each stretch, the sums of its K-weighted squares per step, from the
// step holding `first` to the one holding end - 1 (the first and last
// partial), the filters first run from silence over the frames before it
// that settling allows. Stretches of the same length and settling are
// weighted side by side, up to stretchesWeightedTogether at a time, each as
// it would be alone, to the last bit. Where
// `squares` is given, squares[k] receives every K-weighted square of stretch k.
inline constexpr int stretchesWeightedTogether = 8;
std::vector<std::vector<double>> settledStepSums(const KWeighting& weighting, const std::vector<ChannelStretch>& stretches,
                                                 std::int64_t stepLength, std::int64_t settling,
                                                 std::vector<std::vector<double>>* squares = nullptr);

// The sums per step of stretches of frames [first, end) whose K-weighted
// squares are given, added in the order settledStepSums adds them, so that
// the sums are the same to the last bit.
struct SquaredStretch {
    const std::vector<double>* squares = nullptr;
    std::int64_t first = 0;
    std::int64_t end = 0;
};
std::vector<std::vector<double>> stepSumsOf(const std::vector<SquaredStretch>& stretches, std::int64_t stepLength);

struct LoudnessResult {
    // -inf when no block passes the absolute gate.
    double integratedLufs;
    double rangeLu;
};

// From the channels' weighted sums per whole step.
LoudnessResult gatedLoudness(const std::vector<double>& stepEnergies, std::int64_t stepLength);

} // namespace velorin
