#include "TestSupport.h"

#include <QByteArray>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/wait.h>

namespace {

struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

std::string shellWord(const std::string& text) { return "'" + text + "'"; }

std::string contentsOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

ToolRun shell(const TempDir& dir, const std::string& command)
{
    const std::string out = dir.file("stdout"), err = dir.file("stderr");
    const int raw = std::system((command + " >" + shellWord(out) + " 2>" + shellWord(err)).c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, contentsOf(out), contentsOf(err)};
}

bool have(const std::string& tool) { return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0; }

QJsonObject jsonObject(const std::string& text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return document.object();
}

// A file one of the tools makes; OUT stands for its path.
struct MadeFile {
    const char* name;
    const char* tool;
    const char* command;
};

std::ostream& operator<<(std::ostream& out, const MadeFile& file) { return out << file.name; }

std::string commandFor(const MadeFile& file, const std::string& path)
{
    std::string command = file.command;
    command.replace(command.find("OUT"), 3, shellWord(path));
    if (std::string(file.tool) == "velorin-cli")
        command = shellWord(VELORIN_CLI) + command.substr(std::string("velorin-cli").size());
    return command;
}

class AnalyseFiles : public ::testing::TestWithParam<MadeFile> {
protected:
    // The made file's path; skips when its tool is missing.
    std::string made()
    {
        const MadeFile& file = GetParam();
        if (std::string(file.tool) != "velorin-cli" && !have(file.tool))
            return {};
        const std::string path = dir.file(std::string(file.name) + ".wav");
        const ToolRun run = shell(dir, commandFor(file, path));
        EXPECT_EQ(run.status, 0) << run.err;
        return path;
    }
    QJsonObject analysed(const std::string& path)
    {
        const ToolRun run = shell(dir, shellWord(VELORIN_CLI) + " analyze --json " + shellWord(path));
        EXPECT_EQ(run.status, 0) << run.err;
        return jsonObject(run.out);
    }

