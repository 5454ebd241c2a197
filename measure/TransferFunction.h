#pragma once

#include <complex>
#include <cstdint>
#include <optional>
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
// dividing by the period's own spectrum leaves the system alone.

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
    // Whole periods averaged: the last ones of the recording.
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

struct TransferOrProblem {
    std::optional<TransferMeasurement> measurement;
    std::string problem;
};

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
    // peak of the circular cross-correlation of its last period with the
    // period. Less than one period.
    std::int64_t periodOffset(const std::vector<double>& recording) const;
    // How long after `loopback` the period arrives in `measured`, two
    // channels of one recording, the loopback the output wired straight
    // back to the input: exact to the sample, since neither the sound
    // system's latency nor the computer's clock enters it. Each arrival is
    // known only within a period, so the difference is taken round the
    // period, from 0 to one period less a sample: a channel that leads its
    // loopback by d reads a period less d.
    std::int64_t delayAfter(const std::vector<double>& measured, const std::vector<double>& loopback) const;
    // The response from the recording's last whole periods in step with
    // the period; refused when the recording holds no whole period.
    TransferOrProblem measure(const std::vector<double>& recording, const TransferOptions& options) const;
    // The same with the periods starting at `offset` (less than one period)
    // already known.
    TransferOrProblem measureAt(const std::vector<double>& recording, std::int64_t offset,
                                const TransferOptions& options) const;

private:
    using Packed = std::vector<double>;
    Packed transform(const double* samples) const;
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

// Whether the last period of a channel holds no sound at all, as an input
// nothing is plugged into gives.
bool heardNothing(const std::vector<double>& channel, std::size_t period);

// The shortest stretch from the start that the samples repeat, as a file
// of Velorin's repeats its period; all of them when nothing repeats.
std::vector<double> repeatedPeriod(const std::vector<double>& samples);

// "1/3" or "none" as points per octave (0 for none); none for anything
// else, including 1/N outside 1 to 48.
std::optional<int> parseSmoothing(const std::string& text);

double decibelsOfPower(double power);

} // namespace velorin
