#pragma once

// The analysis room owns measuring audio: levels, loudness, spectrum and
// period of interleaved samples, taken in pieces so that a file of any
// length is measured in constant memory. It knows nothing of windows or
// the command line; the front ends print and draw what it returns.

#include "noise/Cancel.h"
#include "noise/Loudness.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velorin {

struct ThirdOctaveBand {
    double centreHz = 0.0;    // nominal centre (31.5, 63, 125 …)
    double levelDb = 0.0;     // band power in dBFS, sine reference
    double deviationDb = 0.0; // level minus the fitted line at this band
    bool operator==(const ThirdOctaveBand&) const = default;
};

// A spectral line: a sine's frequency and its level, a full-scale sine
// being 0 dBFS.
struct Tone {
    double frequencyHz = 0.0;
    double levelDbfs = 0.0;
    bool operator==(const Tone&) const = default;
};

struct ChannelAnalysis {
    double rmsDbfs = 0.0;       // full-scale sine is 0 dBFS
    double rmsDbfsSquare = 0.0; // full-scale square is 0 dBFS
    double peakDbfs = 0.0;
    double truePeakDbtp = 0.0;
    double crestDb = 0.0;
    std::int64_t clipped = 0;
    double dc = 0.0;
    double kurtosis = 0.0; // 3 for Gaussian noise

    double slopeDbPerOctave = 0.0;
    // A noise colour; "tones" where lines carry most of the power, "none"
    // where there is no spectrum.
    std::string colour;
    // The lines, loudest first, where they carry most of the power.
    std::vector<Tone> tones;
    // -3 dB edges of the band with energy, where the bands cross 3 dB below
    // the line; where the fit runs to the lowest or highest band measured,
    // no edge is found there.
    double bandLowHz = 0.0;
    double bandHighHz = 0.0;
    bool bandLowFound = false;
    bool bandHighFound = false;
    // The fitted bands' lowest and highest centre and their largest
    // deviation from the line.
    double fitLowHz = 0.0;
    double fitHighHz = 0.0;
    double flatWithinDb = 0.0;
    std::vector<ThirdOctaveBand> thirdOctave;
    // The fitted line's band level at 1 kHz (see fittedBandLevelDb).
    double lineAtKiloHertzDb = 0.0;

    std::optional<std::int64_t> periodSamples;
    bool loopable = false;
    bool operator==(const ChannelAnalysis&) const = default;
};

struct Analysis {
    double durationSeconds = 0.0;
    std::int64_t frames = 0;
    int sampleRate = 0;
    int channels = 0;
    std::string format;
    // Not a number where BS.1770 gives none; the note says why.
    double loudnessLufs = 0.0;
    double loudnessRangeLu = 0.0;
    std::string loudnessNote;
    std::vector<std::vector<double>> correlation;
    std::vector<ChannelAnalysis> perChannel;
    std::string verdict;
    bool operator==(const Analysis&) const = default;
};

// The bytes that the frames and loudness kept from a repeating stream may
// take at most by default: a 2^20-frame period of 8 channels of 24-bit PCM
// and its lead. The rest of an analysis takes up to about 36 MiB, so the
// whole stays below 64 MiB; a process that holds Qt too leaves it less.
inline constexpr std::size_t defaultRepeatMemory = std::size_t{49} << 19;
inline constexpr std::size_t repeatMemoryBesideQt = std::size_t{8} << 20;

struct AnalysisInput {
    int sampleRate = 44100;
    int channels = 1;
    // The frames that will arrive, all of them.
    std::int64_t frames = 0;
    std::string format;
    // Samples at or beyond this magnitude are at full scale: the format's
    // largest positive value, e.g. 32767/32768 for 16-bit PCM.
    double fullScale = 1.0;
    // 0 takes the threads the machine has; the figures do not depend on it.
    int threads = 0;
    // The channels' speaker positions for the loudness, as speakerWeights takes them.
    std::uint32_t speakerMask = 0;
    // Asked before every batch's measuring, a few milliseconds of work apart.
    CancelCheck cancel;
    // Pieces of the stream equal to one measured before, frame for frame,
    // take its figures; off, every piece is measured (for comparing).
    bool measureRepeatsOnce = true;
    // What the pieces kept for that may take, in bytes.
    std::size_t repeatMemory = defaultRepeatMemory;
};

// Takes the frames of one stream in pieces of any size and measures them.
class Analyser {
public:
    explicit Analyser(const AnalysisInput& input);
    ~Analyser();
    Analyser(const Analyser&) = delete;
    Analyser& operator=(const Analyser&) = delete;

    // Interleaved samples, full scale 1.0; frames past input.frames are
    // ignored. Throws Cancelled when input.cancel asks to stop.
    void add(const double* interleaved, std::int64_t frames);
    // The same without a copy: room for the next frames, at most `frames`
    // of them and none past input.frames, to be filled with interleaved
    // samples and then handed over, all or the first of them, by added().
    std::span<double> room(std::int64_t frames);
    void added(std::int64_t frames);
    // Call once, after every announced frame has been added.
    Analysis finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

Analysis analyseSamples(const AnalysisInput& input, std::span<const double> interleaved);

// "pink, -3.01 dB/octave, flat within 0.26 dB from 25 Hz to 16 kHz, loops
// every 524288 samples".
std::string verdictOf(const ChannelAnalysis& channel);
// The fitted line as a band level at any centre: bands widen with their
// centre, so the line over band levels rises 3.01 dB/octave more than the
// slope of the power density.
double fittedBandLevelDb(const ChannelAnalysis& channel, double centreHz);

// The power density's slope of a named noise colour in dB/octave (white 0,
// pink -3.01, brown -6.02, blue +3.01, violet +6.02); none for another name.
std::optional<double> colourSlopeDbPerOctave(const std::string& colour);

// The centre of the third octave 1000·10^(index/10) Hz as IEC 61260-1
// prints it: 31.5, 63, 125 … Hz.
double nominalBandCentre(int index);

// "25 Hz", "1.25 kHz".
std::string frequencyText(double hz);

} // namespace velorin
