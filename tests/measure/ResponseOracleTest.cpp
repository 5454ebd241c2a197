// SPDX-License-Identifier: GPL-3.0-or-later
// measure's coherence against scipy.signal.coherence, and its group delay
// against a delay of half a sample, on recordings numpy makes at test time
// of a file velorin-cli wrote.

#include "TestSupport.h"
#include "ToolRun.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace {

// Text that does not parse yields an empty object, whose lookups then read as 0 or an empty array,
// so the tests check the number of points before their values.
QJsonObject jsonObject(const std::string& text) { return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object(); }

// Goes to both measure and the script, so that both average the same number of periods.
constexpr int periods = 4;
// The script is not handed this figure, so it has to agree with the delay the script itself
// applies.
constexpr double delaySamples = 0.5;

class ResponseOracle : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string(ORACLE_PYTHON).empty())
            GTEST_SKIP() << "no python3 with numpy and scipy";
        const ToolRun made = shellRun(dir, quoted(VELORIN_CLI) + " generate --period 0.5s --duration 10s --format float32 " +
                                            quoted(reference));
        ASSERT_EQ(made.status, 0) << made.err;
    }

    ToolRun oracle(const std::string& arguments)
    {
        return shellRun(dir, quoted(ORACLE_PYTHON) + " " + quoted(ORACLE_SCRIPT) + " " + arguments);
    }

    std::string recording(bool noisy)
    {
        const std::string path = dir.file(noisy ? "noisy.wav" : "clean.wav");
        const ToolRun made = oracle("make " + quoted(reference) + " " + quoted(path) + (noisy ? "" : " clean"));
        // EXPECT, since ASSERT returns without a value and so cannot stand in a function that
        // returns one; after a failure the path is still returned.
        EXPECT_EQ(made.status, 0) << made.err;
        return path;
    }

    QJsonObject measured(const std::string& recording, const std::string& smoothing)
    {
        const ToolRun run = shellRun(dir, quoted(VELORIN_CLI) + " measure --json --periods " + std::to_string(periods) +
                                           " --smoothing " + smoothing + " --reference " + quoted(reference) + " " +
                                           quoted(recording));
        EXPECT_EQ(run.status, 0) << run.err;
        return jsonObject(run.out);
    }

    TempDir dir;
    // Declared after dir because members are initialised in that order and this one calls it.
    const std::string reference = dir.file("reference.wav");
};

} // namespace

// Bin for bin, with the noise beside the period from 3 to 6 kHz giving the
// coherence a shape to follow.
TEST_F(ResponseOracle, TheCoherenceIsScipysOverThePeriodsAveraged)
{
    const std::string noisy = recording(true);
    const QJsonObject ours = measured(noisy, "none");
    // Coherence depends on which samples are averaged, so the script is told to start where
    // measure did.
    const int start = ours["delay_samples"].toInt();
    const ToolRun truth = oracle("truth " + quoted(reference) + " " + quoted(noisy) + " " +
                                 std::to_string(start) + " " + std::to_string(periods));
    ASSERT_EQ(truth.status, 0) << truth.err;
    const QJsonArray scipys = jsonObject(truth.out)["coherence"].toArray();
    const double binHz = ours["sample_rate"].toDouble() / ours["period_samples"].toDouble();
    const QJsonArray points = ours["response"].toArray();
    // A period of 65,536 samples gives scipy 32,769 bins and measure 32,767. Two empty answers
    // fail here too, as 0 is not -2.
    ASSERT_EQ(points.size(), scipys.size() - 2) << "every bin but 0 Hz and half the rate";
    double lowestInTheNoise = 1.0, lowestBelowIt = 1.0;
    for (const QJsonValue value : points) {
        const QJsonObject point = value.toObject();
        const double hz = point["frequency_hz"].toDouble();
        const double coherence = point["coherence"].toDouble();
        // Rounding recovers the whole bin number from a frequency: at 44.1 kHz bins lie 0.673 Hz
        // apart, and 999.95 Hz is bin 1486.
        const double scipy = scipys[qsizetype(std::lround(hz / binHz))].toDouble();
        ASSERT_NEAR(coherence, scipy, 2e-5) << hz << " Hz";
        // Keeps 500 Hz inside each edge of the noise, where the coherence is in transition.
        if (hz > 3500.0 && hz < 5500.0)
            lowestInTheNoise = std::min(lowestInTheNoise, coherence);
        if (hz < 300.0)
            lowestBelowIt = std::min(lowestBelowIt, coherence);
    }
    // Without this dip, two curves that both stayed near 1 would agree and prove little.
    EXPECT_LT(lowestInTheNoise, 0.5);
    EXPECT_GT(lowestBelowIt, 0.99);
}

// The period arrives half a sample late: the report's delay takes the whole
// samples, the group delay the rest, at every bin and in every band.
TEST_F(ResponseOracle, TheGroupDelayIsWhatTheWholeSamplesOfTheDelayLeave)
{
    const std::string clean = recording(false);
    for (const std::string smoothing : {"none", "1/6"}) {
        SCOPED_TRACE(smoothing);
        const QJsonObject ours = measured(clean, smoothing);
        // At 44.1 kHz a reported delay of 0 leaves +0.01134 ms, and one of 1 leaves -0.01134 ms.
        const double expectedMs =
            1000.0 * (delaySamples - ours["delay_samples"].toDouble()) / ours["sample_rate"].toDouble();
        const QJsonArray points = ours["response"].toArray();
        // An empty response would otherwise pass, the loop below checking nothing.
        ASSERT_GT(points.size(), 10);
        for (const QJsonValue value : points) {
            const QJsonObject point = value.toObject();
            ASSERT_NEAR(point["group_delay_ms"].toDouble(), expectedMs, 2e-5) << point["frequency_hz"].toDouble();
            // A pure delay without noise is a linear system, so its coherence stays at 1.
            ASSERT_NEAR(point["coherence"].toDouble(), 1.0, 1e-5) << point["frequency_hz"].toDouble();
        }
    }
}
