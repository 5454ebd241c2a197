// SPDX-License-Identifier: GPL-3.0-or-later
#include "SoundFileSupport.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <sys/wait.h>

// velorin-cli measure of recordings made at test time, its report read
// back with Qt's JSON parser, its files with libsndfile and sox. No sound
// device takes part: a file of Velorin's measured as its own recording is
// a system that changes nothing.

namespace {

struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

std::string contentsOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

QJsonObject jsonOf(const ToolRun& run) { return QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object(); }

double frequencyOf(const QJsonValue& point) { return point["frequency_hz"].toDouble(); }

// One bin of the transform of `samples`, summed as the definition says.
std::complex<double> dftBin(const std::vector<double>& samples, std::size_t k)
{
    const std::size_t size = samples.size();
    std::complex<double> sum;
    for (std::size_t n = 0; n < size; ++n)
        sum += samples[n] * std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(n * k % size) /
                                                static_cast<double>(size));
    return sum;
}

class MeasureCommandTest : public ::testing::Test {
protected:
    ToolRun tool(const std::vector<std::string>& args)
    {
        std::string command = quoted(VELORIN_CLI);
        for (const std::string& arg : args)
            command += ' ' + quoted(arg);
        const std::string out = dir.file("stdout"), err = dir.file("stderr");
        const int raw = std::system((command + " >" + quoted(out) + " 2>" + quoted(err)).c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, contentsOf(out), contentsOf(err)};
    }

    // A float file of Velorin's of 2^16-sample periods (1.5 s at 44.1 kHz).
    std::string reference(const std::vector<std::string>& extra = {})
    {
        const std::string path = dir.file("reference.wav");
        std::vector<std::string> args{"generate", "--period", "0.5s", "--format", "float32", "--duration", "5s"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(path);
        EXPECT_EQ(tool(args).status, 0);
        return path;
    }

    std::string textFile(const std::string& name, const std::string& text)
    {
        const std::string path = dir.file(name);
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    TempDir dir;
};

} // namespace

// A microphone with a 10 dB bump at 1 kHz (and 30 degrees there): the
// system measured is flat, so what is left is the bump taken out, in the
// spread, the rows and the impulse alike.
TEST_F(MeasureCommandTest, EveryFigureIsOfTheCorrectedResponse)
{
    const std::string ref = reference();
    const std::string mic = textFile("mic.txt", "20\t0\t0\n500\t0\t0\n1000\t10\t30\n2000\t0\t0\n20000\t0\t0\n");
    const std::string impulse = dir.file("impulse.wav");
    const ToolRun run = tool({"measure", "--periods", "2", "--json", "--smoothing", "none", "--mic", mic, "--impulse",
                              impulse, "--reference", ref, ref});
    ASSERT_EQ(run.status, 0) << run.err;
    const QJsonObject measured = jsonOf(run);
    const QJsonArray response = measured["response"].toArray();
    double lowest = 0.0, highest = 0.0;
    for (const QJsonValue point : response)
        if (frequencyOf(point) >= 50.0 && frequencyOf(point) <= 15000.0) {
            lowest = std::min(lowest, point["magnitude_db"].toDouble());
            highest = std::max(highest, point["magnitude_db"].toDouble());
        }
    EXPECT_NEAR(highest - lowest, 10.0, 0.01);
    EXPECT_NEAR(measured["deviation_db"].toDouble(), highest - lowest, 1e-3);

    const ToolRun text =
        tool({"measure", "--periods", "2", "--smoothing", "none", "--mic", mic, "--reference", ref, ref});
    char spread[64];
    std::snprintf(spread, sizeof spread, "%.2f dB from its lowest to its highest", highest - lowest);
    EXPECT_NE(text.out.find(spread), std::string::npos) << text.out.substr(0, 600);

    const SoundFile read = readWithSndfile(impulse);
    ASSERT_EQ(read.samples.size(), std::size_t{1} << 16);
    const double binHz = 44100.0 / static_cast<double>(read.samples.size());
    for (const double hz : {100.0, 700.0, 1000.0, 1414.0, 5000.0}) {
        SCOPED_TRACE(hz);
        const auto k = static_cast<std::size_t>(std::lround(hz / binHz));
        const QJsonValue row = response[static_cast<qsizetype>(k - 1)];
        ASSERT_DOUBLE_EQ(frequencyOf(row), static_cast<double>(k) * binHz);
        const std::complex<double> bin = dftBin(read.samples, k);
        EXPECT_NEAR(20.0 * std::log10(std::abs(bin)), row["magnitude_db"].toDouble(), 1e-3);
        EXPECT_NEAR(std::remainder(std::arg(bin) * 180.0 / std::numbers::pi - row["phase_deg"].toDouble(), 360.0),
                    0.0, 0.01);
    }
}

TEST_F(MeasureCommandTest, SaysWhatItReadOfAMicrophoneFileWithDecimalCommas)
{
    const std::string ref = reference();
    const std::string mic = textFile("mic.txt", "\"Sens Factor =-1,007dB, SERNO: 7\"\r\n20,0;-0,857\r\n1000,5;2,25\r\n"
                                                "20000,0;-1,5\r\n");
    const ToolRun text = tool({"measure", "--periods", "2", "--mic", mic, "--reference", ref, ref});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out.substr(0, text.out.find('\n') + 1),
              "Microphone: " + mic + ", 3 points from 20 Hz to 20 kHz, sensitivity -1.007 dB\n");

    const ToolRun run =
        tool({"measure", "--periods", "2", "--json", "--smoothing", "none", "--mic", mic, "--reference", ref, ref});
    ASSERT_EQ(run.status, 0) << run.err;
    const QJsonObject measured = jsonOf(run);
    const QJsonObject read = measured["microphone"].toObject();
    EXPECT_EQ(read["file"].toString().toStdString(), mic);
    EXPECT_EQ(read["points"].toInt(), 3);
    EXPECT_EQ(read["lowest_hz"].toDouble(), 20.0);
    EXPECT_EQ(read["highest_hz"].toDouble(), 20000.0);
    EXPECT_EQ(read["sensitivity_db"].toDouble(), -1.007);
    EXPECT_FALSE(read.contains("sensitivity_hz"));
    // The flat system less the microphone's 2.25 dB at 1000.5 Hz.
    for (const QJsonValue point : measured["response"].toArray())
        if (std::abs(frequencyOf(point) - 1000.5) < 0.35)
            EXPECT_NEAR(point["magnitude_db"].toDouble(), -2.25, 1e-3) << frequencyOf(point);

    const std::string ambiguous = textFile("ambiguous.txt", "Hz,dB\n20,0,-0,857\n20000,0,1,5\n");
    const ToolRun refused = tool({"measure", "--mic", ambiguous, "--reference", ref, ref});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("--mic: " + ambiguous + ": line 2: its 4 numbers apart by commas are too many"),
              std::string::npos)
        << refused.err;
}
