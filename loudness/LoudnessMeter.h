#pragma once

#include <cstdint>
#include <vector>

namespace velorin {

// The loudness room owns the project's one loudness meter: ITU-R BS.1770-4
// loudness and its range by EBU Tech 3342, of samples given as values. It
// knows neither noise nor files, so that the noise room (which levels a
// period to a loudness) and the analysis room measure alike.
//
// Each channel is K-weighted on its own, in stream order, so that channels
// are measured side by side. The K-weighted squares make the 400 ms gating
// blocks (every 100 ms) and the 3 s short-term blocks (every second), which
// are gated exactly. The filter and the integrated loudness are
// libebur128's to the last bit (but that filter states below 1e-30, which
// only a long near-silence reaches, are set to 0 here); where
// the blocks are added as libebur128 adds them (BlockSums), so is the
// loudness.

// The filters' coefficients for one sample rate: a high shelf, then a
// high-pass, each a biquad with a0 = 1, as BS.1770 gives them; and the two
// multiplied out into the one fourth-order filter that runs.
struct KWeighting {
    double shelf[5];   // b0 b1 b2 a1 a2
    double highPass[5];
    double b[5];
    double a[5];       // a[0] = 1
};
KWeighting kWeightingFor(int sampleRate);

// One channel's filter, carried from one stretch of it to the next: the
// last four values of its recursive part, the newest first.
struct KWeightingState {
    double v[4] = {};
};

// Frames in one 100 ms step, as libebur128 counts them.
std::int64_t stepFrames(int sampleRate);

// K-weights frames [first, end) of one channel (samples[i * stride]) and
// returns the sums of their squares per step, from the step holding
// `first` to the one holding end - 1 (the first and last partial).
std::vector<double> weightedStepSums(const KWeighting& weighting, KWeightingState& state, const double* samples,
                                     int stride, std::int64_t first, std::int64_t end, std::int64_t stepLength);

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

// One channel's K-weighted squares summed over each 400 ms gating block,
// block b ending with step b + 4, each added frame by frame in the order
// libebur128 adds it: in stream order, but for the blocks that wrap round
// its 3 s ring of frames, whose newer part it adds first. The channel's
// frames are fed in order, a stretch at a time.
class BlockSums {
public:
    explicit BlockSums(int sampleRate);

    void add(const KWeighting& weighting, const double* samples, std::int64_t count);

    // Every block that has ended so far.
    const std::vector<double>& sums() const { return sums_; }

private:
    void endStep();

    std::int64_t step_;
    std::int64_t ring_;
    std::int64_t frames_ = 0;
    KWeightingState state_;
    // The running sums of the blocks that began with the last four steps,
    // the one of step s at s % 4.
    double open_[4] = {};
    // The last four steps' squares, frame f at f % (4 steps).
    std::vector<double> squares_;
    std::vector<double> sums_;
};

// The gating blocks' energies, as mean squares: the channels' BlockSums
// weighted by speaker position (0 leaves a channel out) and added in
// channel order, as libebur128 adds them.
std::vector<double> blockEnergiesOf(const std::vector<std::vector<double>>& channelSums,
                                    const std::vector<double>& weights, std::int64_t stepLength);

// The integrated loudness of 400 ms blocks' energies, gated absolutely and
// relatively; -inf when no block passes the absolute gate.
double integratedLoudness(const std::vector<double>& blockEnergies);

struct LoudnessResult {
    // -inf when no block passes the absolute gate.
    double integratedLufs;
    double rangeLu;
};

// From the channels' weighted sums per whole step.
LoudnessResult gatedLoudness(const std::vector<double>& stepEnergies, std::int64_t stepLength);

} // namespace velorin
