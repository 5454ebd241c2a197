#pragma once

#include "analysis/Analysis.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velorin {

// Welch's method: Hann-windowed segments of 2^order frames, each starting
// half a segment (or, in a long stream, more) after the one before, their
// periodograms averaged.

inline constexpr int longestSegmentOrder = 16;
inline constexpr int shortestSegmentOrder = 8;

// The segment order for a stream of `frames` frames, 0 when it is too short
// for a spectrum.
int welchSegmentOrder(std::int64_t frames);

// Beyond this many half-overlapping segments the average is steady enough
// (the lowest band's level to about 0.1 dB for noise), so a longer stream
// takes this many spread evenly over it, apart rather than overlapping.
inline constexpr std::int64_t mostWelchSegments = 512;
// Frames from one segment's start to the next's: half a segment, or more
// for a long stream.
std::int64_t welchHop(std::int64_t frames, int order);
// The periodic Hann window, as spectral estimates use it.
std::vector<double> hannWindow(int length);
// A power in dB; silence is minus infinity.
double powerDecibels(double power);

// The quarter-wave sines a segment's transform uses, made once per stream.
std::vector<double> segmentSineTable(int order);

// What one thread needs to take periodograms of one segment length.
class PeriodogramWork {
public:
    // sines from segmentSineTable(order), which must outlive the work;
    // each transform's passes shared among `threads`, the caller's included.
    PeriodogramWork(int order, const std::vector<double>& sines, int threads = 1);
    // Adds |X_k|^2 for k = 0 … L/2 of one channel's segment of L frames,
    // starting at `frames`, windowed, into sums (L/2 + 1 values). The
    // magnitudes are those of realFft, which scales by 2/L.
    void addSegment(const double* frames, int channels, int channel, const std::vector<double>& window,
                    double* sums);

private:
    int order_;
    std::vector<double> data_;
    const std::vector<double>& table_;
    int threads_;
};

// The one-sided power density per Hz from periodogram sums over `segments`
// segments, so that the density summed over all bins times the bin width is
// the mean square.
std::vector<double> powerDensity(const std::vector<double>& sums, std::int64_t segments,
                                 const std::vector<double>& window, int sampleRate);

struct SpectrumFit {
    double slopeDbPerOctave = 0.0;
    std::string colour;
    double bandLowHz = 0.0;
    double bandHighHz = 0.0;
    bool bandLowFound = false;
    bool bandHighFound = false;
    double fitLowHz = 0.0;
    double fitHighHz = 0.0;
    double flatWithinDb = 0.0;
    double lineAtKiloHertzDb = 0.0;
    std::vector<ThirdOctaveBand> thirdOctave;
};

// The 1/3-octave bands the density resolves, the least-squares line over
// the bands within 3 dB of it, and the named colour nearest to its slope.
SpectrumFit fitSpectrum(const std::vector<double>& density, int sampleRate);

// The spectral lines of a density, loudest first, when together they carry
// at least half the power above the lowest bins (DC); none otherwise. A
// line is a peak 30 dB above the median of the bins around it, which noise
// averaged over segments never reaches and a Hann window's side lobes do
// not either.
std::vector<Tone> dominantLines(const std::vector<double>& density, int sampleRate);

// The named colour whose slope is nearest: white 0, pink -3.01, brown
// -6.02, blue +3.01, violet +6.02 dB/octave.
std::string nearestColour(double slopeDbPerOctave);

} // namespace velorin