    TempDir dir;
};

const MadeFile madeFiles[] = {
    {"sox_pink_16", "sox", "sox -R -n -r 44100 -b 16 -c 1 OUT synth 20 pinknoise"},
    {"sox_brown_24", "sox", "sox -R -n -r 48000 -b 24 -c 1 OUT synth 20 brownnoise"},
    {"sox_white_float", "sox", "sox -R -n -r 44100 -e floating-point -b 32 -c 1 OUT synth 20 whitenoise vol 0.5"},
    {"sox_white_double", "sox", "sox -R -n -r 96000 -e floating-point -b 64 -c 1 OUT synth 10 whitenoise vol 0.5"},
    {"sox_pink_8_stereo", "sox", "sox -R -n -r 22050 -b 8 -c 2 OUT synth 20 pinknoise"},
    {"sox_pink_32", "sox", "sox -R -n -r 44100 -e signed-integer -b 32 -c 1 OUT synth 20 pinknoise"},
    {"ffmpeg_white", "ffmpeg", "ffmpeg -v error -f lavfi -i anoisesrc=color=white:r=44100:d=20:a=0.3:seed=1 OUT"},
    {"ffmpeg_pink", "ffmpeg", "ffmpeg -v error -f lavfi -i anoisesrc=color=pink:r=44100:d=20:a=0.3:seed=1 OUT"},
    {"ffmpeg_brown", "ffmpeg", "ffmpeg -v error -f lavfi -i anoisesrc=color=brown:r=44100:d=20:a=0.3:seed=1 OUT"},
    {"ffmpeg_blue", "ffmpeg", "ffmpeg -v error -f lavfi -i anoisesrc=color=blue:r=44100:d=20:a=0.3:seed=1 OUT"},
    {"ffmpeg_violet", "ffmpeg", "ffmpeg -v error -f lavfi -i anoisesrc=color=violet:r=44100:d=20:a=0.3:seed=1 OUT"},
    {"ffmpeg_velvet", "ffmpeg", "ffmpeg -v error -f lavfi -i anoisesrc=color=velvet:r=44100:d=20:a=0.3:seed=1 OUT"},
    {"velorin_pink", "velorin-cli", "velorin-cli generate --duration 20s OUT"},
    {"velorin_brown_stereo_24", "velorin-cli",
     "velorin-cli generate --duration 20s --colour brown --channels 2 --correlation 0.5 --format pcm24 OUT"},
    {"velorin_blue_exact_float", "velorin-cli",
     "velorin-cli generate --duration 20s --colour blue --exact-magnitudes --rate 48000 --format float32 OUT"},
    {"velorin_band_6_channels", "velorin-cli",
     "velorin-cli generate --duration 20s --low-cut 100 --high-cut 8000 --order 4 --channels 6 OUT"},
};

void expectNear(const QJsonValue& ours, const QJsonValue& oracle, double tolerance, const std::string& what)
{
    ASSERT_TRUE(ours.isDouble() && oracle.isDouble()) << what;
    EXPECT_NEAR(ours.toDouble(), oracle.toDouble(), tolerance) << what;
}

TEST_P(AnalyseFiles, FiguresAgreeWithNumpyAndScipy)
{
    if (std::string(ORACLE_PYTHON).empty())
        GTEST_SKIP() << "no python3 with numpy and scipy";
    const std::string path = made();
    if (path.empty())
        GTEST_SKIP() << GetParam().tool << " is not installed";
    const ToolRun oracleRun = shell(dir, shellWord(ORACLE_PYTHON) + " " + shellWord(ORACLE_SCRIPT) + " " + shellWord(path));
    ASSERT_EQ(oracleRun.status, 0) << oracleRun.err;
    const QJsonObject oracle = jsonObject(oracleRun.out);
    const QJsonObject ours = analysed(path);

    EXPECT_EQ(ours["sample_rate"].toInt(), oracle["sample_rate"].toInt());
    ASSERT_EQ(ours["channels"].toInt(), oracle["channels"].toInt());
    expectNear(ours["duration_s"], oracle["duration_s"], 1e-9, "duration");
    const QJsonArray ourChannels = ours["per_channel"].toArray(), oracleChannels = oracle["per_channel"].toArray();
    for (qsizetype c = 0; c < ourChannels.size(); ++c) {
        const QJsonObject a = ourChannels[c].toObject(), b = oracleChannels[c].toObject();
        const std::string channel = "channel " + std::to_string(c) + " ";
        expectNear(a["rms_dbfs"], b["rms_dbfs"], 0.01, channel + "RMS");
        expectNear(a["rms_dbfs_square"], b["rms_dbfs_square"], 0.01, channel + "RMS, square reference");
        expectNear(a["peak_dbfs"], b["peak_dbfs"], 1e-6, channel + "peak");
        expectNear(a["dc"], b["dc"], 1e-9, channel + "DC");
        expectNear(a["kurtosis"], b["kurtosis"], 1e-6 * b["kurtosis"].toDouble(), channel + "kurtosis");
        expectNear(a["slope_db_per_octave"], b["slope_db_per_octave"], 0.02, channel + "slope");
        const QJsonArray ourBands = a["third_octave"].toArray(), oracleBands = b["third_octave"].toArray();
        ASSERT_EQ(ourBands.size(), oracleBands.size()) << channel;
        for (qsizetype i = 0; i < ourBands.size(); ++i) {
            const std::string band = channel + "band at " + std::to_string(ourBands[i]["centre_hz"].toDouble()) + " Hz";
            expectNear(ourBands[i]["level_db"], oracleBands[i]["level_db"], 0.1, band);
            expectNear(ourBands[i]["deviation_db"], oracleBands[i]["deviation_db"], 0.1, band + " deviation");
        }
        const QJsonArray ourRow = ours["correlation"].toArray()[c].toArray();
        const QJsonArray oracleRow = oracle["correlation"].toArray()[c].toArray();
        for (qsizetype other = 0; other < ourRow.size(); ++other)
            expectNear(ourRow[other], oracleRow[other], 1e-6, channel + "correlation");
    }
}

// ffmpeg's ebur128 filter prints its summary to one decimal.
double ffmpegSummary(const std::string& log, const std::string& label)
{
    const std::regex line("\\s" + label + ":\\s+(-?[0-9.]+)");
    double value = NAN;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
        value = std::stod((*it)[1]);
    return value;
}

TEST_P(AnalyseFiles, LoudnessAgreesWithFfmpeg)
{
    if (!have("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    const std::string path = made();
    if (path.empty())
        GTEST_SKIP() << GetParam().tool << " is not installed";
    const ToolRun meter = shell(dir, "ffmpeg -nostats -hide_banner -i " + shellWord(path) + " -af ebur128 -f null -");
    ASSERT_EQ(meter.status, 0) << meter.err;
    const QJsonObject ours = analysed(path);
    EXPECT_NEAR(ours["loudness_lufs"].toDouble(), ffmpegSummary(meter.err, "I"), 0.1);
    // ffmpeg gates the range on a histogram of its own, which moves a range
    // near zero by up to two of its 0.1 LU steps.
    EXPECT_NEAR(ours["loudness_range_lu"].toDouble(), ffmpegSummary(meter.err, "LRA"), 0.25);
}

INSTANTIATE_TEST_SUITE_P(Made, AnalyseFiles, ::testing::ValuesIn(madeFiles),
                         [](const auto& info) { return std::string(info.param.name); });

struct PeriodCase {
    MadeFile file;
    // 0 when the file does not repeat; loopable only counts when it does.
    long long period;
    bool loopable;
};

std::ostream& operator<<(std::ostream& out, const PeriodCase& c) { return out << c.file.name; }

class Periods : public ::testing::TestWithParam<PeriodCase> {
protected:
    TempDir dir;
};

TEST_P(Periods, FindTheShortestRepetition)
{
    const PeriodCase& c = GetParam();
    if (std::string(c.file.tool) != "velorin-cli" && !have(c.file.tool))
        GTEST_SKIP() << c.file.tool << " is not installed";
    const std::string path = dir.file("made.wav");
    ASSERT_EQ(shell(dir, commandFor(c.file, path)).status, 0);
    const ToolRun run = shell(dir, shellWord(VELORIN_CLI) + " analyze --json " + shellWord(path));
    ASSERT_EQ(run.status, 0) << run.err;
    const QJsonObject channel = jsonObject(run.out)["per_channel"].toArray()[0].toObject();
    if (c.period == 0) {
        EXPECT_TRUE(channel["period_samples"].isNull());
    } else {
        EXPECT_EQ(channel["period_samples"].toInteger(), c.period);
        EXPECT_EQ(channel["loopable"].toBool(), c.loopable);
    }
}

const PeriodCase periodCases[] = {
    {{"classic", "velorin-cli", "velorin-cli generate --duration 60s OUT"}, 524288, true},
    {{"cut", "velorin-cli", "velorin-cli generate --period 2.9 --duration 10s --cut OUT"}, 131072, false},
    {{"faded", "velorin-cli", "velorin-cli generate --period 2 --duration 10s --fade-in 0.5 OUT"}, 0, false},
    {{"sox", "sox", "sox -R -n -r 44100 -b 16 -c 1 OUT synth 20 pinknoise"}, 0, false},
};

INSTANTIATE_TEST_SUITE_P(Made, Periods, ::testing::ValuesIn(periodCases),
                         [](const auto& info) { return std::string(info.param.file.name); });

class AnalyzeCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have("sox"))
            GTEST_SKIP() << "sox is not installed";
        ASSERT_EQ(shell(dir, "sox -R -n -r 44100 -b 16 -c 2 " + shellWord(noise) + " synth 5 pinknoise").status, 0);
    }
    ToolRun analyze(const std::string& arguments) { return shell(dir, shellWord(VELORIN_CLI) + " analyze " + arguments); }

