/*
 * Checks LoopMixer's output frame by frame without a sound device. The tests start a mixer on a
 * made-up period, draw frames through renderAll and compare them with the period's samples or with
 * a formula. A mixer keeps its place between calls, so the frames drawn before a switch, fade or
 * gain change fix where in the period it falls. Random periods reveal a wrong position, while
 * constant ones leave only the gain to be seen.
 */
#include "playback/LoopMixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>
#include <random>

using namespace velorin;

namespace {

std::shared_ptr<const LoopPeriod> periodOf(std::vector<double> samples, int rate, int channels)
{
    return std::make_shared<const LoopPeriod>(LoopPeriod{std::move(samples), rate, channels});
}

// Values of whole 16-bit steps, as a 16-bit file holds them.
std::shared_ptr<const LoopPeriod> randomPeriod(int frames, int rate, int channels)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> step(-32768, 32767);
    std::vector<double> samples(std::size_t(frames) * channels);
    // Division by 32768, a power of two, is exact in double and in float, so the tests can convert
    // back and compare with ASSERT_EQ.
    for (double& s : samples)
        s = step(random) / 32768.0;
    return periodOf(std::move(samples), rate, channels);
}

// With one value throughout, the output shows the gain alone, whatever the position. The tests
// pass 0.5, 0.25 and -0.25, which binary floating point holds exactly.
std::shared_ptr<const LoopPeriod> constantPeriod(double value, int frames, int rate)
{
    return periodOf(std::vector<double>(frames, value), rate, 1);
}

// Renders in pieces of an awkward size, as a sink asks for them.
template <typename Sample>
std::vector<Sample> renderAll(LoopMixer& mixer, std::int64_t frames, std::int64_t piece = 333)
{
    std::vector<Sample> out(std::size_t(frames) * mixer.layout().channels);
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    std::int64_t done = 0;
    while (done < frames) {
        // Pieces of 333 do not divide a period of 1000: the fourth call covers frames 999 to 1331
        // and so crosses the boundary within one call.
        const std::int64_t got = mixer.render(bytes + done * mixer.layout().frameBytes(), std::min(piece, frames - done));
        // No frames means the playback has ended. The resize below then cuts the buffer to what
        // came, so callers can read the real length from size().
        if (got == 0)
            break;
        done += got;
    }
    out.resize(std::size_t(done) * mixer.layout().channels);
    return out;
}

TEST(LoopMixerTest, PlaysThePeriodsOwnSamplesRoundAndRoundWithoutASeam)
{
    const auto period = randomPeriod(1000, 44100, 2);
    LoopMixer mixer({44100, 2, OutputSample::int16});
    mixer.start(period);
    const std::vector<std::int16_t> out = renderAll<std::int16_t>(mixer, 3500);
    ASSERT_EQ(out.size(), 7000u);
    // 3500 frames are three and a half rounds of 1000; with two channels a round is 2000 samples,
    // so sample 2001 must equal sample 1 of the period.
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], std::lround(period->samples[i % 2000] * 32768.0)) << "sample " << i;
}

struct ChannelCase {
    const char* name;
    int periodChannels;
    int outputChannels;
    // Entry k is the period's channel heard on output channel k. The test indexes it unchecked, so
    // it needs outputChannels entries, each below periodChannels.
    std::vector<int> sourceOfOutput;
};

class ChannelMapping : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(ChannelMapping, EachOutputChannelPlaysOneOfThePeriods)
{
    const ChannelCase c = GetParam();
    const auto period = randomPeriod(100, 48000, c.periodChannels);
    LoopMixer mixer({48000, c.outputChannels, OutputSample::float32});
    mixer.start(period);
    const std::vector<float> out = renderAll<float>(mixer, 250);
    for (int frame = 0; frame < 250; ++frame)
        for (int channel = 0; channel < c.outputChannels; ++channel)
            ASSERT_EQ(out[frame * c.outputChannels + channel],
                      float(period->samples[(frame % 100) * c.periodChannels + c.sourceOfOutput[channel]]));
}

