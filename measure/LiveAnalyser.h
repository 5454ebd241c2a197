#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace velorin {

// The live analyser: the spectrum of what an input hears, a new frame a
// few times a second, as a real-time analyser (RTA) draws it. Made once
// per input rate and settings, it then takes every block the input
// delivers without allocating:
//
//     LiveAnalyser analyser(settings);
//     if (analyser.process(block) > 0)
//         draw(analyser.spectrum());
//
// Levels are in dB against a full-scale sine (0 dBFS), plus the settings'
// level offset once the input is calibrated, so that a sine reads its own
// level whether it falls in a band or on a line of the transform.

enum class Averaging {
    off,         // each frame as it is
    lastFrames,  // the mean of the last averagedFrames frames
    exponential, // each frame weighed in with the time constant
    running,     // the mean of every frame since the last reset
};

struct LiveAnalyserSettings {
    int sampleRate = 48000;
    // Hann-windowed frames of 2^transformOrder samples (8 to 20).
    int transformOrder = 14;
    // 0 draws every line of the transform; else 1, 3, 6, 12, 24 or 48
    // bands an octave, centred as IEC 61260-1 centres them.
    int bandsPerOctave = 3;
    // A new frame this often; long frames then overlap. The first comes
    // after one hop or one frame, whichever is shorter, the frame's start
    // taken as silence.
    double framesPerSecond = 10.0;
    Averaging averaging = Averaging::exponential;
    int averagedFrames = 8;
    double timeConstantSeconds = 1.0;
    // Pink noise falls 3 dB an octave on the lines of a transform; this
    // raises them by as much, so that pink noise through a flat system
    // draws flat. Bands of a fixed share of an octave need none.
    bool pinkCompensation = false;
    // The spectrogram's length in frames.
    int spectrogramRows = 100;
    // Added to every level: what 0 dBFS reads in dB SPL once calibrated.
    double levelOffsetDb = 0.0;
    // The microphone's gain in dB at a frequency, subtracted from every
    // level; none when empty.
    std::function<double(double)> microphoneGainDb;
};

// The analyser's settings are those a front end offers; anything else is
// a caller's mistake, refused with std::invalid_argument.
inline constexpr int shortestTransformOrder = 8;
inline constexpr int longestTransformOrder = 20;
inline constexpr int mostAveragedFrames = 1000;
bool isBandsPerOctaveOffered(int bandsPerOctave);

struct LiveSpectrum {
    // Each point's frequency: a band's centre or a line's frequency.
    std::vector<double> frequencyHz;
    // The averaged levels, and the highest each has reached in whole
    // frames since the peaks were last reset.
    std::vector<double> levelDb;
    std::vector<double> peakDb;
    // Frames taken since the last reset.
    std::int64_t frames = 0;
};

class LiveAnalyser {
public:
    explicit LiveAnalyser(const LiveAnalyserSettings& settings);

    // Takes the input's samples (one channel, full scale ±1) and returns
    // how many new frames they completed.
    int process(std::span<const float> samples);
    // Starts the averages and the peaks again.
    void reset();
    void resetPeaks();

    const LiveAnalyserSettings& settings() const { return settings_; }
    const LiveSpectrum& spectrum() const { return spectrum_; }
    // Samples from one frame's start to the next.
    int hopSamples() const { return hop_; }

    // The spectrogram: one row a frame, each frame's own levels (not
    // averaged) at the spectrum's points; row 0 is the newest.
    int spectrogramRowsFilled() const { return rowsFilled_; }
    std::span<const float> spectrogramRow(int age) const;

private:
    struct BandBins {
        int first;
        int last;
        double firstShare; // of bin `first` inside the band
        double lastShare;
    };

    void takeFrame();
    double partialFrameGain() const;
    void average();
    void updateSpectrum();
    double pointPower(std::size_t point, const std::vector<double>& binPower) const;

    LiveAnalyserSettings settings_;
    int length_;
    int hop_;
    std::vector<double> window_;
    std::vector<double> history_; // a ring of the last length_ samples
    std::size_t historyEnd_ = 0;
    int filled_ = 0;
    bool lastWasPartial_ = false;
    int untilFrame_;
    std::vector<double> transform_;
    std::vector<double> sines_;
    std::vector<double> framePower_;
    std::vector<double> averagePower_;
    std::vector<double> recentPowers_; // averagedFrames rows of bins
    std::int64_t averagedSoFar_ = 0;
    double exponentialWeight_;
    // Per point: the bins of a band, or one line, and the dB that points
    // are raised by (window gain, pink compensation, microphone, offset).
    std::vector<BandBins> bands_;
    std::vector<double> pointOffsetDb_;
    LiveSpectrum spectrum_;
    std::vector<float> spectrogram_;
    int newestRow_ = -1;
    int rowsFilled_ = 0;
};

} // namespace velorin
