#pragma once

#include <optional>
#include <string>

namespace velorin {

// What an SPL meter shows: the frequency weightings of IEC 61672-1 from the
// standard's analytic formulas, and its exponential time weightings, Leq
// and the maximum over successive mean squares.

enum class Weighting { z, a, c };

// The poles of IEC 61672-1's weightings in Hz: C is two high-passes at f1
// and two low-passes at f4; A adds high-passes at f2 and f3.
namespace weightingPoles {
inline constexpr double f1 = 20.598997, f2 = 107.65265, f3 = 737.86223, f4 = 12194.217;
}

// The weighting's gain at `frequencyHz` in dB: 0 at 1 kHz for A and C, 0
// everywhere for Z (unweighted).
double weightingDb(Weighting weighting, double frequencyHz);
// "Z", "A" or "C" and back; none for anything else.
const char* weightingName(Weighting weighting);
std::optional<Weighting> weightingNamed(const std::string& name);

// The time constants of Fast and Slow.
inline constexpr double fastSeconds = 0.125;
inline constexpr double slowSeconds = 1.0;

// The exponential average of a signal's square, the energy average (Leq)
// since the start or reset, and the highest exponential reading, fed with
// the mean squares of successive stretches of the signal.
class TimeWeighting {
public:
    explicit TimeWeighting(double timeConstantSeconds) : timeConstant_(timeConstantSeconds) {}

    // A stretch of `seconds` whose mean square is `meanSquare`.
    void add(double meanSquare, double seconds);
    void reset() { *this = TimeWeighting(timeConstant_); }

    double meanSquare() const { return exponential_; }
    double equivalentMeanSquare() const { return elapsed_ == 0.0 ? 0.0 : energy_ / elapsed_; }
    double highestMeanSquare() const { return highest_; }
    double elapsedSeconds() const { return elapsed_; }

private:
    double timeConstant_;
    double exponential_ = 0.0;
    double energy_ = 0.0;
    double elapsed_ = 0.0;
    double highest_ = 0.0;
};

// A level in dB of a mean square, where a full-scale sine (mean square
// 1/2) reads 0 dBFS.
double dbfsOfMeanSquare(double meanSquare);

} // namespace velorin
