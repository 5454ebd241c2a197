#pragma once

#include "noise/NoiseSettings.h"

#include <optional>
#include <string>

namespace CLI {
class App;
}

// The options that describe a sound, shared by generate, describe and play.
// They are read as text and turned into settings in one place, so that
// every bad value is named with its option and range, and an option that
// would change nothing is refused instead of being taken silently.

struct NoiseOptionValues {
    int minutes = 10;
    // None when the option was not given; an empty text is a bad value.
    std::optional<std::string> preset, colour, lowCut, highCut, order, notch, level, levelReference, peak, loudness,
        crest, rate, period, channels, correlation, format, dither, seed, duration, fadeIn, fadeOut;
    // Responses whose inverse shapes the noise, within the band, lifting
    // by at most the boost.
    std::vector<std::string> shape;
    std::optional<std::string> shapeBand, maxBoost;
    bool exactMagnitudes = false;
    bool allowClipping = false;
    bool cut = false;
};

void addNoiseOptions(CLI::App* command, NoiseOptionValues& values);

struct FrequencyBand {
    double lowHz, highHz;
};
// "LOW:HIGH" in Hz, 0 < LOW < HIGH.
std::optional<FrequencyBand> parseBand(const std::string& text);

// "velorin-cli presets": every preset's name and what it sets.
int listPresets();

struct SettingsOrError {
    std::optional<velorin::NoiseSettings> settings;
    // "--rate: the sample rate must be from 8000 to 384000 Hz"
    std::string error;
};
SettingsOrError settingsFromOptions(const NoiseOptionValues& values);

// Why `--channel` (both, left or right) cannot apply: it places a mono
// sound, and a sound of several channels has a speaker for each, so naming
// one would change nothing. Empty when it applies.
std::string speakerChoiceProblem(const std::string& channel, const velorin::NoiseSettings& settings);

// The option a setting's problem is reported under.
const char* optionOf(velorin::SettingField field, const velorin::NoiseSettings& settings);

// Seconds from a time: a number with an optional unit (s, min or m, h),
// units in a row ("1h30min", "1m30s") or a clock ("1:30:00", "0:01:11.5");
// none when the text is not a time.
std::optional<double> parseDuration(const std::string& text);
