#pragma once

#include <complex>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velorin {

// The measuring room: what a system (speaker, room, cable, filter) does to
// the noise Velorin plays, found from a recording of it and the exact
// period that played; the levels an SPL meter shows (weightings, time
// weightings, Leq); the microphone's calibration file and the level
// calibration; the exports. It knows no sound device and no Qt: front ends
// record, this room computes. Most callers make a TransferPlan once per
// period and call plan.measure(recording, options).
//
// The period is known sample for sample and repeats, so whole periods of
// the recording, taken in step with it, hold the system's response with no
// window and no leakage: averaging them removes what does not repeat, and
// dividing by the period's own spectrum leaves the system alone. Only
// periods that hold the noise steadily are averaged: a recording holds
// silence before and after it, its start and end inside a period, perhaps
// a pause or a cough, and each of those spoils the periods it falls in.

struct ResponsePoint {
    double frequencyHz = 0.0;
    double magnitudeDb = 0.0;
    double phaseDegrees = 0.0;
    // How far the periods agree at this point: the averaged response's
    // energy over the mean energy of each period's difference from it, in
    // dB; mostAgreementDb where they are the same.
    double consistencyDb = 0.0;
    // The magnitude-squared coherence of the periods with the period
    // played, 0 to 1: the share of the recording's energy at this point
    // that repeats with the period, as measuring programs estimate it over
    // their averages (Welch's segments, here whole periods). 1 where every
    // period is the same; noise alone reads about 1/periods, the
    // estimate's own floor.
    double coherence = 1.0;
    // How long the system delays this band beyond the response's time 0,
    // where the period begins in the recording: the slope of the phase
    // across each bin's two neighbours. NaN where the period leaves the
    // bins beside the point empty.
    double groupDelaySeconds = 0.0;
};

inline constexpr double mostAgreementDb = 150.0;

// Below this level a recording heard nothing of the noise: its measurement
// is given, for the caller to say so in its own words.
inline constexpr double silentRecordingDbfs = -120.0;

struct TransferOptions {
    // At most this many whole periods averaged: the last of the longest
    // run of consecutive periods that hold the noise.
    int periods = 8;
    // Points per octave of the smoothing (1 to 48); 0 gives every bin.
    int bandsPerOctave = 3;
};

struct TransferMeasurement {
    // Where in the recording a period begins, from 0 to one period less a
    // sample, and where the periods averaged begin.
    std::int64_t periodOffset = 0;
    std::int64_t firstAveragedFrame = 0;
    int periods = 0;
    // The recording's whole periods from periodOffset on, and those of
    // them that hold the noise steadily, whose last ones were averaged
    // (none: the loudest period alone was).
    std::int64_t wholePeriods = 0;
    std::int64_t periodsHoldingNoise = 0;
    // The averaged periods' RMS; 0 dBFS is a full-scale sine.
    double levelDbfs = 0.0;
    // The same A- and C-weighted, for matching speakers' levels as
    // home-theatre calibration does (C-weighted pink noise on each).
    double levelDbfsA = 0.0;
    double levelDbfsC = 0.0;
    // The smoothed response from the lowest frequency the period resolves
    // to the highest below half the rate.
    std::vector<ResponsePoint> response;
    // The largest less the smallest magnitude from 50 Hz to 15 kHz (where
    // the response has points there).
    double deviationDb = 0.0;
    // One period of the impulse response, its sample 0 at periodOffset.
    std::vector<double> impulse;
};

// The largest less the smallest magnitude of `response` from 50 Hz to
// 15 kHz, 0 when it has no point there.
double deviationOf(const std::vector<ResponsePoint>& response);

struct TransferOrProblem {
    std::optional<TransferMeasurement> measurement;
    std::string problem;
};

// One channel of a recording, read a stretch at a time, so that one
// longer than memory holds is measured a period at a time. Made of samples
// in memory it only looks at them, which must outlive it. A reader that
// cannot read throws, for its caller to catch.
class RecordingChannel {
public:
    // Fills `out` with frames [first, first + out.size()).
    using Reader = std::function<void(std::int64_t first, std::span<double> out)>;

    RecordingChannel(const std::vector<double>& samples);
    RecordingChannel(std::int64_t frames, Reader reader);

    std::int64_t frames() const { return frames_; }
    void read(std::int64_t first, std::span<double> out) const { reader_(first, out); }

private:
    std::int64_t frames_;
    Reader reader_;
};

