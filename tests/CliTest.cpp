#include "noise/PinkNoise.h"
#include "noise/RandomSource.h"
#include "wave/WaveHeader.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

using namespace velorin;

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

const std::string oneMinuteReport = pinkNoiseReport(6291492, 6291456) + "Duration = 0:01:11.332\n";

class CliTest : public ::testing::Test {
protected:
    // shellPrefix runs first in the same shell, to limit what the tool may do.
    ToolRun run(const std::vector<std::string>& args, const std::string& shellPrefix = "")
    {
        std::string command = shellPrefix + quoted(VELORIN_CLI);
        for (const std::string& arg : args) {
            command += ' ';
            command += quoted(arg);
        }
        const std::string out = dir.file("stdout"), err = dir.file("stderr");
        command += " >" + quoted(out) + " 2>" + quoted(err);
        const int raw = std::system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, contentsOf(out), contentsOf(err)};
    }

    std::string reason(int errorNumber) { return std::strerror(errorNumber); }

    TempDir dir;
};

TEST_F(CliTest, HelpAndVersion)
{
    const ToolRun version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "velorin-cli 1.0.0\n");
    EXPECT_EQ(version.err, "");

    const ToolRun help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("generate"), std::string::npos);
    EXPECT_NE(help.out.find("inspect"), std::string::npos);
    EXPECT_EQ(help.err, "");

    const ToolRun generateHelp = run({"generate", "--help"});
    EXPECT_EQ(generateHelp.status, 0);
    EXPECT_NE(generateHelp.out.find("--minutes"), std::string::npos);
}

TEST_F(CliTest, BadUsageExitsWithTwo)
{
    const std::string name = dir.file("noise");
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    for (const Case& c : {
             Case{{}, "subcommand"},
             Case{{"play"}, "subcommand"},
             Case{{"generate"}, "NAME"},
             Case{{"inspect"}, "FILE"},
             Case{{"generate", "--loud", name}, "--loud"},
             Case{{"generate", "--minutes", "0", name}, "1 to 1000"},
             Case{{"generate", "--minutes", "1001", name}, "1 to 1000"},
             Case{{"generate", "--minutes", "12.5", name}, "1 to 1000"},
             Case{{"generate", "--minutes", "abc", name}, "1 to 1000"},
             Case{{"generate", "-m", "-3", name}, "1 to 1000"},
         }) {
        const ToolRun r = run(c.args);
        SCOPED_TRACE(r.err);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with("velorin-cli: "));
        EXPECT_NE(r.err.find(c.message), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(name + ".wav"));
    }
}

TEST_F(CliTest, BadSettingsNameTheirOptionAndRange)
{
    const std::string name = dir.file("noise");
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    for (const Case& c : {
             Case{{"--colour", "mauve"}, "--colour: expected a colour name"},
             Case{{"--color", "3"}, "--colour: the exponent must be from -2 to 2"},
             Case{{"--rate", "7999"}, "--rate: the sample rate must be from 8000 to 384000 Hz"},
             Case{{"--rate", "48k"}, "--rate: expected a whole number"},
             Case{{"--high-cut", "25000"}, "--low-cut/--high-cut: a band edge must be from 0 to below half the sample rate (22050 Hz)"},
             Case{{"--order", "3"}, "--order: the order must be 0 (brick wall), 2, 4 or 8"},
             Case{{"--notch", "1000:x"}, "--notch: expected HZ or HZ:OCTAVES"},
             Case{{"--channels", "9"}, "--channels: there must be 1 to 8 channels"},
             Case{{"--channels", "3", "--correlation", "-0.2"}, "--correlation: the correlation must be from 0 to 1"},
             Case{{"--format", "pcm8"}, "--format: expected pcm16, pcm24, pcm32 or float32"},
             Case{{"--format", "float32", "--dither", "tpdf"}, "--dither: dither applies to PCM formats only"},
             Case{{"--duration", "25h"}, "--duration: the duration must be more than 0 and at most 24 hours"},
             Case{{"--duration", "1x"}, "--duration: expected a duration"},
             Case{{"--period", "900"}, "--period: the period must last"},
             Case{{"--level", "-3", "--peak", "-1"}, "--level excludes --peak"},
             Case{{"--duration", "10s", "--fade-out", "30"}, "--fade-in/--fade-out: the fades together"},
         }) {
        std::vector<std::string> args{"generate"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(name);
        const ToolRun r = run(args);
        SCOPED_TRACE(r.err);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(name + ".wav"));
    }
}

TEST_F(CliTest, ClippingIsRefusedWithTheFix)
{
    const std::string name = dir.file("loud");
    const ToolRun refused = run({"generate", "--level", "-3", name});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("samples would clip; lower the level by at least"), std::string::npos) << refused.err;
    EXPECT_FALSE(std::filesystem::exists(name + ".wav"));
    EXPECT_EQ(run({"generate", "--level", "-3", "--allow-clipping", "--duration", "20s", name}).status, 0);
}

