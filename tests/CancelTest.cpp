#include "noise/Cancel.h"
#include "noise/Loudness.h"
#include "noise/NoiseGenerator.h"
#include "noise/Presets.h"
#include "noise/SpectralShaping.h"
#include "noise/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

using namespace velorin;

namespace {

// More than a pass of the pool asks at most: each of its tasks once, and
// the pass itself.
constexpr int tasksOfOnePass = 64;

// Says yes from its `yesFrom`-th question on, counting every question.
struct CountingCancel {
    explicit CountingCancel(int yesFrom) : yesFrom(yesFrom) {}
    CancelCheck check()
    {
        return [this] { return ++asked >= yesFrom; };
    }
    int yesFrom;
    std::atomic<int> asked = 0;
};

TEST(CancelTest, ACancelledPoolRunsNoTaskAndThrows)
{
    for (const int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        std::atomic<bool> stop = false;
        WorkerPool pool(threads, [&] { return stop.load(); });
        std::atomic<int> ran = 0;
        pool.forEach(10, [&](int) { ++ran; });
        EXPECT_EQ(ran, 10);
        stop = true;
        EXPECT_THROW(pool.forEach(10, [&](int) { ++ran; }), Cancelled);
        EXPECT_EQ(ran, 10);
    }
}

// A long pass stops within it: the tasks not yet begun are left undone.
TEST(CancelTest, APassStopsBetweenItsTasks)
{
    std::atomic<bool> stop = false;
    WorkerPool pool(1, [&] { return stop.load(); });
    std::vector<int> ran;
    EXPECT_THROW(pool.forEach(10,
                              [&](int i) {
                                  ran.push_back(i);
                                  stop = i == 3;
                              }),
                 Cancelled);
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));
}

// Each long computation is asked often along its way and stops at the
// first yes, wherever it is, leaving the generator's random source where
// it was, so that the next period is the one the cancelled one would
// have been.
TEST(CancelTest, EveryLongComputationStopsAtTheFirstYes)
{
    NoiseSettings crest;
    crest.crestDb = 10.0;
    NoiseSettings loudness;
    loudness.levelTarget = LevelTarget::loudness;
    loudness.levelDb = -23.0;
    NoiseSettings peak;
    peak.levelTarget = LevelTarget::peak;
    peak.levelDb = -1.0;
    peak.channels = 2;
    NoiseSettings exactStereo;
    exactStereo.magnitudes = Magnitudes::exact;
    exactStereo.channels = 2;
    exactStereo.correlation = 0.5;
    struct Case {
        const char* name;
        NoiseSettings settings;
    };
    for (const Case& c : {Case{"classic", NoiseSettings{}}, Case{"crest", crest}, Case{"loudness", loudness}, Case{"peak", peak},
                          Case{"exact stereo", exactStereo}}) {
        SCOPED_TRACE(c.name);
        CountingCancel never(1 << 30);
        const RandomState start = seededRandomState(c.settings);
        RandomState state = start;
        const PeriodResult whole = synthesisePeriod(c.settings, state, 2, never.check());
        const int questions = never.asked;
        EXPECT_GT(questions, 10) << "asked too seldom to stop soon";
        for (const int yesFrom : {1, questions / 2, questions}) {
            SCOPED_TRACE(yesFrom);
            CountingCancel cancel(yesFrom);
            RandomState cancelled = start;
            EXPECT_THROW(synthesisePeriod(c.settings, cancelled, 2, cancel.check()), Cancelled);
            // The tasks of the pass under way ask once each, none begins.
            EXPECT_LT(cancel.asked, yesFrom + tasksOfOnePass) << "went on after the yes";
            EXPECT_TRUE(cancelled.x == start.x && cancelled.y == start.y && cancelled.z == start.z);
        }
        RandomState again = start;
        EXPECT_EQ(synthesisePeriod(c.settings, again, 2).period.bytes, whole.period.bytes);
    }
}

// The weights of the longest period with Butterworth band edges and a
// notch take over a second by themselves.
TEST(CancelTest, TheWeightsOfALongPeriodStop)
{
    NoiseSettings band = findPreset("calibration")->settings;
    band.notchHz = 1000.0;
    CountingCancel cancel(1);
    EXPECT_THROW(binWeights(band, longestPeriodOrder, cancel.check()), Cancelled);
    EXPECT_EQ(cancel.asked, 1);
}

TEST(CancelTest, TheLoudnessOfALongPeriodStops)
{
    const PeriodResult made = NoiseGenerator(NoiseSettings{}).nextPeriod();
    CountingCancel cancel(3);
    EXPECT_THROW(loopedLoudness(made.period, cancel.check()), Cancelled);
    EXPECT_LT(cancel.asked, 3 + tasksOfOnePass);
}

} // namespace
