#pragma once

#include "noise/NoiseSettings.h"

#include <string>
#include <string_view>
#include <vector>

namespace velorin {

// The signals people ask for by name, shared by the window and the tool.
// A preset sets the sound only: its settings keep the default length, and
// the length a front end asks for is kept when a preset is applied.
struct Preset {
    std::string name;
    // One line: what the signal is for and what the preset sets.
    std::string description;
    NoiseSettings settings;
};

// In the order the front ends list them; the first is "classic", the
// default settings.
const std::vector<Preset>& presets();

// The preset of that name, or nullptr.
const Preset* findPreset(std::string_view name);

// The preset's sound with the length (minutes, duration, cut) of `current`.
NoiseSettings withPresetSound(const Preset& preset, const NoiseSettings& current);

// The name of the preset whose sound the settings have, whatever their
// length; empty when none has it ("custom").
std::string presetNameOf(const NoiseSettings& settings);

} // namespace velorin