    TempDir dir;
    std::string noise = dir.file("noise.wav");
};

TEST_F(AnalyzeCommand, MeasuresTheStretchAsked)
{
    const ToolRun run = analyze("--json --from 1 --to 3.5 " + shellWord(noise));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_DOUBLE_EQ(jsonObject(run.out)["duration_s"].toDouble(), 2.5);
}

TEST_F(AnalyzeCommand, ReportsUnreadableFilesAndGoesOn)
{
    const std::string missing = dir.file("missing.wav"), text = dir.file("text.wav");
    std::ofstream(text) << "not a WAV file";
    const ToolRun run = analyze(shellWord(missing) + " " + shellWord(text) + " " + shellWord(noise));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot open " + missing), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(text + ":"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("verdict: pink"), std::string::npos) << run.out;
}

TEST_F(AnalyzeCommand, MeasuresATruncatedFileAsFarAsItGoes)
{
    const std::string cut = dir.file("cut.wav");
    ASSERT_EQ(shell(dir, "cp " + shellWord(noise) + " " + shellWord(cut) + " && truncate -s 100044 " + shellWord(cut)).status, 0);
    const ToolRun run = analyze("--json " + shellWord(cut));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(jsonObject(run.out)["frames"].toInteger(), 25000);
}

// scipy reads no RF64, so an RF64 copy is held to its RIFF original.
TEST_F(AnalyzeCommand, MeasuresRf64AsItsRiffOriginal)
{
    if (!have("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    const std::string rf64 = dir.file("rf64.wav");
    ASSERT_EQ(shell(dir, "ffmpeg -v error -i " + shellWord(noise) + " -c copy -rf64 always " + shellWord(rf64)).status, 0);
    QJsonObject original = jsonObject(analyze("--json " + shellWord(noise)).out);
    QJsonObject copy = jsonObject(analyze("--json " + shellWord(rf64)).out);
    EXPECT_EQ(copy["format"].toString().toStdString(), "RF64 WAVE, 16-bit PCM");
    for (QJsonObject* analysis : {&original, &copy}) {
        analysis->remove("file");
        analysis->remove("format");
    }
    EXPECT_EQ(copy, original);
}

#ifdef VELORIN_PLOT
TEST_F(AnalyzeCommand, DrawsPngAndSvg)
{
    const std::string png = dir.file("plot.png"), svg = dir.file("plot.svg");
    ASSERT_EQ(analyze("--plot " + shellWord(png) + " " + shellWord(noise)).status, 0);
    ASSERT_EQ(analyze("--plot " + shellWord(svg) + " " + shellWord(noise)).status, 0);
    const QImage image(QString::fromStdString(png));
    EXPECT_EQ(image.size(), QSize(960, 600));
    const std::string drawing = contentsOf(svg);
    EXPECT_NE(drawing.find("<svg"), std::string::npos);
    EXPECT_NE(drawing.find("noise.wav"), std::string::npos);
}
#endif

} // namespace
