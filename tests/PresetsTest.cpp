/*
 * Checks the preset table by reading it both ways: a name leads to its entry through findPreset,
 * and the entry's settings lead back to the name through presetNameOf. withPresetSound joins two
 * sources, taking the sound from a preset and the length from the user's current settings. An
 * empty name stands for a sound that matches no preset.
 */
#include "noise/Presets.h"

#include <gtest/gtest.h>

#include <set>

using namespace velorin;

namespace {

TEST(PresetsTest, ClassicIsTheDefaultAndComesFirst)
{
    ASSERT_FALSE(presets().empty());
    EXPECT_EQ(presets().front().name, "classic");
    EXPECT_EQ(presets().front().settings, NoiseSettings{});
    EXPECT_EQ(presetNameOf(NoiseSettings{}), "classic");
}

TEST(PresetsTest, EveryPresetCanBeGeneratedAndIsFoundByItsNameAndSound)
{
    std::set<std::string> names;
    for (const Preset& preset : presets()) {
        SCOPED_TRACE(preset.name);
        // insert gives false in second for a name already in the set, so a duplicate fails here.
        EXPECT_TRUE(names.insert(preset.name).second);
        EXPECT_FALSE(preset.description.empty());
        for (const SettingProblem& problem : settingProblems(preset.settings))
            ADD_FAILURE() << problem.message;
        // Comparing addresses needs presets() to hand out the same stored entries on each call,
        // not fresh copies.
        EXPECT_EQ(findPreset(preset.name), &preset);
        EXPECT_EQ(presetNameOf(preset.settings), preset.name);
    }
    EXPECT_EQ(names, (std::set<std::string>{"classic", "calibration", "speaker-check", "subwoofer-check", "st2095",
                                            "ebu-3343", "sleep"}));
    EXPECT_EQ(findPreset("pink"), nullptr);
}

TEST(PresetsTest, ThePresetSoundKeepsTheLengthAskedFor)
{
    NoiseSettings current;
    current.minutes = 90;
    current.durationSeconds = 30.0;
    current.cutExactly = true;
    current.levelDb = -3.0;
    const NoiseSettings sleep = withPresetSound(*findPreset("sleep"), current);
    EXPECT_EQ(sleep.minutes, 90);
    EXPECT_EQ(sleep.durationSeconds, 30.0);
    EXPECT_TRUE(sleep.cutExactly);
    EXPECT_EQ(sleep.levelDb, -26.0);
    EXPECT_EQ(presetNameOf(sleep), "sleep");
}

TEST(PresetsTest, AnyChangedSoundIsCustom)
{
    NoiseSettings changed = findPreset("calibration")->settings;
    changed.seed = 7;
    EXPECT_EQ(presetNameOf(changed), "");
    changed = NoiseSettings{};
    changed.exponent = 2.0;
    EXPECT_EQ(presetNameOf(changed), "");
}

TEST(PresetsTest, SleepLoopsAboutEverySixMinutes)
{
    const NoiseSettings& sleep = findPreset("sleep")->settings;
    // Frames over frames per second over 60 give minutes: at 44100 Hz, 15,876,000 frames would be
    // exactly 6.
    const double periodMinutes = static_cast<double>(periodFrames(sleep)) / sleep.sampleRate / 60.0;
    EXPECT_NEAR(periodMinutes, 6.0, 0.25);
}

} // namespace