TEST_F(CliTest, DescribeTellsWhatGenerateWrites)
{
    const std::vector<std::string> options{"--rate", "48000", "--channels", "2", "--format", "pcm24",
                                           "--level", "-20", "--duration", "1m"};
    std::vector<std::string> describeArgs{"describe"};
    describeArgs.insert(describeArgs.end(), options.begin(), options.end());
    const ToolRun described = run(describeArgs);
    ASSERT_EQ(described.status, 0) << described.err;
    std::vector<std::string> generateArgs{"generate"};
    generateArgs.insert(generateArgs.end(), options.begin(), options.end());
    generateArgs.push_back(dir.file("stereo"));
    ASSERT_EQ(run(generateArgs).status, 0);
    const auto bytes = std::filesystem::file_size(dir.file("stereo.wav"));
    EXPECT_NE(described.out.find("Bytes = " + std::to_string(bytes) + "\n"), std::string::npos) << described.out;
    EXPECT_NE(described.out.find("Format = 24-bit PCM, 2 channels, 48000 Hz\n"), std::string::npos);
    EXPECT_NE(described.out.find("Length = 3145728 frames (0:01:05.536), 6 whole periods\n"), std::string::npos);
    EXPECT_NE(described.out.find("RMS (channel 2) = -20.00 dBFS (sine reference)"), std::string::npos);
}

TEST_F(CliTest, GeneratedFileEqualsTheLibrarys)
{
    const ToolRun r = run({"generate", "--minutes", "1", dir.file("noise.mp3")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "") << "no progress when standard error is not a terminal";
    EXPECT_FALSE(std::filesystem::exists(dir.file("noise.mp3")));

    // The tool's run was the first generation of its process.
    setRandomState(initialRandomState);
    WaveHeader = WaveHeaderRecord{};
    const std::string library = dir.file("library.wav");
    ASSERT_EQ(writePinkNoiseFile(library.c_str(), 5), writeSucceeded);
    EXPECT_TRUE(readBytes(dir.file("noise.wav")) == readBytes(library));
}

TEST_F(CliTest, TenMinutesByDefault)
{
    EXPECT_EQ(run({"generate", dir.file("ten")}).status, 0);
    EXPECT_EQ(std::filesystem::file_size(dir.file("ten.wav")), pinkNoiseFileLength(50));
}

TEST_F(CliTest, InspectPrintsTheReportAndTheDuration)
{
    const std::string noise = dir.file("noise.wav");
    ASSERT_EQ(run({"generate", "-m", "1", noise}).status, 0);
    const ToolRun one = run({"inspect", noise});
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.out, oneMinuteReport);
    EXPECT_EQ(one.err, "");

    const std::string missing = dir.file("missing.wav");
    const ToolRun two = run({"inspect", noise, missing});
    EXPECT_EQ(two.status, 1) << "one of the files could not be read";
    EXPECT_EQ(two.out, "==> " + noise + " <==\n" + oneMinuteReport + "\n==> " + missing + " <==\n");
    EXPECT_EQ(two.err, "velorin-cli: cannot open " + missing + ": " + reason(ENOENT) + "\n");
}

TEST_F(CliTest, FailuresNameTheFileAndTheReason)
{
    const std::string text = dir.file("notes.txt");
    std::ofstream(text) << "not a sound\n";
    const std::string missingFolder = dir.file("missing/noise");
    const std::string tooLong = dir.file("long");
    // The shell may not grow a file past 4 MiB: a disk too small.
    const std::string smallDisk = "trap '' XFSZ; ulimit -f 4096; exec ";
    struct Case {
        std::vector<std::string> args;
        std::string message;
        std::string shellPrefix = "";
    };
    for (const Case& c : {
             Case{{"generate", missingFolder}, "cannot write " + missingFolder + ".wav: " + reason(ENOENT)},
             Case{{"generate", "-m", "10", tooLong}, "cannot write " + tooLong + ".wav: " + reason(EFBIG), smallDisk},
             Case{{"inspect", dir.file("absent.wav")}, "cannot open " + dir.file("absent.wav") + ": " + reason(ENOENT)},
             Case{{"inspect", dir.path().string()}, "cannot read " + dir.path().string() + ": " + reason(EISDIR)},
             Case{{"inspect", text}, text + ": not a WAV header this tool reads"},
         }) {
        const ToolRun r = run(c.args, c.shellPrefix);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with("velorin-cli: " + c.message)) << r.err;
    }
    EXPECT_EQ(std::filesystem::file_size(tooLong + ".wav"), 44u) << "the header only";
}

TEST_F(CliTest, PercentageOnATerminal)
{
    if (std::system("command -v script >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "skipped: no script command to give the tool a terminal";
    const std::string transcript = dir.file("transcript");
    const std::string command = quoted(VELORIN_CLI) + " generate -m 1 " + quoted(dir.file("noise"));
    const int raw = std::system(("script -qec " + quoted(command) + " /dev/null >" + quoted(transcript)).c_str());
    ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
    const std::string shown = contentsOf(transcript);
    EXPECT_NE(shown.find("noise.wav:   0%"), std::string::npos) << shown;
    EXPECT_NE(shown.find("noise.wav: 100%"), std::string::npos) << shown;
}

} // namespace
