#pragma once

#include <cstdint>
#include <deque>
#include <vector>

namespace velorin {

// Loudness as ITU-R BS.1770-4 measures it and loudness range as EBU Tech
// 3342 does, made so that pieces of a stream can be K-weighted in parallel:
// each piece starts its filters loudnessLeadSeconds before its first frame,
// long enough that the filters' memory of anything earlier has decayed below
// a double's precision, so that every piece gives what one pass would.
inline constexpr double loudnessLeadSeconds = 0.2;

// The K-weighted, channel-weighted energy of every 100 ms step the frames
// [first, end) touch, in order from step first / stepFrames; the steps at the
// edges hold only the piece's part. frames[0] is frame `first`, and the
// frames before it back to first - lead are readable.
struct StepEnergies {
    std::int64_t firstStep = 0;
    std::vector<double> energies;
};
StepEnergies loudnessStepEnergies(const double* frames, std::int64_t first, std::int64_t end, std::int64_t lead,
                                  int channels, int sampleRate);

// Frames of the stream that one 100 ms step holds.
std::int64_t loudnessStepFrames(int sampleRate);
std::int64_t loudnessLeadFrames(int sampleRate);

// Takes the steps' energies in stream order and gates them. Memory is
// fixed: histograms of 0.001 LU steps and the last 3 s of steps.
class LoudnessGate {
public:
    explicit LoudnessGate(int sampleRate);
    void add(const StepEnergies& steps);
    // After the last steps: a stream that ends on a step's end completes it.
    void finish(std::int64_t frames);
    // LUFS; minus infinity when no block passes the gates.
    double integrated() const;
    double range() const;

private:
    struct Histogram {
        std::vector<std::uint64_t> counts;
        std::vector<double> energies;
        void add(double meanSquare);
    };
    void completeStep(double energy);

    std::int64_t stepFrames_;
    std::int64_t nextStep_ = 0;
    double pending_ = 0.0;
    std::deque<double> recent_;
    Histogram blocks_;
    Histogram shortTerm_;
};

} // namespace velorin
