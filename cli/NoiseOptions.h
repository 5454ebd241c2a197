#pragma once

#include "noise/NoiseSettings.h"

#include <optional>
#include <string>

namespace CLI {
class App;
}

// The options that describe a sound, shared by generate, describe and play.
// They are read as text and turned into settings in one place, so that
// every bad value is named with its option and range.

struct NoiseOptionValues {
    int minutes = 10;
    std::string preset, colour, lowCut, highCut, order, notch, level, levelReference, peak, loudness, crest, rate, period,
        channels, correlation, format, dither, seed, duration, fadeIn, fadeOut;
    bool exactMagnitudes = false;
    bool allowClipping = false;
    bool cut = false;
};

void addNoiseOptions(CLI::App* command, NoiseOptionValues& values);

// "velorin-cli presets": every preset's name and what it sets.
int listPresets();

struct SettingsOrError {
    std::optional<velorin::NoiseSettings> settings;
    // "--rate: the sample rate must be from 8000 to 384000 Hz"
    std::string error;
};
SettingsOrError settingsFromOptions(const NoiseOptionValues& values);

// The option a setting's problem is reported under.
const char* optionOf(velorin::SettingField field, const velorin::NoiseSettings& settings);

// Seconds from "90", "90s", "30m", "1h30m", "8h" or "1.5h"; none when the
// text is not a duration.
std::optional<double> parseDuration(const std::string& text);
