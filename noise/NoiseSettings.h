#pragma once

#include "wave/SampleFormat.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velorin {

// Everything that describes a noise file, as one value. The defaults are
// the program's classic file: pink, random magnitudes, no band, -15 dBFS
// RMS (sine reference), 16-bit mono 44.1 kHz, a 2^19-sample period, the
// fixed starting states of the random source, ten minutes.

enum class Magnitudes { random, exact };
// What 0 dBFS means for an RMS level: a full-scale sine (AES17) or a
// full-scale square wave.
enum class LevelReference { sine, square };
// What levelDb sets: the RMS, the sample peak, or the integrated loudness
// (ITU-R BS.1770, LUFS) of the looped period.
enum class LevelTarget { rms, peak, loudness };

inline constexpr int fewestMinutes = 1;
inline constexpr int mostMinutes = 1000;
inline constexpr int fewestSampleRate = 8000;
inline constexpr int mostSampleRate = 384000;
inline constexpr int shortestPeriodOrder = 16;
inline constexpr int longestPeriodOrder = 25;
inline constexpr double longestDurationSeconds = 24.0 * 3600.0;
inline constexpr double classicPeriodSeconds = 10.0;

// A gain in dB at a frequency: points of a shape every bin is weighted by.
struct ShapePoint {
    double frequencyHz = 0.0;
    double gainDb = 0.0;
    bool operator==(const ShapePoint&) const = default;
};

struct NoiseSettings {
    // Power-law exponent of the power spectrum: bin k is weighted k^(-exponent/2).
    double exponent = 1.0;
    Magnitudes magnitudes = Magnitudes::random;
    // Band edges in Hz; 0 means no edge (only DC is removed).
    double lowCutHz = 0.0;
    double highCutHz = 0.0;
    // 0 is a brick wall; 2, 4 or 8 a Butterworth magnitude of that order.
    int filterOrder = 0;
    // A quiet band: centre in Hz (0: none) and width in octaves.
    double notchHz = 0.0;
    double notchOctaves = 1.0 / 3.0;
    // Weights on top of the colour and band: straight between the points
    // (frequencies rising) on a log frequency axis, held beyond them. A
    // system's response inverted makes noise that measures as its colour
    // after the system. The bins keep their phases, so the period is the
    // unshaped one's, filtered. Empty: none. What it is, for reports.
    std::vector<ShapePoint> shape;
    std::string shapeName;

    LevelTarget levelTarget = LevelTarget::rms;
    // RMS in dBFS by levelReference, the sample peak in dBFS, or LUFS.
    double levelDb = -15.0;
    LevelReference levelReference = LevelReference::sine;
    bool allowClipping = false;
    // Peak-to-RMS ratio to bring the period down to, keeping its spectrum.
    std::optional<double> crestDb;

    int sampleRate = 44100;
    // 2^periodOrder samples; 0 picks the shortest power of two lasting at
    // least periodSeconds.
    int periodOrder = 0;
    double periodSeconds = classicPeriodSeconds;

    int channels = 1;
    // Correlation coefficient between every pair of channels: 0 to 1, and
    // down to -1 for two channels.
    double correlation = 0.0;

    SampleFormat format = SampleFormat::pcm16;
    Dither dither = Dither::none;
    // Selects the random source's starting states; none gives the classic ones.
    std::optional<std::uint64_t> seed;

    // Length: whole minutes, or a duration in seconds instead.
    int minutes = 10;
    std::optional<double> durationSeconds;
    // Cut the file at exactly the duration instead of rounding it up to
    // whole periods.
    bool cutExactly = false;

    // Raised-cosine fades at the file's start and end.
    double fadeInSeconds = 0.0;
    double fadeOutSeconds = 0.0;

    bool operator==(const NoiseSettings&) const = default;
};

// The setting a problem is about, so that each front end can name it in
// its own words (an option, a field of a dialog).
enum class SettingField {
    colour,
    band,
    filterOrder,
    notch,
    level,
    crest,
    sampleRate,
    period,
    channels,
    correlation,
    format,
    length,
    fades,
};

struct SettingProblem {
    SettingField field;
    // Says what is wrong and the range that holds, e.g. "must be from 8000
    // to 384000 Hz".
    std::string message;
};

// Every problem of the settings, none when they can be generated.
std::vector<SettingProblem> settingProblems(const NoiseSettings& settings);

// Whether a frequency passes the band's edges (a Butterworth edge counts
// from its -3 dB point) and lies outside the notch.
bool withinBandEdges(const NoiseSettings& settings, double hz);
bool withinNotch(const NoiseSettings& settings, double hz);

// 2^order samples per channel.
int periodOrderOf(const NoiseSettings& settings);
std::int64_t periodFrames(const NoiseSettings& settings);
// Frames of the whole file by the length rule: minutes give 5 periods per
// minute plus one for the classic period and rate, else the fewest whole
// periods lasting at least that long; a duration is rounded up to whole
// periods unless cutExactly.
std::int64_t fileFrames(const NoiseSettings& settings);

} // namespace velorin
