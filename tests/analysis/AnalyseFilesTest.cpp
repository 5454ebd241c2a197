/*
 * Runs velorin-cli as a child process on real audio files and checks its exit status, messages,
 * JSON figures and plots. The files come from sox, ffmpeg or the tool itself and are written into
 * a TempDir: commandFor turns a table row into a shell command, shellRun runs it, and jsonObject
 * parses what analyze --json prints. Figures are held to a Python script, to ffmpeg's ebur128
 * filter or to values that follow from how the file was made. Parameterised suites take their rows
 * from tables, while the AnalyzeCommand tests share a fixture whose SetUp makes the same kind of
 * noise file anew for each test. A missing sox, ffmpeg or Python skips the tests that need it.
 */
#include "ChildProcess.h"
#include "TestSupport.h"
#include "ToolRun.h"
// Shell words are ::quoted here: a bare quoted() of a std::string finds
// std::quoted by argument lookup.

#include <QByteArray>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <csignal>
#include <sys/wait.h>

namespace {

// The shell's exit status is the answer: command -v gives 0 when it finds the name. The name goes
// in unquoted, so it must be a plain word.
bool have(const std::string& tool) { return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0; }

// A parse error is recorded with EXPECT because ASSERT cannot be used in a function that returns a
// value. The caller then gets an empty object, whose lookups give undefined values.
QJsonObject jsonObject(const std::string& text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return document.object();
}

// A file one of the tools makes; OUT stands for its path.
struct MadeFile {
    // Serves as both the test's name and the file's, so it must be unique in its table and hold
    // only letters, digits and underscores.
    const char* name;
    // The program to look for before running the command. The literal velorin-cli is not looked
    // up, as that one is run by the path in VELORIN_CLI.
    const char* tool;
    // Must hold OUT, and the first OUT must be the placeholder, since only that one is replaced.
    const char* command;
};

// Lets googletest print a parameter by its name in failure messages.
std::ostream& operator<<(std::ostream& out, const MadeFile& file) { return out << file.name; }

// Turns a row into a runnable command: "velorin-cli generate --duration 20s OUT" becomes the
// quoted VELORIN_CLI, then " generate --duration 20s " and the quoted path.
std::string commandFor(const MadeFile& file, const std::string& path)
{
    std::string command = file.command;
    // Done before the tool's own path is put in front, so that an OUT within that path cannot be
    // taken for the placeholder. Without any OUT, find returns npos and replace throws
    // std::out_of_range.
    command.replace(command.find("OUT"), 3, ::quoted(path));
    // The command has to begin with the tool's name, because a prefix of just that length is cut
    // off and replaced by the quoted path.
    if (std::string(file.tool) == "velorin-cli")
        command = ::quoted(VELORIN_CLI) + command.substr(std::string("velorin-cli").size());
    return command;
}

class AnalyseFiles : public ::testing::TestWithParam<MadeFile> {
protected:
    // The made file's path; skips when its tool is missing.
    std::string made()
    {
        const MadeFile& file = GetParam();
        // An empty path tells the caller to skip. GTEST_SKIP returns without a value, so it has to
        // stand in the test body, not here.
        if (std::string(file.tool) != "velorin-cli" && !have(file.tool))
            return {};
        const std::string path = dir.file(std::string(file.name) + ".wav");
        const ToolRun run = shellRun(dir, commandFor(file, path));
        // A failed command is recorded but the path is returned all the same, so the test goes on
        // and its later steps may fail too.
        EXPECT_EQ(run.status, 0) << run.err;
        return path;
    }
    QJsonObject analysed(const std::string& path)
    {
        const ToolRun run = shellRun(dir, ::quoted(VELORIN_CLI) + " analyze --json " + ::quoted(path));
        EXPECT_EQ(run.status, 0) << run.err;
        return jsonObject(run.out);
    }

