#pragma once

#include "measure/Levels.h"

#include <array>
#include <complex>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velorin {

// The live input's sound level meter: Z, A and C weighted, each with Fast
// and Slow, Leq over a chosen time and the highest Fast level, and whether
// the input clips. Made once per input rate, it then takes every block
// without allocating:
//
//     LevelMeter meter(rate, 60.0, calibration.splOffsetDb);
//     meter.process(block);
//     show(meter.readings());
//
// The weightings run on the samples as filters: IEC 61672-1's high-pass
// poles taken to digital ones by the bilinear transform, then a short
// linear-phase FIR (2 ms long, so the levels come 1 ms late) that makes up
// the rest of the analytic curve, set to 0 dB at 1 kHz. Together they hold
// within 0.02 dB of the curves from 10 Hz to 0.45 times the rate (to 16 kHz
// of the table at 44.1 kHz, to 20 kHz at 48 kHz and above).

struct LevelReading {
    // In dB: dBFS (a full-scale sine reads 0) plus the level offset.
    double fastDb = 0.0;
    double slowDb = 0.0;
    double leqDb = 0.0;
    double maxDb = 0.0; // the highest Fast level since the reset
};

struct MeterReadings {
    // By Weighting: z, a, c.
    std::array<LevelReading, 3> weighted;
    // The unweighted Fast level in dBFS, whatever the calibration.
    double rmsDbfs = 0.0;
    // How long Leq has run, and whether it has run its chosen time.
    double leqSeconds = 0.0;
    bool leqComplete = false;
    // Whether a sample reached full scale in the last clipHoldSeconds.
    bool clipping = false;
    std::int64_t clippedSamples = 0;

    const LevelReading& operator[](Weighting weighting) const { return weighted[static_cast<std::size_t>(weighting)]; }
};

// A clip stays shown this long, so that a single one is seen.
inline constexpr double clipHoldSeconds = 1.0;
// A 16-bit input's largest sample is 1 - 2^-15 of full scale.
inline constexpr double clipLevel = 1.0 - 1.0 / 32768.0;

// A cascade of first-order digital sections and a FIR; the weighting
// filter's form.
class WeightingFilter {
public:
    WeightingFilter(Weighting weighting, int sampleRate);
    double process(double sample);
    // The filter's gain at `frequencyHz` in dB.
    double responseDb(double frequencyHz) const;

private:
    struct Section {
        double b0, b1, a1;
        double x1 = 0.0, y1 = 0.0;
    };
    std::complex<double> sectionsResponse(double frequencyHz) const;

    std::vector<Section> sections_;
    std::vector<double> taps_;
    std::vector<double> history_;
    std::size_t newest_ = 0;
    double gain_ = 1.0;
    int sampleRate_;
};

class LevelMeter {
public:
    // leqSeconds: the time Leq runs for, 0 for until the reset.
    LevelMeter(int sampleRate, double leqSeconds, double levelOffsetDb);

    void process(std::span<const float> samples);
    // Starts Leq, the maximum and the clip count again.
    void reset();
    MeterReadings readings() const;

private:
    struct Channel {
        WeightingFilter filter;
        TimeWeighting fast{fastSeconds};
        TimeWeighting slow{slowSeconds};
        TimeWeighting leq{fastSeconds};
        double squares = 0.0;
        double highestFast = 0.0;
    };

    void endStretch();

    int sampleRate_;
    double leqSeconds_;
    double levelOffsetDb_;
    int stretch_;
    int inStretch_ = 0;
    std::array<Channel, 3> channels_;
    std::int64_t sinceClip_;
    std::int64_t clipped_ = 0;
};

// The meter's readings as lines of a CSV log: a header, then one line a
// reading, `seconds` from the start of the log.
std::string levelLogHeader(bool calibrated);
std::string levelLogLine(double seconds, const MeterReadings& readings);

} // namespace velorin