INSTANTIATE_TEST_SUITE_P(Layouts, ChannelMapping,
                         ::testing::Values(ChannelCase{"MonoOnStereo", 1, 2, {0, 0}},
                                           ChannelCase{"StereoOnMono", 2, 1, {0}},
                                           ChannelCase{"StereoOnSix", 2, 6, {0, 1, 0, 1, 0, 1}},
                                           ChannelCase{"SixOnStereo", 6, 2, {0, 1}}),
                         [](const ::testing::TestParamInfo<ChannelCase>& info) { return info.param.name; });

TEST(LoopMixerTest, AnotherRateIsResampledAroundTheLoop)
{
    // 25 cycles of a sine in a period of 1000 frames at 32 kHz: 800 Hz.
    const int frames = 1000, cycles = 25;
    std::vector<double> sine(frames);
    for (int i = 0; i < frames; ++i)
        sine[i] = 0.5 * std::sin(2.0 * std::numbers::pi * cycles * i / frames);
    LoopMixer mixer({44100, 1, OutputSample::float32});
    mixer.start(periodOf(sine, 32000, 1));
    // 4410 frames at 44.1 kHz are 0.1 s, or 3200 period frames: the loop point is crossed three
    // times. The comparison starts at frame 0, so a delay from the resampling would fail it too.
    const std::vector<float> out = renderAll<float>(mixer, 4410);
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_NEAR(out[i], 0.5 * std::sin(2.0 * std::numbers::pi * 800.0 * double(i) / 44100.0), 2e-3) << i;
}

TEST(LoopMixerTest, ANewPeriodTakesOverAtTheBoundaryWithAnEqualPowerCrossfade)
{
    LoopMixer mixer({48000, 1, OutputSample::float32});
    mixer.start(constantPeriod(0.25, 1000, 48000));
    renderAll<float>(mixer, 100);
    mixer.switchTo(constantPeriod(-0.25, 700, 48000));
    const std::vector<float> out = renderAll<float>(mixer, 5000);
    const auto crossfade = std::size_t(std::llround(crossfadeSeconds * 48000));
    for (std::size_t i = 0; i < 900; ++i)
        ASSERT_EQ(out[i], 0.25f) << i;
    // The gains cos and sin have squares that add up to 1. Halfway both are 0.707, and the
    // opposite constants 0.25 and -0.25 cancel to 0.
    for (std::size_t i = 0; i < crossfade; ++i) {
        const double angle = 0.5 * std::numbers::pi * double(i) / double(crossfade);
        ASSERT_NEAR(out[900 + i], 0.25 * (std::cos(angle) - std::sin(angle)), 1e-6) << i;
    }
    for (std::size_t i = 900 + crossfade; i < out.size(); ++i)
        ASSERT_EQ(out[i], -0.25f) << i;
}

TEST(LoopMixerTest, AFadeOutFollowsARaisedCosineToSilenceAndEndsThere)
{
    LoopMixer mixer({48000, 1, OutputSample::float32});
    mixer.start(constantPeriod(0.5, 1000, 48000));
    renderAll<float>(mixer, 10);
    mixer.fadeOut(0.01);
    mixer.fadeOut(0.5); // a later end does not stretch the fade
    const std::vector<float> out = renderAll<float>(mixer, 10000);
    ASSERT_EQ(out.size(), 480u);
    // 0.01 s at 48 kHz gives 480 frames. The gain starts at 1, is a half at frame 240, where the
    // output is 0.25, and nears 0 at the last.
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_NEAR(out[i], 0.25 * (1.0 + std::cos(std::numbers::pi * double(i) / 480.0)), 1e-6) << i;
    EXPECT_TRUE(mixer.finished());
}

// A duration's end is counted in rendered samples: asked for late, it still
// ends there, a period's own samples going out untouched until its fade.
TEST(LoopMixerTest, AnEndAskedForAheadComesAtItsFrameAfterItsFade)
{
    LoopMixer mixer({48000, 1, OutputSample::float32});
    mixer.start(constantPeriod(0.5, 1000, 48000));
    renderAll<float>(mixer, 1234);
    // The end is a frame counted from the start of playback, not from this call, so of the 5000
    // frames 3766 are still to come.
    mixer.fadeOutToEndAt(5000, 0.01);
    const std::vector<float> out = renderAll<float>(mixer, 100000);
    ASSERT_EQ(out.size(), 5000u - 1234u);
    EXPECT_EQ(mixer.framesRendered(), 5000);
    EXPECT_TRUE(mixer.finished());
    // Index 3286 here, frame 4520 of the playback: the fade is placed so that it ends at 5000,
    // rather than starting there.
    const std::size_t fadeFrom = out.size() - 480;
    for (std::size_t i = 0; i < fadeFrom; ++i)
        ASSERT_EQ(out[i], 0.5f) << i;
    for (std::size_t i = fadeFrom; i < out.size(); ++i)
        ASSERT_NEAR(out[i], 0.25 * (1.0 + std::cos(std::numbers::pi * double(i - fadeFrom) / 480.0)), 1e-6) << i;
}