    // googletest builds a new fixture for each test, so every test makes its file again in a
    // directory of its own.
    TempDir dir;
};

// The rows vary sample format (8 to 32-bit PCM, 32 and 64-bit float), rate (22050 to 96000 Hz) and
// channel count (1, 2 and 6), besides the colour. sox's -R and ffmpeg's seed=1 make their noise
// the same on each run. A new row joins both the figures test and the loudness test.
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

// The ASSERT ends only this helper, so the calling test goes on to its next figure.
void expectNear(const QJsonValue& ours, const QJsonValue& oracle, double tolerance, const std::string& what)
{
    ASSERT_TRUE(ours.isDouble() && oracle.isDouble()) << what;
    EXPECT_NEAR(ours.toDouble(), oracle.toDouble(), tolerance) << what;
}

// The Python script and the tool each read the same file and print JSON with the same keys, so the
// figures can be compared key by key.
TEST_P(AnalyseFiles, FiguresAgreeWithNumpyAndScipy)
{
    if (std::string(ORACLE_PYTHON).empty())
        GTEST_SKIP() << "no python3 with numpy and scipy";
    const std::string path = made();
    if (path.empty())
        GTEST_SKIP() << GetParam().tool << " is not installed";
    const ToolRun oracleRun = shellRun(dir, ::quoted(ORACLE_PYTHON) + " " + ::quoted(ORACLE_SCRIPT) + " " + ::quoted(path));
    ASSERT_EQ(oracleRun.status, 0) << oracleRun.err;
    const QJsonObject oracle = jsonObject(oracleRun.out);
    const QJsonObject ours = analysed(path);

    EXPECT_EQ(ours["sample_rate"].toInt(), oracle["sample_rate"].toInt());
    // Fatal, because the loop below pairs the two channel lists by index.
    ASSERT_EQ(ours["channels"].toInt(), oracle["channels"].toInt());
    expectNear(ours["duration_s"], oracle["duration_s"], 1e-9, "duration");
    const QJsonArray ourChannels = ours["per_channel"].toArray(), oracleChannels = oracle["per_channel"].toArray();
    for (qsizetype c = 0; c < ourChannels.size(); ++c) {
        const QJsonObject a = ourChannels[c].toObject(), b = oracleChannels[c].toObject();
        const std::string channel = "channel " + std::to_string(c) + " ";
        // Levels in dB get absolute tolerances that suit the figure: the RMS may differ by 0.01
        // dB, while the peak, one sample's value, must agree to a millionth.
        expectNear(a["rms_dbfs"], b["rms_dbfs"], 0.01, channel + "RMS");
        expectNear(a["rms_dbfs_square"], b["rms_dbfs_square"], 0.01, channel + "RMS, square reference");
        expectNear(a["peak_dbfs"], b["peak_dbfs"], 1e-6, channel + "peak");
        expectNear(a["dc"], b["dc"], 1e-9, channel + "DC");
        // A relative tolerance: a kurtosis of 3, that of Gaussian noise, may be off by 3e-6.
        expectNear(a["kurtosis"], b["kurtosis"], 1e-6 * b["kurtosis"].toDouble(), channel + "kurtosis");
        expectNear(a["slope_db_per_octave"], b["slope_db_per_octave"], 0.02, channel + "slope");
        // Every row is noise, so a reported tone would be a false detection.
        EXPECT_NE(a["colour"].toString(), "tones") << channel;
        EXPECT_TRUE(a["tones"].toArray().isEmpty()) << channel;
        const QJsonArray ourBands = a["third_octave"].toArray(), oracleBands = b["third_octave"].toArray();
        // Bands are compared by position, so both sides must list the same number of them.
        ASSERT_EQ(ourBands.size(), oracleBands.size()) << channel;
        for (qsizetype i = 0; i < ourBands.size(); ++i) {
            const std::string band = channel + "band at " + std::to_string(ourBands[i]["centre_hz"].toDouble()) + " Hz";
            expectNear(ourBands[i]["level_db"], oracleBands[i]["level_db"], 0.1, band);
            expectNear(ourBands[i]["deviation_db"], oracleBands[i]["deviation_db"], 0.1, band + " deviation");
        }
        // The correlation is a square matrix stored as rows: row c holds channel c against each
        // channel, itself included.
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
    // Stays NaN when no line matches, and EXPECT_NEAR fails on NaN, so a log without the figure
    // cannot pass.
    double value = NAN;
    // The filter logs running values with the same labels while it measures. Each match overwrites
    // the one before, which leaves the summary's at the end.
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
        value = std::stod((*it)[1]);
    return value;
}

TEST_P(AnalyseFiles, LoudnessAgreesWithFfmpeg)
{
    // Needed for every row, whichever tool makes the file, because ffmpeg is the reference meter
    // here.
    if (!have("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    const std::string path = made();
    if (path.empty())
        GTEST_SKIP() << GetParam().tool << " is not installed";
    // The null muxer throws the audio away. What counts is the log on standard error, which is why
    // meter.err is searched below.
    const ToolRun meter = shellRun(dir, "ffmpeg -nostats -hide_banner -i " + ::quoted(path) + " -af ebur128 -f null -");
    ASSERT_EQ(meter.status, 0) << meter.err;
    const QJsonObject ours = analysed(path);
    // ffmpeg's figure is itself rounded to 0.1, so up to 0.05 of the tolerance may be used up by
    // the rounding alone.
    EXPECT_NEAR(ours["loudness_lufs"].toDouble(), ffmpegSummary(meter.err, "I"), 0.1);
    // ffmpeg gates the range on a histogram of its own, which moves a range
    // near zero by up to two of its 0.1 LU steps.
    EXPECT_NEAR(ours["loudness_range_lu"].toDouble(), ffmpegSummary(meter.err, "LRA"), 0.25);
}

INSTANTIATE_TEST_SUITE_P(Made, AnalyseFiles, ::testing::ValuesIn(madeFiles),
                         [](const auto& info) { return std::string(info.param.name); });

struct PeriodCase {
    // A whole MadeFile, so that commandFor and the check for the tool work as they do for the
    // other table.
    MadeFile file;
    // 0 when the file does not repeat; loopable only counts when it does.
    long long period;
    // True when the file holds a whole number of periods, so that its end runs on into its start.
    bool loopable;
};

std::ostream& operator<<(std::ostream& out, const PeriodCase& c) { return out << c.file.name; }

class Periods : public ::testing::TestWithParam<PeriodCase> {
protected:
    TempDir dir;
};

// Makes the row's file, analyses it and looks at the first channel only.
TEST_P(Periods, FindTheShortestRepetition)
{
    const PeriodCase& c = GetParam();
    if (std::string(c.file.tool) != "velorin-cli" && !have(c.file.tool))
        GTEST_SKIP() << c.file.tool << " is not installed";
    const std::string path = dir.file("made.wav");
    ASSERT_EQ(shellRun(dir, commandFor(c.file, path)).status, 0);
    const ToolRun run = shellRun(dir, ::quoted(VELORIN_CLI) + " analyze --json " + ::quoted(path));
    ASSERT_EQ(run.status, 0) << run.err;
    const QJsonObject channel = jsonObject(run.out)["per_channel"].toArray()[0].toObject();
    if (c.period == 0) {
        // isNull holds for a JSON null but not for an absent key, so the report has to state that
        // there is no period.
        EXPECT_TRUE(channel["period_samples"].isNull());
    } else {
        EXPECT_EQ(channel["period_samples"].toInteger(), c.period);
        EXPECT_EQ(channel["loopable"].toBool(), c.loopable);
    }
}

// The rows cover a file of whole periods, one that --cut stops within a period, one whose fade-in
// makes the first period differ from the later ones, so that no repetition holds for the whole
// file, and plain noise. The expected periods are in frames: 524288 is 2^19 and 131072 is 2^17.
const PeriodCase periodCases[] = {
    {{"classic", "velorin-cli", "velorin-cli generate --duration 60s OUT"}, 524288, true},
    {{"cut", "velorin-cli", "velorin-cli generate --period 2.9 --duration 10s --cut OUT"}, 131072, false},
    {{"faded", "velorin-cli", "velorin-cli generate --period 2 --duration 10s --fade-in 0.5 OUT"}, 0, false},
    {{"sox", "sox", "sox -R -n -r 44100 -b 16 -c 1 OUT synth 20 pinknoise"}, 0, false},
};

INSTANTIATE_TEST_SUITE_P(Made, Periods, ::testing::ValuesIn(periodCases),
                         [](const auto& info) { return std::string(info.param.file.name); });

// Gives each test a fresh noise file and a short way to run the analyze command on it.
class AnalyzeCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, as does the failed ASSERT below.
        if (!have("sox"))
            GTEST_SKIP() << "sox is not installed";
        // Later tests count on these numbers: 5 s at 44100 Hz is 220500 frames, and a stereo
        // 16-bit frame takes 4 bytes.
        ASSERT_EQ(shellRun(dir, "sox -R -n -r 44100 -b 16 -c 2 " + ::quoted(noise) + " synth 5 pinknoise").status, 0);
    }
    // The arguments reach the shell as they stand, so callers must quote any path in them.
    ToolRun analyze(const std::string& arguments) { return shellRun(dir, ::quoted(VELORIN_CLI) + " analyze " + arguments); }

    // Has to be declared before noise, whose initialiser calls dir.file: members are initialised
    // in the order of their declaration.
    TempDir dir;
    std::string noise = dir.file("noise.wav");
};

TEST_F(AnalyzeCommand, MeasuresTheStretchAsked)
{
    const ToolRun run = analyze("--json --from 1 --to 3.5 " + ::quoted(noise));
    ASSERT_EQ(run.status, 0) << run.err;
    // From 1 s to 3.5 s at 44100 Hz is 110250 frames, exactly 2.5 s, so the length asked for must
    // come back without rounding to some block.
    EXPECT_DOUBLE_EQ(jsonObject(run.out)["duration_s"].toDouble(), 2.5);
}

TEST_F(AnalyzeCommand, ReportsUnreadableFilesAndGoesOn)
{
    const std::string missing = dir.file("missing.wav"), text = dir.file("text.wav");
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the tool reads it.
    std::ofstream(text) << "not a WAV file";
    // The good file comes last, so its verdict on standard output shows that the two failures
    // before it did not end the run, though the exit status still tells of them.
    const ToolRun run = analyze(::quoted(missing) + " " + ::quoted(text) + " " + ::quoted(noise));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot open " + missing), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(text + ":"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("verdict: pink"), std::string::npos) << run.out;
}

// Measured as far as it goes, and said, with inspect's exit status.
TEST_F(AnalyzeCommand, MeasuresATruncatedFileAsFarAsItGoesAndSaysSo)
{
    const std::string cut = dir.file("cut.wav");
    // 100044 bytes are a 44-byte header and 100000 bytes of samples, which at 4 bytes a frame
    // gives the 25000 frames expected below. The header still states the full size.
    ASSERT_EQ(shellRun(dir, "cp " + ::quoted(noise) + " " + ::quoted(cut) + " && truncate -s 100044 " + ::quoted(cut)).status, 0);
    const ToolRun run = analyze("--json " + ::quoted(cut));
    EXPECT_EQ(run.status, 3) << run.err;
    const QJsonObject json = jsonObject(run.out);
    EXPECT_EQ(json["frames"].toInteger(), 25000);
    EXPECT_TRUE(json["cut_short"].toBool());
    EXPECT_EQ(json["missing_bytes"].toInteger(), static_cast<qint64>(std::filesystem::file_size(noise)) - 100044);
    const ToolRun text = analyze(::quoted(cut));
    // Compared with what inspect returns for the same file rather than with a number, so the two
    // commands cannot drift apart.
    EXPECT_EQ(text.status, shellRun(dir, ::quoted(VELORIN_CLI) + " inspect " + ::quoted(cut)).status);
    EXPECT_NE(text.out.find("cut short"), std::string::npos) << text.out;
    // The counterpart: the whole file must not be called cut short.
    EXPECT_FALSE(jsonObject(analyze("--json " + ::quoted(noise)).out)["cut_short"].toBool());
}

// Overwrites the little-endian field of `bytes` bytes at `offset`.
void patch(const std::string& path, std::streamoff offset, std::uint64_t value, int bytes)
{
    // Opening for both reading and writing keeps the contents; an output stream alone would empty
    // the file.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(offset);
    // The lowest byte goes first: 0x1234 in 2 bytes is written as 0x34, 0x12. More than 8 bytes
    // would shift by the full width of the value, which C++ leaves undefined.
    for (int i = 0; i < bytes; ++i)
        file.put(static_cast<char>(value >> (8 * i) & 0xFF));
}

// Finds the first place where the four letters of a chunk's id occur, so it suits chunks that
// stand before the samples. An absent id gives npos, which becomes -1 here.
std::streamoff offsetOf(const std::string& path, const std::string& id)
{
    return static_cast<std::streamoff>(contentsOf(path).find(id));
}

// A writer cut off before it could set the sizes may leave any size in
// ds64, up to one near 2^64.
TEST_F(AnalyzeCommand, MeasuresACutShortRf64WithAHugeDataSize)
{
    if (!have("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    const std::string rf64 = dir.file("rf64.wav");
    // The samples are copied, not encoded anew, and -rf64 always asks for the RF64 form even
    // though the file is far below 4 GiB.
    ASSERT_EQ(shellRun(dir, "ffmpeg -v error -i " + ::quoted(noise) + " -c copy -rf64 always " + ::quoted(rf64)).status, 0);
    const std::streamoff ds64 = offsetOf(rf64, "ds64");
    // In ds64 the id and chunk size take 8 bytes and the RIFF size 8 more, so the data size is at
    // 16. The value is 2^64 - 1001, to which even a small offset can be added only by wrapping
    // round zero.
    patch(rf64, ds64 + 16, ~std::uint64_t{0} - 1000, 8);
    // 4000 bytes are 1000 stereo 16-bit frames, which leaves 220500 - 1000 = 219500 to be
    // measured.
    std::filesystem::resize_file(rf64, std::filesystem::file_size(rf64) - 4000);
    const ToolRun run = analyze("--json " + ::quoted(rf64));
    EXPECT_EQ(run.status, 3) << run.err;
    const QJsonObject json = jsonObject(run.out);
    EXPECT_TRUE(json["cut_short"].toBool());
    EXPECT_EQ(json["frames"].toInteger(), 5 * 44100 - 1000);
}

// What is wrong with the file, in its own words.
TEST_F(AnalyzeCommand, SaysWhatIsWrongWithTheFile)
{
    struct Case {
        const char* field;
        std::streamoff offset;
        std::uint64_t value;
        int bytes;
        const char* message;
    };
    // format points past the chunk's 8-byte id and size to its fields, where the channel count is
    // at 2 and the block align at 12. data points to the id itself, so the size is at data + 4.
    const std::streamoff format = offsetOf(noise, "fmt ") + 8, data = offsetOf(noise, "data");
    // Each case spoils one field of a sound file. The block align should be 4 here, 2 channels of
    // 2 bytes, so 3 contradicts the other fields.
    const std::vector<Case> cases{
        {"channels", format + 2, 0, 2, "the format chunk gives 0 channels"},
        {"block align", format + 12, 3, 2, "the block align of 3 bytes does not hold 2 channels of 16-bit samples"},
        {"data size", data + 4, 0, 4, "the data chunk holds no samples"},
    };
    for (const Case& c : cases) {
        const std::string broken = dir.file(std::string(c.field) + ".wav");
        // Each case works on a copy, so that one patch does not carry over to the next.
        std::filesystem::copy_file(noise, broken);
        patch(broken, c.offset, c.value, c.bytes);
        // For the zero data size the file is also ended right after the data chunk's 8-byte
        // header, so that no samples follow a chunk that claims to have none.
        if (c.offset == data + 4)
            std::filesystem::resize_file(broken, static_cast<std::uintmax_t>(data + 8));
        const ToolRun run = analyze(::quoted(broken));
        EXPECT_EQ(run.status, 1) << c.field;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.field << ": " << run.err;
    }
}

// Times that are no numbers are refused as the command line is read, and
// a range error names a range people read.
TEST_F(AnalyzeCommand, RefusesTimesThatAreNoNumbers)
{
    // 1e999 is written as a number but is beyond a double's range, about 1.8e308, so it has to be
    // refused like the infinities.
    for (const char* option : {"--from nan", "--to nan", "--from inf", "--to -nan", "--from -1", "--to 1e999"}) {
        const ToolRun run = analyze(std::string(option) + " " + ::quoted(noise));
        EXPECT_EQ(run.status, 2) << option;
        // Holds the message to a short one that names the unit expected.
        EXPECT_LT(run.err.size(), 200u) << option << ": " << run.err;
        EXPECT_NE(run.err.find("seconds"), std::string::npos) << option << ": " << run.err;
    }
    // 60 is a proper time, so it passes the command line and fails only against the 5 s file: exit
    // status 1, not the 2 of a refused option.
    const ToolRun beyond = analyze("--from 60 " + ::quoted(noise));
    EXPECT_EQ(beyond.status, 1);
    EXPECT_NE(beyond.err.find("the file holds 5.000 s"), std::string::npos) << beyond.err;
}

// Channels named by an extensible header's mask count as ffmpeg counts
// them: here FL FR FC and a loud LFE, which does not count.
TEST_F(AnalyzeCommand, WeighsChannelsByTheirSpeakerPositions)
{
    if (!have("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    const std::string file = dir.file("lfe.wav");
    std::string command = "ffmpeg -v error";
    // The fourth source has 18 times the amplitude of the others and so 324 times the power.
    // Counting it with equal weight would raise the loudness by about 20 dB, from 3 parts of power
    // to 327, far outside the tolerance of 0.1.
    for (const char* source : {"a=0.05:seed=1", "a=0.05:seed=2", "a=0.05:seed=3", "a=0.9:seed=4"})
        command += std::string(" -f lavfi -i anoisesrc=d=10:r=48000:") + source;
    // The join takes the four sources in order as the channels of the 3.1 layout, so the loud one
    // becomes the LFE.
    command += " -filter_complex '[0][1][2][3]join=inputs=4:channel_layout=3.1' " + ::quoted(file);
    ASSERT_EQ(shellRun(dir, command).status, 0);
    const ToolRun meter = shellRun(dir, "ffmpeg -nostats -hide_banner -i " + ::quoted(file) + " -af ebur128 -f null -");
    ASSERT_EQ(meter.status, 0) << meter.err;
    const double ffmpeg = ffmpegSummary(meter.err, "I");
    EXPECT_NEAR(jsonObject(analyze("--json " + ::quoted(file)).out)["loudness_lufs"].toDouble(), ffmpeg, 0.1);
    // The inspect command reports loudness too, as text, and has to weigh the channels in the same
    // way.
    const ToolRun inspect = shellRun(dir, ::quoted(VELORIN_CLI) + " inspect --loudness " + ::quoted(file));
    const std::regex line("Loudness = (-?[0-9.]+) LUFS");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(inspect.out, found, line)) << inspect.out;
    EXPECT_NEAR(std::stod(found[1]), ffmpeg, 0.1);
}

// Below 4 kHz BS.1770 has no loudness: none, and why.
TEST_F(AnalyzeCommand, GivesNoLoudnessWhereBs1770DefinesNone)
{
    const std::string low = dir.file("low.wav");
    ASSERT_EQ(shellRun(dir, "sox -n -r 3000 -b 16 -c 1 " + ::quoted(low) + " synth 5 sine 100 vol 0.1").status, 0);
    const QJsonObject json = jsonObject(analyze("--json " + ::quoted(low)).out);
    // An explicit null, so that a reader of the JSON cannot take a 0 or an absent key for a
    // measurement.
    EXPECT_TRUE(json["loudness_lufs"].isNull());
    EXPECT_NE(json["loudness_note"].toString().toStdString().find("4000 Hz"), std::string::npos);
}

// scipy reads no RF64, so an RF64 copy is held to its RIFF original.
TEST_F(AnalyzeCommand, MeasuresRf64AsItsRiffOriginal)
{
    if (!have("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    const std::string rf64 = dir.file("rf64.wav");
    ASSERT_EQ(shellRun(dir, "ffmpeg -v error -i " + ::quoted(noise) + " -c copy -rf64 always " + ::quoted(rf64)).status, 0);
    QJsonObject original = jsonObject(analyze("--json " + ::quoted(noise)).out);
    QJsonObject copy = jsonObject(analyze("--json " + ::quoted(rf64)).out);
    // Checked before the key is removed below, and shows that the copy really was read as RF64.
    EXPECT_EQ(copy["format"].toString().toStdString(), "RF64 WAVE, 16-bit PCM");
    // The file name and the format are the two entries that rightly differ. With them gone the
    // reports must be equal in every other entry, with no tolerance for the numbers.
    for (QJsonObject* analysis : {&original, &copy}) {
        analysis->remove("file");
        analysis->remove("format");
    }
    EXPECT_EQ(copy, original);
}

struct ToneCase {
    const char* name;
    const char* synth; // sox's synth arguments after the length
    int channels;
    std::vector<std::pair<double, double>> tones; // Hz, dBFS, loudest first
};

std::ostream& operator<<(std::ostream& out, const ToneCase& c) { return out << c.name; }

class Tones : public ::testing::TestWithParam<ToneCase> {
protected:
    TempDir dir;
};

// Lines are reported as tones, at their frequency and level, never as a
// noise colour; the band levels are there for every channel all the same.
TEST_P(Tones, AreToldAsTonesWithFrequencyAndLevel)
{
    if (!have("sox"))
        GTEST_SKIP() << "sox is not installed";
    const ToneCase& c = GetParam();
    const std::string file = dir.file("tone.wav");
    ASSERT_EQ(shellRun(dir, "sox -R -n -r 44100 -b 16 -c " + std::to_string(c.channels) + " " + ::quoted(file) +
                             " synth 5 " + c.synth).status, 0);
    const ToolRun run = shellRun(dir, ::quoted(VELORIN_CLI) + " analyze --json " + ::quoted(file));
    ASSERT_EQ(run.status, 0) << run.err;
    // Numbers as people read them, not the last bits of a double.
    EXPECT_FALSE(std::regex_search(run.out, std::regex("[1-9][0-9]{15}"))) << run.out;
    const QJsonObject json = jsonObject(run.out);
    const QJsonArray channels = json["per_channel"].toArray();
    // Fatal, so that a report without channels cannot pass by leaving the loop with nothing to
    // check.
    ASSERT_EQ(channels.size(), c.channels);
    for (const QJsonValue& value : channels) {
        const QJsonObject channel = value.toObject();
        EXPECT_EQ(channel["colour"].toString().toStdString(), "tones");
        EXPECT_FALSE(channel["third_octave"].toArray().isEmpty());
        const QJsonArray tones = channel["tones"].toArray();
        // Fatal, because the loop below indexes c.tones, a std::vector without bounds checks, by
        // the position in the report.
        ASSERT_EQ(tones.size(), static_cast<qsizetype>(c.tones.size())) << run.out;
        for (qsizetype i = 0; i < tones.size(); ++i) {
            EXPECT_NEAR(tones[i]["frequency_hz"].toDouble(), c.tones[static_cast<std::size_t>(i)].first, 0.1);
            EXPECT_NEAR(tones[i]["level_dbfs"].toDouble(), c.tones[static_cast<std::size_t>(i)].second, 0.05);
        }
    }
    const std::string verdict = json["verdict"].toString().toStdString();
    // rfind with a start of 0 can match only at the very beginning, so this tests the verdict's
    // opening words, singular or plural by the number of tones.
    EXPECT_EQ(verdict.rfind(c.tones.size() == 1 ? "a tone: " : "tones: ", 0), 0u) << verdict;
    for (const char* colour : {"white", "pink", "brown", "blue", "violet"})
        EXPECT_EQ(verdict.find(colour), std::string::npos) << verdict;
}

// The level of a sine is that of its amplitude, with a full-scale sine at 0 dBFS: vol 0.5 gives 20
// log10(0.5) = -6.02 and 0.99 gives -0.087. In the last row remix scales the two sines by 0.5 and
// 0.25 and sums them into one channel, hence -6.02 and -12.04.
const ToneCase toneCases[] = {
    {"sine_997", "sine 997 vol 0.1", 1, {{997.0, -20.0}}},
    {"sine_1k_full", "sine 1000 vol 0.99", 1, {{1000.0, -0.087}}},
    {"sine_stereo", "sine 440 vol 0.5", 2, {{440.0, -6.02}}},
    {"two_sines", "sine 440 sine 3000 remix 1v0.5,2v0.25", 1, {{440.0, -6.02}, {3000.0, -12.04}}},
};

INSTANTIATE_TEST_SUITE_P(Made, Tones, ::testing::ValuesIn(toneCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Noise over the whole band has no edge to find; band-limited noise has two.
TEST(Edges, AreFoundOnlyWhereTheBandsFallOff)
{
    if (!have("sox"))
        GTEST_SKIP() << "sox is not installed";
    TempDir dir;
    const std::string white = dir.file("white.wav"), band = dir.file("band.wav");
    ASSERT_EQ(shellRun(dir, "sox -R -n -r 44100 -b 16 -c 1 " + ::quoted(white) + " synth 20 whitenoise vol 0.3").status, 0);
    ASSERT_EQ(shellRun(dir, ::quoted(VELORIN_CLI) + " generate --duration 20s --low-cut 100 --high-cut 8000 --order 4 " +
                             ::quoted(band)).status, 0);
    const QJsonObject whole = jsonObject(shellRun(dir, ::quoted(VELORIN_CLI) + " analyze --json " + ::quoted(white)).out)
                                  ["per_channel"].toArray()[0].toObject();
    // A missing edge is null in the JSON, and the text report further down says so in words.
    EXPECT_TRUE(whole["band_low_hz"].isNull());
    EXPECT_TRUE(whole["band_high_hz"].isNull());
    const ToolRun text = shellRun(dir, ::quoted(VELORIN_CLI) + " analyze " + ::quoted(white));
    EXPECT_NE(text.out.find("no edge found below"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("no edge found above"), std::string::npos) << text.out;
    const QJsonObject limited = jsonObject(shellRun(dir, ::quoted(VELORIN_CLI) + " analyze --json " + ::quoted(band)).out)
                                    ["per_channel"].toArray()[0].toObject();
    // The tolerances are 15% of the low cut and 10% of the high one, so 85 to 115 Hz and 7200 to
    // 8800 Hz are accepted.
    EXPECT_NEAR(limited["band_low_hz"].toDouble(), 100.0, 15.0);
    EXPECT_NEAR(limited["band_high_hz"].toDouble(), 8000.0, 800.0);
}

#ifdef VELORIN_PLOT
TEST_F(AnalyzeCommand, DrawsPngAndSvg)
{
    const std::string png = dir.file("plot.png"), svg = dir.file("plot.svg");
    ASSERT_EQ(analyze("--plot " + ::quoted(png) + " " + ::quoted(noise)).status, 0);
    ASSERT_EQ(analyze("--plot " + ::quoted(svg) + " " + ::quoted(noise)).status, 0);
    // An image that cannot be loaded is null with a size of 0 by 0, so the size check also shows
    // that the PNG can be read.
    const QImage image(QString::fromStdString(png));
    EXPECT_EQ(image.size(), QSize(960, 600));
    // An SVG is plain text, so what the plot says can be searched for directly.
    const std::string drawing = contentsOf(svg);
    EXPECT_NE(drawing.find("<svg"), std::string::npos);
    EXPECT_NE(drawing.find("noise.wav"), std::string::npos);
}
#endif

// A signal during a long measurement ends it with the signal's status (a
// script's background job ignores SIGINT, so TERM stands for it), before
// any report is printed. The file holds a TiB of samples, left sparse so
// that it takes no room, which no machine reads before the signal comes:
// it comes once the tool is seen reading them.
TEST(Interruption, EndsAnalysisAndLoudnessWithTheSignalsStatus)
{
    TempDir dir;
    const std::string file = dir.file("long.wav");
    // The RF64 header of the tool's longest file, its sizes made those of
    // 2^39 frames of 16-bit mono.
    shellRun(dir, "{ " + ::quoted(VELORIN_CLI) + " generate --minutes 1000 - | head -c 80 >" + ::quoted(file) + "; }");
    // The exit status of the command above is not looked at, so this is the check that a header
    // came out. The patches below rely on the RF64 layout.
    ASSERT_EQ(contentsOf(file).substr(0, 4), "RF64");
    // 2^39 frames of 2 bytes are 2^40 bytes, one TiB.
    const std::uint64_t frames = std::uint64_t{1} << 39, dataBytes = 2 * frames;
    // Looked up while the file is only 80 bytes long, since offsetOf searches the file's contents.
    const std::streamoff ds64 = offsetOf(file, "ds64");
    // The RIFF size leaves out the file's first 8 bytes, so with an 80-byte header it is the data
    // plus 72. The data size and the frame count follow in the next two fields.
    patch(file, ds64 + 8, dataBytes + 72, 8);
    patch(file, ds64 + 16, dataBytes, 8);
    patch(file, ds64 + 24, frames, 8);
    // The length now agrees with the patched sizes, so the file does not count as cut short. The
    // part added reads as zeros.
    std::filesystem::resize_file(file, 80 + dataBytes);
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"analyze"}, {"inspect", "--loudness"}}) {
        SCOPED_TRACE(args.front());
        // Plain words, not quoted as for the shell.
        std::vector<std::string> words{VELORIN_CLI};
        words.insert(words.end(), args.begin(), args.end());
        words.push_back(file);
        const std::string out = dir.file("stdout"), err = dir.file("stderr");
        const pid_t pid = startCommand(words, err, out);
        // Must hold before the kill below: a pid of 0 or -1 would send the signal to a whole group
        // of processes, or to every one that may be signalled.
        ASSERT_GT(pid, 0);
        // Past the header, and so past the start-up that sets the handlers.
        waitFor([&] { return bytesReadBy(pid) > (1u << 20); });
        kill(pid, SIGTERM);
        // SIGTERM is 15, so the status is 143. The message on standard error, checked next, shows
        // that the tool handled the signal itself.
        EXPECT_EQ(waitForExit(pid), 128 + SIGTERM) << contentsOf(err);
        EXPECT_NE(contentsOf(err).find("interrupted"), std::string::npos) << contentsOf(err);
        EXPECT_EQ(contentsOf(out).find("verdict"), std::string::npos);
        EXPECT_EQ(contentsOf(out).find("Loudness ="), std::string::npos);
    }
}

#ifdef VELORIN_PLOT
// The plot tells what it draws: which channel, the bands in and out of the
// fit, the fit's slope both ways, the named colour's slope; Qt's runtime
// folder warning is not passed on.
TEST_F(AnalyzeCommand, PlotsHaveALegendAndSayWhichChannel)
{
    const std::string svg = dir.file("plot.svg");
    // Runs without XDG_RUNTIME_DIR, the condition under which Qt gives its warning, whatever the
    // environment of the test run.
    const ToolRun run = shellRun(dir, "env -u XDG_RUNTIME_DIR " + ::quoted(VELORIN_CLI) + " analyze --plot " +
                                       ::quoted(svg) + " " + ::quoted(noise));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("XDG_RUNTIME_DIR"), std::string::npos) << run.err;
    const std::string drawing = contentsOf(svg);
    // The pink slope is a halving of the power density with each octave: 10 log10(1/2) = -3.01 dB.
    for (const char* text : {"channel 1 of 2", "bands in the fit", "bands outside the fit", "fit: ",
                             "dB/octave power density (", "pink: -3.01 dB/octave power density"})
        EXPECT_NE(drawing.find(text), std::string::npos) << text;
}

TEST_F(AnalyzeCommand, RefusesAPlotNameOfAnotherFormat)
{
    // The last name shows that a .png in the middle does not do: the ending decides.
    for (const char* name : {"plot.jpg", "plot", "plot.png.txt"}) {
        const ToolRun run = analyze("--plot " + ::quoted(dir.file(name)) + " " + ::quoted(noise));
        EXPECT_EQ(run.status, 2) << name;
        EXPECT_NE(run.err.find(".png or .svg"), std::string::npos) << run.err;
        // The refusal has to come before anything is created under the name.
        EXPECT_FALSE(std::filesystem::exists(dir.file(name))) << name;
    }
    // The ending is matched without regard to case.
    EXPECT_EQ(analyze("--plot " + ::quoted(dir.file("plot.PNG")) + " " + ::quoted(noise)).status, 0);
}

// Files of one name from two folders: two plots, neither over the other.
TEST_F(AnalyzeCommand, NoPlotOfARunReplacesAnother)
{
    std::filesystem::create_directory(dir.file("other"));
    const std::string twin = dir.file("other/noise.wav");
    // Brown where the fixture's file is pink, so that the colour named in each plot tells which
    // file it was drawn from.
    ASSERT_EQ(shellRun(dir, "sox -R -n -r 44100 -b 16 -c 1 " + ::quoted(twin) + " synth 5 brownnoise").status, 0);
    const std::string out = dir.file("out.svg");
    const ToolRun run = analyze("--plot " + ::quoted(out) + " " + ::quoted(noise) + " " + ::quoted(twin));
    ASSERT_EQ(run.status, 0) << run.err;
    // With several inputs each plot's name is the one asked for plus the input's: out.svg becomes
    // out-noise.svg, and the second noise.wav gets a number, out-noise-2.svg.
    const std::string first = contentsOf(dir.file("out-noise.svg")), second = contentsOf(dir.file("out-noise-2.svg"));
    EXPECT_NE(first.find("pink"), std::string::npos);
    EXPECT_NE(second.find("brown"), std::string::npos);
}

// A disk too small for the plot: reported, the previous plot whole,
// nothing of the new one left.
TEST_F(AnalyzeCommand, APlotThatCannotBeWrittenIsReportedAndHarmsNothing)
{
    for (const char* name : {"plot.png", "plot.svg"}) {
        // A folder apart from dir, which holds the noise file too, so that the entries can be
        // counted at the end.
        TempDir folder;
        const std::string plot = folder.file(name);
        std::ofstream(plot) << "the previous plot";
        // ulimit caps the size of any file written, in place of a full disk, and exec makes the
        // tool take over the shell that has the limit. By default the system ends a process that
        // passes the limit with SIGXFSZ; the status and message expected below need the write to
        // fail with an error instead.
        const ToolRun run = shellRun(dir, "ulimit -f 8; exec " + ::quoted(VELORIN_CLI) + " analyze --plot " +
                                           ::quoted(plot) + " " + ::quoted(noise));
        EXPECT_EQ(run.status, 1) << name;
        EXPECT_NE(run.err.find("cannot write the plot " + plot + ": File too large"), std::string::npos) << run.err;
        EXPECT_EQ(contentsOf(plot), "the previous plot") << name;
        // One entry, the previous plot, so no partial or temporary file remains beside it.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1) << name;
    }
}
#endif

} // namespace
