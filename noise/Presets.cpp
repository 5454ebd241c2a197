/*
 * Keeps a fixed list of named settings and searches it both ways, from a name to its preset and
 * from settings back to a name. The way back lays each preset's sound over the given length and
 * compares whole values, so a field that is not about length counts as part of the sound.
 */
#include "noise/Presets.h"

#include <algorithm>

namespace velorin {

namespace {

// The default settings with the preset's fields changed.
template <typename Change> NoiseSettings changed(Change change)
{
    // Fields that the change leaves alone keep their defaults, so a new default in NoiseSettings
    // alters each preset that does not set that field.
    NoiseSettings settings;
    change(settings);
    return settings;
}

std::vector<Preset> makePresets()
{
    return {
        {"classic", "the program's own file: pink, -15 dBFS RMS, 44.1 kHz, 16-bit mono", {}},
        {"calibration",
         "room and speaker calibration to 85 dB SPL: pink, -20 dBFS RMS, 20 Hz to 20 kHz Butterworth order 4, "
         "48 kHz, 24-bit, TPDF dither",
         changed([](NoiseSettings& s) {
             s.lowCutHz = 20.0;
             s.highCutHz = 20000.0;
             s.filterOrder = 4;
             s.levelDb = -20.0;
             s.sampleRate = 48000;
             s.format = SampleFormat::pcm24;
             s.dither = Dither::tpdf;
         })},
        {"speaker-check", "one speaker's level match: pink, 500 Hz to 2.5 kHz, -20 dBFS RMS",
         changed([](NoiseSettings& s) {
             // No filter order is set, so the band keeps the default 0, a brick wall.
             s.lowCutHz = 500.0;
             s.highCutHz = 2500.0;
             s.levelDb = -20.0;
         })},
        {"subwoofer-check", "a subwoofer's level match: pink, 30 to 80 Hz, -20 dBFS RMS",
         changed([](NoiseSettings& s) {
             s.lowCutHz = 30.0;
             s.highCutHz = 80.0;
             s.levelDb = -20.0;
         })},
        {"st2095",
         "the band, level and crest factor of SMPTE ST 2095-1's reference noise (our own samples, not its "
         "sequence): pink, 10 Hz to 22.4 kHz order 4, -18.5 dBFS RMS, crest 12 dB, 48 kHz, 24-bit, period 2^19",
         changed([](NoiseSettings& s) {
             s.lowCutHz = 10.0;
             s.highCutHz = 22400.0;
             s.filterOrder = 4;
             s.levelDb = -18.5;
             s.crestDb = 12.0;
             s.sampleRate = 48000;
             // The default ten seconds would also give 2^19 samples at 48 kHz, but presetNameOf
             // compares the fields, so settings with order 0 are not recognised as this preset.
             s.periodOrder = 19;
             s.format = SampleFormat::pcm24;
         })},
        {"ebu-3343", "a loudness meter check: pink, 500 Hz to 2 kHz, -23 LUFS",
         changed([](NoiseSettings& s) {
             s.lowCutHz = 500.0;
             s.highCutHz = 2000.0;
             // Goes with the level below: under the default target, -23 would be an RMS in dBFS.
             s.levelTarget = LevelTarget::loudness;
             s.levelDb = -23.0;
         })},
        {"sleep",
         "to fall asleep to: pink, independent stereo, -26 dBFS RMS, 48 kHz, 16-bit, TPDF dither, a 5.8-minute "
         "period, 5 s fade-in, 60 s fade-out",
         changed([](NoiseSettings& s) {
             s.levelDb = -26.0;
             s.sampleRate = 48000;
             // 2^24 samples at 48 kHz last 349.5 s, the 5.8 minutes of the description.
             s.periodOrder = 24;
             s.channels = 2;
             s.dither = Dither::tpdf;
             s.fadeInSeconds = 5.0;
             s.fadeOutSeconds = 60.0;
         })},
    };
}

} // namespace

const std::vector<Preset>& presets()
{
    // Built once, on the first call, and never changed afterwards, so the pointers that findPreset
    // gives out stay valid while the program runs.
    static const std::vector<Preset> list = makePresets();
    return list;
}

const Preset* findPreset(std::string_view name)
{
    const auto& list = presets();
    const auto found = std::find_if(list.begin(), list.end(), [name](const Preset& p) { return p.name == name; });
    return found == list.end() ? nullptr : &*found;
}

NoiseSettings withPresetSound(const Preset& preset, const NoiseSettings& current)
{
    // The fades come from the preset, as part of its sound. A new length field must be copied
    // below too, or presetNameOf would stop matching settings that differ in it.
    NoiseSettings settings = preset.settings;
    settings.minutes = current.minutes;
    settings.durationSeconds = current.durationSeconds;
    settings.cutExactly = current.cutExactly;
    return settings;
}

std::string presetNameOf(const NoiseSettings& settings)
{
    for (const Preset& preset : presets()) {
        // A chosen seed differs from the presets' unset one, so such settings get no name.
        if (withPresetSound(preset, settings) == settings)
            return preset.name;
    }
    return {};
}

} // namespace velorin