TEST(LoopMixerTest, AStopBeforeTheEndAskedForFadesAtOnceAndTooLittleTimeLeftShortensTheFade)
{
    LoopMixer stopped({48000, 1, OutputSample::float32});
    stopped.start(constantPeriod(0.5, 1000, 48000));
    stopped.fadeOutToEndAt(48000, 0.5);
    renderAll<float>(stopped, 100);
    stopped.fadeOut(0.01);
    EXPECT_EQ(renderAll<float>(stopped, 100000).size(), 480u);

    LoopMixer late({48000, 1, OutputSample::float32});
    late.start(constantPeriod(0.5, 1000, 48000));
    renderAll<float>(late, 4900);
    // The fade asked for is 24000 frames but 100 are left. It is squeezed into them, not cut off
    // partway: full level at index 0, half at index 50.
    late.fadeOutToEndAt(5000, 0.5);
    const std::vector<float> out = renderAll<float>(late, 100000);
    ASSERT_EQ(out.size(), 100u);
    EXPECT_NEAR(out[0], 0.5, 1e-6);
    EXPECT_NEAR(out[50], 0.25, 1e-6);
}

// A sleep timer cancelled or set anew drops the end it asked for, as long as
// its fade has not begun; once begun, the fade goes on to its end.
TEST(LoopMixerTest, AnEndNotYetFadingCanBeCancelledButAFadeBegunGoesOn)
{
    LoopMixer ahead({48000, 1, OutputSample::float32});
    ahead.start(constantPeriod(0.5, 1000, 48000));
    ahead.fadeOutToEndAt(5000, 0.01);
    EXPECT_EQ(ahead.fadeOutEnd(), 5000);
    renderAll<float>(ahead, 1000);
    // At frame 1000 the fade, due from 4520, has not begun, so the end can still be dropped. Were
    // it to survive, 4000 frames would follow instead of 8000.
    ahead.cancelFadeOutAhead();
    EXPECT_EQ(ahead.fadeOutEnd(), std::nullopt);
    ahead.fadeOutToEndAt(9000, 0.01);
    EXPECT_EQ(renderAll<float>(ahead, 100000).size(), 8000u) << "the later end holds once the earlier is gone";

    LoopMixer begun({48000, 1, OutputSample::float32});
    begun.start(constantPeriod(0.5, 1000, 48000));
    begun.fadeOutToEndAt(5000, 0.01);
    // Frame 4600 is 80 frames into the fade that began at 4520, so the cancel changes nothing and
    // the remaining 400 come.
    renderAll<float>(begun, 4600);
    begun.cancelFadeOutAhead();
    EXPECT_EQ(renderAll<float>(begun, 100000).size(), 400u);
}

TEST(LoopMixerTest, ANewLevelRampsAtOnceAndItsPeriodTakesOverInStepWithoutABump)
{
    LoopMixer mixer({48000, 1, OutputSample::float32});
    mixer.start(constantPeriod(0.5, 1000, 48000));
    renderAll<float>(mixer, 100);
    mixer.setPeriodGain(0.5);
    const auto ramp = std::size_t(std::llround(gainRampSeconds * 48000));
    std::vector<float> out = renderAll<float>(mixer, std::int64_t(ramp) + 10);
    for (std::size_t i = 0; i < ramp; ++i)
        ASSERT_NEAR(out[i], 0.5 - 0.25 * 0.5 * (1.0 - std::cos(std::numbers::pi * double(i) / double(ramp))), 1e-6);
    // The same sound made at the new level blends in at equal gain: no rise.
    mixer.crossfadeTo(constantPeriod(0.25, 1000, 48000), Crossfade::inStep);
    // During the blend the old period at gain 0.5 and the new one at full gain both give 0.25, and
    // weights adding up to 1 keep it there. An equal-power blend would rise to about 0.354 midway.
    out = renderAll<float>(mixer, 5000);
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_NEAR(out[i], 0.25, 1e-6) << i;
    EXPECT_FALSE(mixer.switchPending());
}

