#pragma once

#include "noise/BlockBuffer.h"
#include "noise/Cancel.h"
#include "noise/NoiseSettings.h"
#include "noise/RandomSource.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velorin {

// The room that makes noise: periods from settings, shaped, mixed, levelled
// and brought to the settings' sample steps, and nothing of files. Of wave/
// it knows only the sample format (wave/SampleFormat.h), because levels and
// clipping are set on the values the file will hold. Most callers make a
// NoiseGenerator(settings) and take nextPeriod().

// One period of noise made from settings: every channel shaped in the
// frequency domain, mixed to the asked correlation, scaled to the asked
// level and quantised to the sample format.
struct NoisePeriod {
    int sampleRate = 0;
    int channels = 0;
    SampleFormat format = SampleFormat::pcm16;
    std::int64_t frames = 0;
    // Interleaved values before quantisation, full scale 1.0.
    BlockBuffer<double> samples;
    // The dither each sample gets, in steps of the format (empty without
    // dither), so that faded stretches are quantised with the same noise.
    std::vector<float> dither;
    // The quantised samples as the file holds them: interleaved, little-endian.
    std::vector<unsigned char> bytes;
};

struct ChannelFigures {
    double rmsDbfs;      // sine reference, of the values the file holds
    double peakDbfs;     // sample peak
    double crestDb;      // peak to RMS
    // With dither, the RMS of the noise itself, which the level sets, and
    // of what the dither and the rounding add to it (sine reference).
    std::optional<double> noiseRmsDbfs;
    std::optional<double> ditherRmsDbfs;
};

struct PeriodFigures {
    std::vector<ChannelFigures> channels;
    // Samples that leave the format's range at the asked level, saturated
    // where clipping is allowed.
    std::int64_t clippedSamples = 0;
    double clipExcessDb = 0.0;
    // The smallest cut of the level, in steps of 0.01 dB, at which none
    // would: found on the quantised samples.
    double levelCutDb = 0.0;
    // Where the level is too quiet for the format: the quietest that works.
    double quietestLevelDb = 0.0;
    // Where the crest factor asked is not below the period's own: that one,
    // for nothing was lowered.
    std::optional<double> ownCrestDb;
    // The period's looped loudness (loopedLoudness) when levelling to a
    // loudness measured it as it is left; none otherwise.
    std::optional<double> loopedLufs;
};

// The quantised period's figures, measured on what the file will hold.
PeriodFigures measurePeriod(const NoisePeriod& period);

// tooQuiet: most samples would be 0 without dither, so the format cannot
// carry the level. loudnessUnreached: the loudness asked is not met, since
// near BS.1770's absolute gate the period's blocks fall below it, or
// saturation holds the loudness back (loopedLufs is what it reached).
enum class PeriodStatus { made, wouldClip, tooQuiet, loudnessUnreached };

struct PeriodResult {
    PeriodStatus status = PeriodStatus::made;
    NoisePeriod period;
    PeriodFigures figures;
};

// Why a period that was not made cannot be written as asked, in words that
// every front end shows: "812 samples would clip; lower the level by at
// least 9.66 dB" or "the level is too quiet for 16-bit PCM: most samples
// would be 0; the quietest that works is -83.85 dBFS". Empty when made.
std::string periodProblem(const NoiseSettings& settings, const PeriodResult& result);

// Whether a period carries the file's bytes beside its values: a caller
// that writes nothing (figures are measured on the values) leaves them out
// and holds a fifth less memory for 16-bit samples.
enum class PeriodBytes { encoded, leftOut };

// Owns its random source, so that generators never share state: each
// period draws on from where the last one ended, as the classic program
// does from one file to the next.
class NoiseGenerator {
public:
    explicit NoiseGenerator(NoiseSettings settings);
    // The settings must have no problems (settingProblems). Throws
    // Cancelled when `cancel` asks to stop; the random source then stays
    // where it was.
    PeriodResult nextPeriod(const CancelCheck& cancel = {}, PeriodBytes bytes = PeriodBytes::encoded);

    const NoiseSettings& settings() const { return settings_; }
    RandomState randomState() const { return state_; }

private:
    NoiseSettings settings_;
    RandomState state_;
};

// The next period of the settings, drawn from `state`, which it advances
// past every draw the period took. The settings must have no problems.
// threadCount 0 takes as many threads as suit the machine; the bytes are
// the same for every count. Throws Cancelled, leaving `state` alone, when
// `cancel` asks to stop.
PeriodResult synthesisePeriod(const NoiseSettings& settings, RandomState& state, int threadCount = 0,
                              const CancelCheck& cancel = {}, PeriodBytes bytes = PeriodBytes::encoded);

// The starting states a seed selects; no seed gives initialRandomState.
RandomState seededRandomState(const NoiseSettings& settings);

} // namespace velorin