// The longest stretch of the recording that repeats with the period, as
// the noise does once the system has settled and until it stops: each
// stretch of a few thousand samples is compared with the one a period
// later. The room's own sound varies little, so where both hold the noise
// they differ by no more than a few times the recording's typical
// difference; silence differs from the noise entirely, and from silence by
// all there is in it, and a start or an end, a pause or a cough makes the
// stretches it falls in differ; within the stretches where it starts and
// ends, the samples that still agree are found. Of stretches as long, the
// last; empty when nothing repeats.
struct SteadyStretch {
    std::int64_t first = 0;
    std::int64_t end = 0;
};
SteadyStretch steadyStretch(const RecordingChannel& recording, std::int64_t period);

// What the measurement needs of one period, computed once: its transform,
// and what the transforms of the recording's periods run on.
class TransferPlan {
public:
    // period: one channel of the period as played, 2^m samples (m from 4
    // to 25). sampleRate: the period's and the recording's rate.
    TransferPlan(const std::vector<double>& period, int sampleRate);

    std::int64_t periodFrames() const { return frames_; }
    int sampleRate() const { return sampleRate_; }

    // Finds where the period begins in the recording (one channel): the
    // peak of the circular cross-correlation of the recording folded onto
    // one period (its stretches of a period added up) with the period.
    // Every stretch that holds the noise peaks at the same place and
    // silence adds nothing, so it is found wherever the noise lies. Less
    // than one period.
    std::int64_t periodOffset(const RecordingChannel& recording) const;
    // How long after `loopback` the period arrives in `measured`, two
    // channels of one recording, the loopback the output wired straight
    // back to the input: exact to the sample, since neither the sound
    // system's latency nor the computer's clock enters it. Each arrival is
    // known only within a period, so the difference is taken round the
    // period, from 0 to one period less a sample: a channel that leads its
    // loopback by d reads a period less d.
    std::int64_t delayAfter(const RecordingChannel& measured, const RecordingChannel& loopback) const;
    // The response from whole periods of the recording in step with the
    // period: the last of those in its steady stretch, in step with the
    // period there; where none is whole, the loudest whole period of the
    // recording. Refused when the recording holds no whole period.
    TransferOrProblem measure(const RecordingChannel& recording, const TransferOptions& options) const;
    // The same with the periods starting at `offset` (less than one period)
    // already known.
    TransferOrProblem measureAt(const RecordingChannel& recording, std::int64_t offset,
                                const TransferOptions& options) const;

private:
    using Packed = std::vector<double>;
    Packed transform(const double* samples) const;
    // `data`, a period and two more values, transformed in place.
    Packed forward(Packed data) const;
    // The period of the recording from `first` on, transformed; its
    // samples' squares are added to `sumOfSquares`.
    Packed transformOfPeriod(const RecordingChannel& recording, std::int64_t first, double& sumOfSquares) const;
    // The cross-correlation's peak of the recording's frames [first, end)
    // folded onto one period, as periodOffset.
    std::int64_t offsetOfFold(const RecordingChannel& recording, std::int64_t first, std::int64_t end) const;
    TransferOrProblem measureIn(const RecordingChannel& recording, std::int64_t offset, const SteadyStretch& steady,
                                const TransferOptions& options) const;
    std::vector<double> inverse(Packed packed) const;
    // Whether the period excites bin k enough to divide by it.
    bool excites(std::int64_t k) const;
    // The impulse response of `response` in the bins the period excites
    // well.
    std::vector<double> impulseInBand(const Packed& response) const;

    std::int64_t frames_;
    int order_;
    int sampleRate_;
    mutable std::vector<double> sines_;
    Packed period_;
    // The transform of a unit impulse: what the inverse must be handed for
    // a spectrum of plain DFT values.
    Packed unit_;
    double strongestExcitation_ = 0.0;
    // Whether the period's band is wide enough that a system's impulse
    // response measured with it stays near one place: a tone's or a narrow
    // band's spreads over the period whatever the system.
    bool tellsAnImpulse_ = false;
};

// The spectrum's frequencies grouped into bands of 1/bandsPerOctave
// octave centred on 1 kHz · 2^(k/bandsPerOctave); bands that hold no bin
// are left out. Each band lists its first and one past its last bin.
struct Band {
    double centreHz;
    std::int64_t firstBin;
    std::int64_t endBin;
};
std::vector<Band> fractionalOctaveBands(std::int64_t lastBin, double binHz, int bandsPerOctave);

// Whether a channel holds no sound at all, as an input nothing is plugged
// into gives.
bool heardNothing(const RecordingChannel& channel);

// The shortest stretch from the start that the samples repeat, as a file
// of Velorin's repeats its period; all of them when nothing repeats.
std::vector<double> repeatedPeriod(const std::vector<double>& samples);

// "1/3" or "none" as points per octave (0 for none); none for anything
// else, including 1/N outside 1 to 48.
std::optional<int> parseSmoothing(const std::string& text);

double decibelsOfPower(double power);

} // namespace velorin