TEST(LoopMixerTest, AnUnrelatedPeriodCrossfadesAtOnceFromItsStart)
{
    LoopMixer mixer({48000, 1, OutputSample::float32});
    // The period is far longer than the 5100 frames drawn, so the takeover cannot come from
    // reaching its boundary.
    mixer.start(constantPeriod(0.25, 100000, 48000));
    renderAll<float>(mixer, 100);
    mixer.crossfadeTo(constantPeriod(-0.25, 700, 48000), Crossfade::fromStart);
    const std::vector<float> out = renderAll<float>(mixer, 5000);
    const auto crossfade = std::size_t(std::llround(crossfadeSeconds * 48000));
    for (std::size_t i = 0; i < crossfade; ++i) {
        const double angle = 0.5 * std::numbers::pi * double(i) / double(crossfade);
        ASSERT_NEAR(out[i], 0.25 * (std::cos(angle) - std::sin(angle)), 1e-6) << i;
    }
    for (std::size_t i = crossfade; i < out.size(); ++i)
        ASSERT_EQ(out[i], -0.25f) << i;
}

TEST(LoopMixerTest, TheVolumeScalesTheOutputAfterAShortRampAndAFadeInRisesFromSilence)
{
    LoopMixer mixer({48000, 1, OutputSample::float32});
    // Set before the start, the volume holds from the first frame without a ramp, so the fade-in
    // rises to 0.5 times 0.5, or 0.25.
    mixer.setVolume(0.5);
    mixer.start(constantPeriod(0.5, 1000, 48000), 0.01);
    std::vector<float> out = renderAll<float>(mixer, 480);
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_NEAR(out[i], 0.25 * 0.5 * (1.0 - std::cos(std::numbers::pi * double(i) / 480.0)), 1e-6) << i;
    mixer.setVolume(1.0);
    out = renderAll<float>(mixer, 5000);
    const auto ramp = std::size_t(std::llround(gainRampSeconds * 48000));
    EXPECT_GT(out[ramp / 2], 0.25f);
    EXPECT_LT(out[ramp / 2], 0.5f);
    for (std::size_t i = ramp; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0.5f) << i;
}

} // namespace

// Where in the period a frame rendered some frames ago lies, counted in the
// period's own frames when the output resamples it; unknown while one
// period crossfades into another, and before the start.
TEST(LoopMixerTest, TellsWhereInThePeriodARenderedFrameLies)
{
    // The count back starts at the next frame to be rendered: after 3500 frames, 0 back is 3500
    // mod 1000, or 500, and 600 back is 2900, or 900. At 88200 Hz two output frames span one
    // period frame, so 3500 become 1750, or 750. 3501 back lies before the start.
    const struct {
        int outputRate;
        std::int64_t rendered;
        std::int64_t back;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {44100, 3500, 0, 500}, {44100, 3500, 600, 900}, {44100, 3500, 3500, 0},
        {44100, 3500, 3501, std::nullopt}, {88200, 3500, 0, 750},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outputRate);
        SCOPED_TRACE(c.back);
        LoopMixer mixer({c.outputRate, 1, OutputSample::float32});
        EXPECT_EQ(mixer.periodFrameOf(0), std::nullopt);
        mixer.start(randomPeriod(1000, 44100, 1));
        renderAll<float>(mixer, c.rendered);
        EXPECT_EQ(mixer.periodFrameOf(c.back), c.expected);
    }
    LoopMixer mixer({44100, 1, OutputSample::float32});
    mixer.start(randomPeriod(1000, 44100, 1));
    renderAll<float>(mixer, 100);
    mixer.crossfadeTo(constantPeriod(0.5, 1000, 44100), Crossfade::fromStart);
    renderAll<float>(mixer, 10);
    EXPECT_EQ(mixer.periodFrameOf(0), std::nullopt);
}
