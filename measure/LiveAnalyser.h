#pragma once

#include "measure/Calibration.h"
#include "measure/Levels.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace velorin {

// The live analyser (RTA): the input's spectrum, as FFT bins or
// fractional-octave bands, averaged as the user asks, with a peak hold, and
// what an SPL meter shows (Z, A and C; Fast,
// Slow, Leq and maximum). Plan, then run: construct once per setting (the
// window, the bands, the weightings' tables), then add() the input as it
// comes; a frame is computed whenever a tenth of a second has come in.

enum class Averaging { off, lastFrames, exponential, untilReset };

struct AnalyserSettings {
    int sampleRate = 48000;
    // The transform is 2^order frames (Hann-windowed), from 10 to 18.
    int order = 16;
    // 0 for the transform's own bins, else 1 to 48 bands an octave.
    int bandsPerOctave = 3;
    Averaging averaging = Averaging::exponential;
    // For lastFrames, and the time constant for exponential.
    int averagedFrames = 8;
    double timeConstantSeconds = 1.0;
    // Raises each bin by 3 dB an octave (0 dB at 1 kHz), so that pink noise
    // through a flat system draws flat; bands of a fixed fraction of an
    // octave draw pink flat already and are left as they are.
    bool pinkCompensation = false;
};

// The order of AnalyserView::levels.
inline constexpr Weighting meterWeightings[3] = {Weighting::z, Weighting::a, Weighting::c};

// One weighting's readings, as mean squares (0 dBFS = 1/2).
struct WeightedLevels {
    double fast = 0.0;
    double slow = 0.0;
    double equivalent = 0.0;
    double highest = 0.0;
};

struct AnalyserView {
    // Where the points are, and their levels in dB (dBFS per bin or band,
    // the microphone taken out): the average, the latest frame and the
    // highest of the average so far.
    std::vector<double> frequenciesHz;
    std::vector<double> averageDb;
    std::vector<double> latestDb;
    std::vector<double> peakDb;
    // In the order of meterWeightings.
    WeightedLevels levels[3];
    // Input samples at or beyond full scale since the start or reset.
    std::int64_t clippedSamples = 0;
    std::int64_t frames = 0;
    double elapsedSeconds = 0.0;
};

class LiveAnalyser {
public:
    explicit LiveAnalyser(const AnalyserSettings& settings, std::optional<MicCalibration> microphone = std::nullopt);

    // One channel's new samples, at full scale 1.0.
    void add(const double* samples, std::int64_t count);
    // Forgets every average, the peak hold, the levels and the history.
    void reset();

    const AnalyserView& view() const { return view_; }
    // How many frames a second the analyser computes.
    double framesPerSecond() const { return double(settings_.sampleRate) / double(hop_); }
    const AnalyserSettings& settings() const { return settings_; }

private:
    void computeFrame();
    void computeLevelBlock(const double* block);
    void average(const std::vector<double>& power);

    AnalyserSettings settings_;
    std::int64_t frames_;
    std::int64_t hop_;
    std::vector<double> window_;
    double windowPower_ = 0.0;
    std::vector<double> sines_;
    std::vector<double> work_;
    // Each point's bins, and its gain (microphone and compensation) as a
    // power ratio; the weightings' power ratios per bin of the level blocks.
    std::vector<std::int64_t> pointFirstBin_, pointEndBin_;
    std::vector<double> pointGain_;
    std::int64_t levelFrames_;
    std::vector<double> levelSines_;
    std::vector<double> levelWork_;
    std::vector<double> levelWeights_[3];
    std::vector<double> levelWindow_;

    // The last 2^order samples, oldest at ringStart_ once full.
    std::vector<double> ring_;
    std::int64_t ringStart_ = 0;
    std::int64_t ringFilled_ = 0;
    std::int64_t sinceFrame_ = 0;
    std::vector<double> levelBlock_;
    TimeWeighting fast_[3] = {TimeWeighting(fastSeconds), TimeWeighting(fastSeconds), TimeWeighting(fastSeconds)};
    TimeWeighting slow_[3] = {TimeWeighting(slowSeconds), TimeWeighting(slowSeconds), TimeWeighting(slowSeconds)};

    std::vector<double> framePower_;
    std::vector<double> averagePower_;
    std::deque<std::vector<double>> lastFrames_;
    std::vector<double> lastFramesSum_;
    std::vector<double> peakPower_;
    AnalyserView view_;
};

} // namespace velorin
