/*
 * Runs the built command-line tool in child processes and compares exit status, printed text and
 * written files with what is expected. The usual path is the fixture's run(), which sends the
 * output streams to files in a temporary folder and hands them back as a ToolRun; tests that send
 * signals start the tool themselves, wait until it is computing or writing, then signal its pid.
 * The statuses expected are 0 for success, 1 for work that failed, 2 for a refused request, 3 for
 * a file cut short and 128 plus the number for a signal. Tests whose surroundings are lacking skip
 * themselves.
 */
#include "noise/RandomSource.h"
#include "render/PinkNoiseFile.h"
#include "wave/WaveHeader.h"

#include "ChildProcess.h"
#include "SoundFileSupport.h"
#include "TestSupport.h"
#include "ToolRun.h"

#include <gtest/gtest.h>
#ifdef VELORIN_TEST_METER
#include <ebur128.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>

using namespace velorin;

namespace {

// The report on a file asked for as one minute. Its 6291456 data bytes are 6 blocks of 524288
// 16-bit samples, 3145728 samples in all, and at 44100 Hz that is 71.332 s, not 60, because whole
// blocks are written. The first argument is the RIFF size, which is the data plus the 36 header
// bytes counted by that field.
const std::string oneMinuteReport = pinkNoiseReport(6291492, 6291456) + "Duration = 0:01:11.332\n";

// Holds what the tests share: a folder of their own and the call that runs the tool in a shell.
// GoogleTest builds a new fixture object for each test, so what one test leaves in its dir is not
// what another starts with. Within one test, though, successive runs reuse the same stdout and
// stderr files there.
class CliTest : public ::testing::Test {
protected:
    // shellPrefix runs first in the same shell, to limit what the tool may do.
    // `into` takes standard output instead of a file of the test's.
    ToolRun run(const std::vector<std::string>& args, const std::string& shellPrefix = "", const std::string& into = "")
    {
        // The prefix is joined to the quoted program path with nothing in between, so a non-empty
        // one must end in a space, as "LD_DEBUG=libs " and "ulimit -f 4096; exec " do. With exec
        // the shell is replaced by the tool, and the status that comes back is the tool's own.
        std::string command = shellPrefix + quoted(VELORIN_CLI);
        for (const std::string& arg : args) {
            command += ' ';
            command += quoted(arg);
        }
        const std::string out = dir.file("stdout"), err = dir.file("stderr");
        // The shell truncates both files on opening them, so a result never mixes two runs. When
        // `into` is given, the "stdout" file is left alone and the result's `out` does not hold
        // this run's output: such callers must look at the status, at `err`, or at the file they
        // named.
        command += " >" + quoted(into.empty() ? out : into) + " 2>" + quoted(err);
        const int raw = std::system(command.c_str());
        // system() returns a wait status, not an exit code, hence the macros. A shell that was
        // itself ended by a signal gives -1, which no test here expects, so such an end cannot
        // pass for an ordinary failure.
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, contentsOf(out), contentsOf(err)};
    }

    // Takes the system's own wording for an errno value, so that the expected messages need not
    // spell out text that differs between C libraries. The comparison holds as long as the tool
    // words its reasons the same way.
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

// Loading Qt's libraries takes longer than these commands take to run; only
// playing and drawing may load them.
TEST_F(CliTest, CommandsThatNeitherPlayNorDrawLoadNoQt)
{
    const std::string name = dir.file("one");
    // The order matters: generate makes one.wav, which the inspect and analyze commands after it
    // read. The name is given without an extension to generate and with ".wav" to the readers,
    // since the tool adds it.
    const std::vector<std::vector<std::string>> commands = {
        {"--version"}, {"describe", "--channels", "2"}, {"generate", "--minutes", "1", name},
        {"inspect", name + ".wav"}, {"analyze", name + ".wav"}};
    for (const std::vector<std::string>& args : commands) {
        SCOPED_TRACE(args.front());
        // With LD_DEBUG=libs the glibc loader reports on standard error which libraries it
        // searches for and initialises. That is why the trace is looked for in r.err, and why this
        // test cannot ask for an empty standard error as others do.
        const ToolRun r = run(args, "LD_DEBUG=libs ");
        ASSERT_EQ(r.status, 0) << r.err;
        // Without these lines the loader has printed no list, and a search for libQt6 that finds
        // nothing would prove nothing. Skipping keeps the check below from passing for the wrong
        // reason.
        if (r.err.find("calling init") == std::string::npos)
            GTEST_SKIP() << "the dynamic loader here does not list the libraries it loads";
        EXPECT_EQ(r.err.find("libQt6"), std::string::npos);
    }
}

TEST_F(CliTest, BadUsageExitsWithTwo)
{
    const std::string name = dir.file("noise");
    const std::string folderNamedWav = dir.file("folder");
    // The folder carries the ".wav" ending while the argument in the table does not. The tool
    // therefore has to look again after it has added the extension; a check of the name as typed
    // would miss the folder.
    std::filesystem::create_directory(folderNamedWav + ".wav");
    // The whole line, from the program's name to the newline. Since the message is searched for in
    // standard error, cases that use it pin the complete wording, while those with a fragment such
    // as "1 to 1000" leave the rest free to change.
    const char* const minutesRule = "velorin-cli: --minutes: minutes must be a whole number from 1 to 1000\n";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // A row holds the arguments and a piece of the expected message. Among the minutes, "00001001"
    // is decimal 1001 despite its zeros and so one too many, and "99999999999999999999" is beyond
    // 64 bits, whose largest unsigned value is about 1.8e19, so it must be refused and not wrap
    // round into the range. Each row is spelled Case{...} because a bare braced list gives the
    // loop no type to deduce.
    for (const Case& c : {
             Case{{}, "subcommand"},
             Case{{"record"}, "unknown command \"record\""},
             Case{{"--bogus"}, "unknown option \"--bogus\"; velorin-cli --help lists the options\n"},
             Case{{"generate", "-x"}, "unknown option \"-x\"; velorin-cli generate --help lists the options\n"},
             Case{{"generate", "--bogus", name}, "unknown option \"--bogus\""},
             Case{{"inspect", "--bogus", name}, "unknown option \"--bogus\"; velorin-cli inspect --help"},
             Case{{"generate"}, "NAME"},
             Case{{"inspect"}, "FILE"},
             Case{{"generate", "--loud", name}, "--loud"},
             Case{{"generate", "--minutes", "0", name}, "1 to 1000"},
             Case{{"generate", "--minutes", "1001", name}, "1 to 1000"},
             Case{{"generate", "--minutes", "12.5", name}, "1 to 1000"},
             Case{{"generate", "--minutes", "abc", name}, "1 to 1000"},
             Case{{"generate", "-m", "-3", name}, "1 to 1000"},
             Case{{"generate", "--minutes", "0x10", name}, minutesRule},
             Case{{"generate", "--minutes", "5abc", name}, minutesRule},
             Case{{"generate", "--minutes", "1e2", name}, minutesRule},
             Case{{"generate", "--minutes", "", name}, minutesRule},
             Case{{"generate", "--minutes", "+5", name}, minutesRule},
             Case{{"generate", "--minutes", " 5", name}, minutesRule},
             Case{{"generate", "--minutes", "00001001", name}, minutesRule},
             Case{{"generate", "--minutes", "99999999999999999999", name}, minutesRule},
             Case{{"generate", ""}, "the file name is empty"},
             Case{{"generate", "."}, "\".\" names a folder, not a file"},
             Case{{"generate", ".."}, "\"..\" names a folder, not a file"},
             Case{{"generate", name + "/.."}, "names a folder, not a file"},
             Case{{"generate", name + "/"}, "ends in \"/\"; put the file's name after it"},
             Case{{"generate", dir.path().string()}, "is a folder; give the name of a file in it"},
             Case{{"generate", folderNamedWav}, "\"" + folderNamedWav + ".wav\" is a folder"},
         }) {
        const ToolRun r = run(c.args);
        SCOPED_TRACE(r.err);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with("velorin-cli: "));
        EXPECT_NE(r.err.find(c.message), std::string::npos);
        // A refusal has to come before anything is created. Rows share the same name, so a file
        // left by one would also make the rows after it fail.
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
    // Out-of-range values sit close to their limits where that is possible: 7999 beside 8000 Hz, 9
    // beside 8 channels. The 22050 Hz in the band message is half of the 44100 Hz that applies
    // when no --rate is given. The option typed as --color is answered under the name --colour, so
    // messages use one spelling whichever was typed.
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
        // The command comes first, then the row's options, then the name, so that a row lists just
        // what it is about. A new row must not bring a file name of its own, or generate would be
        // given two.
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

// The tool's run of `command` with `options`, for the cases of one table.
std::vector<std::string> withOptions(const char* command, const std::vector<std::string>& options)
{
    // Returned by value, so that callers can append a duration or a file name to their own copy.
    // The options keep their order, which matters to the tests that put an option before --preset
    // on purpose.
    std::vector<std::string> args{command};
    args.insert(args.end(), options.begin(), options.end());
    return args;
}

TEST_F(CliTest, AnExplicitLevelSetsWhatItNamesWhateverThePreset)
{
    struct Case {
        std::vector<std::string> options;
        double rmsDbfsSine;
    };
    // The measuring function takes a full-scale sine's RMS as 0 dB, which is 3.01 dB above the
    // plain RMS scale. A level of -20 with the "rms" reference must therefore measure -20 + 3.01 =
    // -16.99, and with the sine reference -20. The third row gives the reference before the preset
    // and expects the same result, so the order of the options must not matter. The sleep row sets
    // both fades to 0, since a fade would lower the RMS of the whole file.
    for (const Case& c : {Case{{"--preset", "ebu-3343", "--level", "-20"}, -20.0},
                          Case{{"--preset", "ebu-3343", "--level", "-20", "--level-reference", "rms"}, -16.99},
                          Case{{"--level-reference", "rms", "--preset", "ebu-3343", "--level", "-20"}, -16.99},
                          Case{{"--preset", "sleep", "--level", "-30", "--fade-in", "0", "--fade-out", "0"}, -30.0}}) {
        std::vector<std::string> args = withOptions("generate", c.options);
        const std::string name = dir.file("level.wav");
        args.insert(args.end(), {"--duration", "10s", name});
        const ToolRun r = run(args);
        ASSERT_EQ(r.status, 0) << r.err << c.options.back();
        EXPECT_NEAR(rmsDbfsSine(readWithSndfile(name).samples), c.rmsDbfsSine, 0.01) << c.options.back();
    }
    // The preset sets a loudness, yet the refusal has to speak of an RMS level: once --level is
    // given, its own range applies, and -130 lies below the -120 it ends at.
    const ToolRun tooQuiet = run({"describe", "--preset", "ebu-3343", "--level", "-130"});
    EXPECT_EQ(tooQuiet.status, 2);
    EXPECT_EQ(tooQuiet.err, "velorin-cli: --level: the RMS level must be from -120 to 0 dBFS\n");
}

TEST_F(CliTest, AnEmptyValueIsABadValue)
{
    const std::string name = dir.file("old.wav");
    // The old file is the witness. The name already ends in ".wav", so it is the very file that
    // generate would replace, and because it exists beforehand its content has to be compared; a
    // test for its existence would tell nothing.
    std::ofstream(name) << "an old file\n";
    for (const char* option : {"--preset", "--colour", "--low-cut", "--high-cut", "--order", "--notch", "--level",
                               "--level-reference", "--peak", "--loudness", "--crest", "--rate", "--period",
                               "--channels", "--correlation", "--format", "--dither", "--seed", "--duration",
                               "--fade-in", "--fade-out", "--minutes"}) {
        const ToolRun r = run({"generate", option, "", name});
        EXPECT_EQ(r.status, 2) << option;
        // The message must start with the option's own name, which shows that the empty text was
        // refused as that option's value and was not skipped over with the file name taken in its
        // place.
        EXPECT_TRUE(r.err.starts_with(std::string("velorin-cli: ") + option + ": ")) << r.err;
        EXPECT_TRUE(contentsOf(name) == "an old file\n") << option;
    }
}

TEST_F(CliTest, OptionsThatWouldChangeNothingAreRefused)
{
    struct Case {
        std::vector<std::string> options;
        const char* message;
    };
    // What counts is that the option was given, not which value it has: "--correlation 0" with one
    // channel and "--order 0" without a band edge are refused as well. A default that equals the
    // value given must therefore not be mistaken for the option being absent. The last row has the
    // level come from the preset and expects other words than the rows where the user typed --peak
    // or --loudness.
    for (const Case& c : {
             Case{{"--correlation", "0.5"}, "--correlation: there is only one channel; give --channels 2 or more"},
             Case{{"--preset", "sleep", "--channels", "1", "--correlation", "0"}, "--correlation: there is only one channel"},
             Case{{"--cut"}, "--cut: cuts the file at the --duration, which is not given"},
             Case{{"--minutes", "2", "--cut"}, "--cut: cuts the file at the --duration"},
             Case{{"--order", "4"}, "--order: shapes the band's edges, and there is no --low-cut or --high-cut"},
             Case{{"--order", "0", "--notch", "1000"}, "--order: shapes the band's edges"},
             Case{{"--peak", "-3", "--level-reference", "rms"}, "--level-reference: applies to an RMS level (--level) only, not to --peak"},
             Case{{"--loudness", "-23", "--level-reference", "sine"}, "--level-reference: applies to an RMS level (--level) only, not to --loudness"},
             Case{{"--preset", "ebu-3343", "--level-reference", "rms"}, "--level-reference: applies to an RMS level (--level) only, and the preset sets a loudness"},
         }) {
        const ToolRun r = run(withOptions("describe", c.options));
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with(std::string("velorin-cli: ") + c.message)) << r.err;
    }
}

TEST_F(CliTest, EveryNumberHasOneGrammar)
{
    struct Case {
        std::vector<std::string> options;
        // What describe prints, or the start of the refusal.
        std::string expected;
    };
    // 90 s at 44100 Hz are 3969000 frames. The spellings that expect this text, from "90" to
    // "0.025h" (0.025 × 3600 = 90), must all give that same count. They carry --cut because
    // without it the length is made up of whole periods and small differences in parsing would not
    // show.
    const std::string ninetySeconds = "Length = 3969000 frames (0:01:30.000), cut inside a period\n";
    // Periods come out as the first power of two that holds the request: 10 s are 441000 samples
    // and give 524288, 20 s are 882000 and give 1048576. The two negative fades differ on purpose:
    // "-2s" is not a time at all, while "-2" is read as a number and then fails the range, so the
    // messages differ. The seeds stand on both sides of the largest 64-bit value,
    // 18446744073709551615.
    for (const Case& c : {
             Case{{"--duration", "90", "--cut"}, ninetySeconds},
             Case{{"--duration", "90s", "--cut"}, ninetySeconds},
             Case{{"--duration", "1.5min", "--cut"}, ninetySeconds},
             Case{{"--duration", "1m30s", "--cut"}, ninetySeconds},
             Case{{"--duration", "1min30s", "--cut"}, ninetySeconds},
             Case{{"--duration", "1:30", "--cut"}, ninetySeconds},
             Case{{"--duration", "0:01:30.000", "--cut"}, ninetySeconds},
             Case{{"--duration", "0.025h", "--cut"}, ninetySeconds},
             Case{{"--duration", "90s", "--cut", "--fade-in", "2s", "--fade-out", "0.5min"}, ninetySeconds},
             Case{{"--period", "10s"}, "Period = 524288 samples"},
             Case{{"--period", "0:20"}, "Period = 1048576 samples"},
             Case{{"--preset", "sleep", "--period", "20s"}, "Period = 1048576 samples"},
             Case{{"--rate", "48kHz"}, "Format = 16-bit PCM, 1 channel, 48000 Hz\n"},
             Case{{"--rate", "96000Hz"}, "Format = 16-bit PCM, 1 channel, 96000 Hz\n"},
             Case{{"--level", "-20dBFS"}, "RMS = -20.00 dBFS"},
             Case{{"--level", "+0", "--allow-clipping", "--duration", "10s"}, "RMS = "},
             Case{{"--duration", "0x10s"}, "velorin-cli: --duration: expected a duration such as 90s, 1.5min, 1h30m, 8h or 1:30:00, not \"0x10s\""},
             Case{{"--duration", "0x1p4s"}, "velorin-cli: --duration: expected a duration"},
             Case{{"--duration", "1e2"}, "velorin-cli: --duration: expected a duration"},
             Case{{"--duration", " 10s"}, "velorin-cli: --duration: expected a duration"},
             Case{{"--duration", "10 s"}, "velorin-cli: --duration: expected a duration"},
             Case{{"--duration", "1m1h"}, "velorin-cli: --duration: expected a duration"},
             Case{{"--duration", "1:75"}, "velorin-cli: --duration: expected a duration"},
             Case{{"--duration", "1:5"}, "velorin-cli: --duration: expected a duration"},
             Case{{"--duration", "1:2:3:4"}, "velorin-cli: --duration: expected a duration"},
             Case{{"--fade-in", "-2s"}, "velorin-cli: --fade-in: expected a time"},
             Case{{"--fade-in", "-2"}, "velorin-cli: --fade-in/--fade-out: fades must last 0 s or more"},
             Case{{"--colour", "0x1"}, "velorin-cli: --colour: expected a colour name"},
             Case{{"--colour", " 1"}, "velorin-cli: --colour: expected a colour name"},
             Case{{"--level", "inf"}, "velorin-cli: --level: expected an RMS level in dBFS"},
             Case{{"--level", "-1e1"}, "velorin-cli: --level: expected an RMS level in dBFS"},
             Case{{"--low-cut", "nan"}, "velorin-cli: --low-cut: expected a frequency in Hz"},
             Case{{"--low-cut", "20 Hz"}, "velorin-cli: --low-cut: expected a frequency in Hz"},
             Case{{"--correlation", "0x0"}, "velorin-cli: --correlation: expected a number"},
             Case{{"--rate", "48000.5"}, "velorin-cli: --rate: expected a whole number of Hz"},
             Case{{"--seed", "-1"}, "velorin-cli: --seed: expected a whole number"},
             Case{{"--seed", "18446744073709551615"}, "Period = "},
             Case{{"--seed", "18446744073709551616"}, "velorin-cli: --seed: expected a whole number from 0 to 18446744073709551615"},
         }) {
        const ToolRun r = run(withOptions("describe", c.options));
        // Shows the second word of the row, usually the value under test. at() throws if it is
        // absent, so a row needs at least two words.
        SCOPED_TRACE(c.options.at(1));
        // The expected text chooses the branch. One that starts with the program's name is a
        // refusal, compared with the start of standard error and paired with status 2; anything
        // else is looked for anywhere in standard output with status 0. A refusal entered without
        // that prefix would be taken for a success.
        if (c.expected.starts_with("velorin-cli: ")) {
            EXPECT_EQ(r.status, 2);
            EXPECT_TRUE(r.err.starts_with(c.expected)) << r.err;
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
        }
    }
}

TEST_F(CliTest, AnEmptyBandIsRefusedWithTheBinSpacing)
{
    struct Case {
        std::vector<std::string> options;
        const char* message;
    };
    // The spacing is the sample rate over the period, 44100 / 524288 = 0.08411 Hz, and a band
    // needs at least one multiple of it. Near 1000 Hz the multiples are 999.948 and 1000.032, so
    // the band from 1000 to 1000.02 falls between two of them and is empty.
    const std::string apart = "; the period's frequencies are 0.08411 Hz apart\n";
    // In the notch rows the band itself holds frequencies and the notch takes them away, so the
    // message has to blame --notch and not the band edges. Counting half the width to each side,
    // one octave at 1050 Hz spans about 742 to 1485 Hz and covers 1000 to 1100; four octaves at
    // 100 Hz span 25 to 400 Hz and cover 50 to 200.
    for (const Case& c : {
             Case{{"--high-cut", "0.01"}, "--low-cut/--high-cut: no frequency of the period lies in the band"},
             Case{{"--low-cut", "1000", "--high-cut", "1000.01"}, "--low-cut/--high-cut: no frequency of the period lies in the band"},
             Case{{"--low-cut", "1000", "--high-cut", "1000.02", "--order", "4"}, "--low-cut/--high-cut: no frequency of the period lies in the band"},
             Case{{"--low-cut", "1000", "--high-cut", "1100", "--notch", "1050:1"}, "--notch: the notch covers every frequency of the band"},
             Case{{"--low-cut", "50", "--high-cut", "200", "--notch", "100:4"}, "--notch: the notch covers every frequency of the band"},
         }) {
        std::vector<std::string> args = withOptions("generate", c.options);
        args.push_back(dir.file("empty"));
        const ToolRun r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, std::string("velorin-cli: ") + c.message + apart);
        EXPECT_FALSE(std::filesystem::exists(dir.file("empty.wav")));
    }
    // A file faded to its only frame is silent, and says so in words.
    const ToolRun silent = run({"describe", "--duration", "0.00002s", "--cut", "--fade-in", "0.00002"});
    // The duration is 0.00002 × 44100 = 0.88 of a frame and counts as one frame. That is a legal
    // request, so the status is 0 even though there is nothing to hear.
    EXPECT_EQ(silent.status, 0) << silent.err;
    EXPECT_NE(silent.out.find("\nRMS = silent: every sample is 0\nPeak = silent\nCrest factor = none\n"), std::string::npos)
        << silent.out;
    // An RMS of 0 has no finite level in decibels: its logarithm is minus infinity, and a crest
    // factor made from two of those is not a number. Neither spelling may leak into the output,
    // which is searched as a whole.
    for (const char* never : {"nan", "inf"})
        EXPECT_EQ(silent.out.find(never), std::string::npos) << silent.out;
    // One frequency is a band: a sine of the lowest bin.
    const ToolRun one = run({"describe", "--high-cut", "0.09"});
    // The lowest frequency is 0.08411 Hz and the next 0.16822 Hz, so a high cut at 0.09 leaves
    // exactly one. A sine's peak is √2 times its RMS, and 20·log10(√2) is the 3.01 dB expected
    // below.
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_NE(one.out.find("Crest factor = 3.01 dB\n"), std::string::npos) << one.out;
}

// What describe prints of the file, before the period's own figures:
// "RMS (channel 2)" → -20.00, read from "RMS (channel 2) = -20.00 dBFS ...".
std::map<std::string, double> describedFileFigures(const std::string& out)
{
    std::map<std::string, double> figures;
    // When the heading is absent, find() returns npos and substr() keeps the whole text, so a
    // description with one set of figures needs no case of its own. When it is there, cutting
    // matters: the lines after it could carry the same names and overwrite the file's figures in
    // the map.
    std::istringstream lines(out.substr(0, out.find("The period's figures")));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t equals = line.find(" = ");
        // These lines have " = " too, and a value that may begin with a digit, such as "16-bit
        // PCM", but they are not levels. Without this they would enter the map as figures, the
        // format as 16.
        if (equals == std::string::npos || line.starts_with("Format") || line.starts_with("Period") ||
            line.starts_with("Length") || line.starts_with("Bytes") || line.starts_with("Clipped"))
            continue;
        const std::string value = line.substr(equals + 3);
        // Values in words, such as "silent" or "none", are left out because std::stod throws on
        // them; callers see a missing key instead. For a number stod stops at the first character
        // that does not belong to it, so the unit and the remark after it do no harm.
        if (value.find_first_of("0123456789") == 0 || value.starts_with("-"))
            figures[line.substr(0, equals)] = std::stod(value);
    }
    return figures;
}

// The integrated loudness of every sample, fed to libebur128 in one go.
std::optional<double> meteredLoudness(const SoundFile& f)
{
#ifdef VELORIN_TEST_METER
    ebur128_state* meter = ebur128_init(static_cast<unsigned>(f.info.channels), static_cast<unsigned long>(f.info.samplerate), EBUR128_MODE_I);
    // A single channel is measured as an ordinary centre channel. The library also knows a
    // dual-mono type that counts the channel twice and reads about 3 dB higher, and the figures
    // compared here are not meant that way.
    if (f.info.channels == 1)
        ebur128_set_channel(meter, 0, EBUR128_CENTER);
    // The count is in frames, not in samples: the buffer is interleaved and holds channels ×
    // frames values. Passing the number of samples for a stereo file would read past its end.
    ebur128_add_frames_double(meter, f.samples.data(), static_cast<std::size_t>(f.info.frames));
    double lufs = 0;
    ebur128_loudness_global(meter, &lufs);
    ebur128_destroy(&meter);
    return lufs;
#else
    (void)f;
    return std::nullopt;
#endif
}

// Picks one channel out of interleaved samples, counting channels from 0: for channel 1 of 2 it
// takes the values at 1, 3, 5 and so on. The channel has to be below the file's channel count, or
// the values would come from a neighbouring channel one frame later.
std::vector<double> channelSamples(const SoundFile& f, int channel)
{
    std::vector<double> v;
    for (std::size_t i = static_cast<std::size_t>(channel); i < f.samples.size(); i += static_cast<std::size_t>(f.info.channels))
        v.push_back(f.samples[i]);
    return v;
}

// Gives the same options to describe and to generate, then measures the written file by
// independent means and compares. Describe's promise is about the samples as stored, after fades,
// cutting, dither and saturation, and a change to either path that the other does not follow shows
// up here.
TEST_F(CliTest, DescribeTellsTheFiguresOfTheFileAsWritten)
{
    std::vector<std::vector<std::string>> cases;
    for (const char* preset : {"classic", "calibration", "speaker-check", "subwoofer-check", "st2095", "ebu-3343", "sleep"})
        cases.push_back({"--preset", preset, "--duration", "20s"});
    // Cuts inside a period and fades make the file's figures differ from those of its period, so
    // describe cannot get by with quoting the period. The rows at level 0 and -80 do the same at
    // the two ends, where saturation and where dither and rounding change the levels.
    cases.push_back({"--duration", "7.3s", "--cut"});
    cases.push_back({"--duration", "30s", "--fade-in", "3", "--fade-out", "5"});
    cases.push_back({"--preset", "sleep", "--duration", "70s", "--cut"});
    cases.push_back({"--channels", "2", "--correlation", "0.3", "--dither", "tpdf", "--format", "pcm24",
                     "--duration", "15.5s", "--cut", "--fade-out", "4"});
    cases.push_back({"--level", "0", "--allow-clipping", "--duration", "10s"});
    cases.push_back({"--level", "-80", "--dither", "tpdf", "--duration", "10s"});
    for (const std::vector<std::string>& options : cases) {
        std::string shown;
        for (const std::string& o : options)
            shown += o + " ";
        SCOPED_TRACE(shown);
        const ToolRun described = run(withOptions("describe", options));
        ASSERT_EQ(described.status, 0) << described.err;
        std::vector<std::string> args = withOptions("generate", options);
        const std::string name = dir.file("measured.wav");
        args.push_back(name);
        ASSERT_EQ(run(args).status, 0);
        const SoundFile f = readWithSndfile(name);
        const std::map<std::string, double> figures = describedFileFigures(described.out);
        for (int ch = 0; ch < f.info.channels; ++ch) {
            // Describe names the channel only when there is more than one, and counts from 1 while
            // the loop counts from 0. The suffix must match its text exactly, since it is part of
            // the map's key.
            const std::string which = f.info.channels > 1 ? " (channel " + std::to_string(ch + 1) + ")" : "";
            const std::vector<double> samples = channelSamples(f, ch);
            ASSERT_EQ(figures.count("RMS" + which), 1u) << described.out;
            // Figures are printed with two decimals, so a correct one may be off by up to 0.005
            // through rounding alone. The tolerance is that plus a hair for the measurement.
            EXPECT_NEAR(figures.at("RMS" + which), rmsDbfsSine(samples), 0.0051);
            EXPECT_NEAR(figures.at("Peak" + which), peakDbfs(samples), 0.0051);
            // The crest factor is the peak over the plain RMS, but the RMS here is on the sine
            // scale, 3.0103 dB higher, so that much is added back. A full-scale sine shows it: 0 -
            // 0 + 3.01 gives its true crest of 3.01 dB.
            EXPECT_NEAR(figures.at("Crest factor" + which), peakDbfs(samples) - rmsDbfsSine(samples) + 3.0103, 0.0051);
            if (figures.count("Noise RMS" + which) != 0) {
                // The dither adds its power to the noise's.
                const double noise = figures.at("Noise RMS" + which), dither = figures.at("Dither RMS" + which);
                const bool wholePeriods = described.out.find("The period's figures") == std::string::npos;
                // The sum is checked only when describe prints a single set of figures, that is,
                // when no separate part for the period follows.
                if (wholePeriods) {
                    // Levels in decibels cannot be added, so both are turned into powers, summed
                    // and turned back. With noise at -80.00 and dither at -93.31 the powers are
                    // 1e-8 and about 4.67e-10, and the sum comes to about -79.80 dB, within the
                    // 0.01 allowed here of the -79.81 that describe shows for those levels.
                    EXPECT_NEAR(10 * std::log10(std::pow(10.0, noise / 10) + std::pow(10.0, dither / 10)),
                                rmsDbfsSine(samples), 0.01);
                }
            }
        }
        const std::optional<double> lufs = meteredLoudness(f);
        // Without libebur128 there is no value and the check falls away. The library reports minus
        // infinity when nothing passes its gate, and then there is no number to compare either.
        if (lufs && std::isfinite(*lufs)) {
            ASSERT_EQ(figures.count("Loudness"), 1u) << described.out;
            EXPECT_NEAR(figures.at("Loudness"), *lufs, 0.0051);
        }
    }
}

// The number that follows `after` in `text`.
double numberAfter(const std::string& text, const std::string& after)
{
    const std::size_t at = text.find(after);
    // Returns NaN when the text is absent, which makes a later EXPECT_NEAR, EXPECT_LE or isfinite
    // check fail instead of passing on some default. The first occurrence counts, and what follows
    // it must be a number, since std::stod throws otherwise.
    return at == std::string::npos ? NAN : std::stod(text.substr(at + after.size()));
}

TEST_F(CliTest, ALevelTooQuietForTheFormatIsRefusedWithTheQuietestThatWorks)
{
    struct Case {
        std::vector<std::string> options;
        const char* option;
        const char* unit;
    };
    for (const Case& c : {Case{{"--level", "-100"}, "--level", "dBFS"},
                          Case{{"--level", "-100", "--dither", "tpdf"}, "--level", "dBFS"},
                          Case{{"--peak", "-110", "--colour", "white"}, "--peak", "dBFS"},
                          Case{{"--preset", "sleep", "--level", "-95", "--period", "2"}, "--level", "dBFS"}}) {
        const ToolRun refused = run(withOptions("describe", c.options));
        SCOPED_TRACE(refused.err);
        EXPECT_EQ(refused.status, 2);
        const std::string start = std::string("velorin-cli: ") + c.option +
                                  ": the level is too quiet for 16-bit PCM: most samples would be 0; the quietest "
                                  "that works is ";
        ASSERT_TRUE(refused.err.starts_with(start));
        EXPECT_TRUE(refused.err.ends_with(std::string(" ") + c.unit + "\n"));
        const double quietest = numberAfter(refused.err, start);
        std::vector<std::string> options = c.options;
        // The value follows its option, so the element after the one found is replaced. In the
        // sleep row the option is not the first word, hence the search instead of a fixed index.
        options[std::find(options.begin(), options.end(), c.option) - options.begin() + 1] = std::to_string(quietest);
        EXPECT_EQ(run(withOptions("describe", options)).status, 0) << quietest;
        // The advice has to be tight as well as correct: the level it names works, and 0.02 dB
        // lower is refused. Advice that was merely cautious would pass the check above and fail
        // this one.
        options[std::find(options.begin(), options.end(), c.option) - options.begin() + 1] = std::to_string(quietest - 0.02);
        EXPECT_EQ(run(withOptions("describe", options)).status, 2) << quietest - 0.02;
    }
    // Where the format carries it, the level is the noise's and the dither
    // comes on top.
    const ToolRun dithered = run({"describe", "--level", "-80", "--dither", "tpdf"});
    EXPECT_NE(dithered.out.find("\nNoise RMS = -80.00 dBFS (sine reference), the level without the dither\n"), std::string::npos) << dithered.out;
    // This follows from the size of a 16-bit step. Triangular dither has a power of 1/6 of a step
    // squared and rounding 1/12, together 1/4, so the RMS is half a step, about -96.33 dB; on the
    // sine scale that is about -93.32, beside the -93.31 expected.
    EXPECT_NE(dithered.out.find("\nDither RMS = -93.31 dBFS (sine reference), TPDF dither and rounding\n"), std::string::npos);
    EXPECT_NE(dithered.out.find("\nRMS = -79.81 dBFS"), std::string::npos);
}

// A quiet target starts from an RMS level whose blocks may all lie below
// BS.1770's absolute gate, and saturation holds a loud one back: the file
// has the loudness asked, or the tool says why and writes nothing. Two
// periods are the loop measured twice round.
TEST_F(CliTest, ALoudnessIsWrittenAsAskedOrRefused)
{
    struct Case {
        std::vector<std::string> options;
        double lufs;
        const char* refusal;
    };
    // A null refusal marks the rows that must succeed, and their lufs is then the target to be
    // measured; in the refused rows lufs is not used. The targets -69 and -65 lie just above the
    // gate at -70 LUFS, where a small error decides whether blocks count at all.
    for (const Case& c : {Case{{"--loudness", "-69"}, -69.0, nullptr},
                          Case{{"--loudness", "-65", "--colour", "brown"}, -65.0, nullptr},
                          Case{{"--loudness", "-70"}, 0, "-70.00 LUFS cannot be set: this near BS.1770's absolute gate"},
                          Case{{"--loudness", "0", "--allow-clipping"}, 0,
                               "0.00 LUFS cannot be set: saturation at full scale holds the loudness back at "}}) {
        const std::string name = dir.file("loudness.wav");
        std::vector<std::string> args = withOptions("generate", c.options);
        args.insert(args.end(), {"--duration", "20s", name});
        const ToolRun written = run(args);
        SCOPED_TRACE(args[2] + " " + written.err);
        if (c.refusal) {
            EXPECT_EQ(written.status, 2);
            EXPECT_TRUE(written.err.starts_with(std::string("velorin-cli: --loudness: ") + c.refusal));
            // This can be asked because the successful rows delete the shared file at the end of
            // their turn. Without that removal a file left by an earlier row would look like one
            // written in spite of the refusal.
            EXPECT_FALSE(std::filesystem::exists(name));
            continue;
        }
        ASSERT_EQ(written.status, 0);
        const std::optional<double> lufs = meteredLoudness(readWithSndfile(name));
        if (!lufs)
            GTEST_SKIP() << "built without libebur128";
        // Tighter than where printed figures are compared, because no rounding to two decimals
        // comes in between: the target asked for is held directly against the meter's reading of
        // the file.
        EXPECT_NEAR(*lufs, c.lufs, 0.0011);
        std::filesystem::remove(name);
    }
}

TEST_F(CliTest, ClippingAdviceIsTheSmallestCutThatWrites)
{
    struct Case {
        std::vector<std::string> sound;
        const char* level;
    };
    for (const Case& c : {Case{{}, "--level"}, Case{{"--preset", "sleep", "--period", "20s", "--fade-in", "0", "--fade-out", "0"}, "--level"},
                          Case{{"--preset", "calibration"}, "--level"}, Case{{"--dither", "tpdf"}, "--level"},
                          Case{{}, "--loudness"}}) {
        std::vector<std::string> options = c.sound;
        // These four words always end the list, whatever the row put before them, so the level's
        // value stands third from the end. The lines below that write to size() - 3 depend on
        // this; a word added here would make them replace the wrong one.
        options.insert(options.end(), {c.level, "0", "--duration", "1s"});
        const ToolRun refused = run(withOptions("describe", options));
        SCOPED_TRACE(refused.err);
        // Clipping gives status 1, unlike the status 2 of a level outside its range: the request
        // was well formed, but the sound it describes does not fit the format.
        EXPECT_EQ(refused.status, 1);
        const double cut = numberAfter(refused.err, "lower the level by at least ");
        ASSERT_TRUE(std::isfinite(cut));
        EXPECT_TRUE(refused.err.ends_with(" dB, or give --allow-clipping\n"));
        options[options.size() - 3] = std::to_string(-cut);
        EXPECT_EQ(run(withOptions("describe", options)).status, 0) << cut;
        // Lowering the level by the advised cut must work, and 0.01 dB less must still clip, so
        // the figure is the smallest one at the precision it is printed with. The level starts
        // from 0, so the new one is simply minus the cut.
        options[options.size() - 3] = std::to_string(-cut + 0.01);
        EXPECT_EQ(run(withOptions("describe", options)).status, 1) << cut - 0.01;
    }
    // Allowed, the gain is the one asked and the samples beyond it saturate.
    const std::string name = dir.file("clipped.wav");
    const ToolRun allowed = run({"generate", "--level", "0", "--allow-clipping", "--duration", "10s", name});
    EXPECT_EQ(allowed.status, 0);
    const double clipped = numberAfter(allowed.err, "velorin-cli: warning: ");
    std::int64_t atFullScale = 0;
    // 16-bit samples run from -32768 to 32767 and are read back divided by 32768, so full scale is
    // -1 on one side but 32767/32768, about 0.99997, on the other. Comparing with +1 would find no
    // positive one.
    for (const double v : readWithSndfile(name).samples)
        atFullScale += v <= -1.0 || v >= 32767.0 / 32768.0;
    // Beside the clipped ones, a few samples land on full scale exactly.
    EXPECT_LE(clipped, static_cast<double>(atFullScale)) << allowed.err;
    // The tool's count may fall short of the samples found at full scale by at most one in a
    // thousand, which leaves room for those that reach it without being clipped.
    EXPECT_GE(clipped, 0.999 * static_cast<double>(atFullScale)) << allowed.err;
    const ToolRun quieter = run({"describe", "--level", "-20", "--duration", "10s"});
    EXPECT_NEAR(numberAfter(quieter.out, "Crest factor = "), 12.66, 0.005) << "the unclipped crest of the same noise";
}

TEST_F(CliTest, ACrestFactorNotBelowThePeriodsOwnIsWarnedOf)
{
    // The second value equals the period's own crest as printed, which counts as not above it and
    // is warned of too. The warning shows two decimals, so "30" appears as "30.00" and the
    // expected text gets the ending added, while "12.66" already has it.
    for (const char* crest : {"30", "12.66"}) {
        const ToolRun r = run({"describe", "--crest", crest});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "velorin-cli: warning: --crest: the period's own crest factor, 12.66 dB, is not above " +
                             std::string(crest) + (std::string(crest) == "30" ? ".00" : "") + " dB; nothing was lowered\n");
        EXPECT_NE(r.out.find("\nCrest factor = 12.66 dB\n"), std::string::npos) << r.out;
    }
    // 12 dB is below the period's own 12.66, so there is something to lower and the warning must
    // be gone.
    const ToolRun lowered = run({"describe", "--crest", "12"});
    EXPECT_EQ(lowered.err, "");
}

TEST_F(CliTest, ClippingIsRefusedWithTheFix)
{
    const std::string name = dir.file("loud");
    const ToolRun refused = run({"generate", "--level", "-3", name});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("samples would clip; lower the level by at least"), std::string::npos) << refused.err;
    EXPECT_FALSE(std::filesystem::exists(name + ".wav"));
    // The same level and name again, now with clipping allowed. It shows that the refusal was
    // about the clipping and not about anything else in the request.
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
    // The size on disk is the reference, so the header counts too, not just the samples.
    EXPECT_NE(described.out.find("Bytes = " + std::to_string(bytes) + "\n"), std::string::npos) << described.out;
    EXPECT_NE(described.out.find("Format = 24-bit PCM, 2 channels, 48000 Hz\n"), std::string::npos);
    // One minute at 48000 Hz is 2880000 frames, or 5.49 periods of 524288. Without --cut the
    // length goes up to 6 whole periods, 3145728 frames, which last 65.536 s.
    EXPECT_NE(described.out.find("Length = 3145728 frames (0:01:05.536), 6 whole periods\n"), std::string::npos);
    EXPECT_NE(described.out.find("RMS (channel 2) = -20.00 dBFS (sine reference)"), std::string::npos);
}

TEST_F(CliTest, PresetsAreListedAndOptionsChangeTheirFields)
{
    const ToolRun listed = run({"presets"});
    EXPECT_EQ(listed.status, 0);
    // A newline is put before the output so that the first line can match like the others. The
    // name has to stand at the start of a line and be followed by a space; a mention inside
    // another preset's description does not count.
    for (const char* name : {"classic", "calibration", "speaker-check", "subwoofer-check", "st2095", "ebu-3343", "sleep"})
        EXPECT_NE(("\n" + listed.out).find(std::string("\n") + name + " "), std::string::npos) << name;

    const ToolRun calibration = run({"describe", "--preset", "calibration"});
    EXPECT_NE(calibration.out.find("Format = 24-bit PCM, 1 channel, 48000 Hz\n"), std::string::npos) << calibration.out;
    EXPECT_NE(calibration.out.find("RMS = -20.00 dBFS"), std::string::npos);
    // The rate stands before --preset and still wins, so a preset supplies values for what was not
    // given and does not overwrite what was, wherever it stands. The 24 bits, which no option
    // touches, still come from the preset.
    const ToolRun changed = run({"describe", "--rate", "96000", "--preset", "calibration", "--level", "-18"});
    EXPECT_NE(changed.out.find("Format = 24-bit PCM, 1 channel, 96000 Hz\n"), std::string::npos) << changed.out;
    EXPECT_NE(changed.out.find("RMS = -18.00 dBFS"), std::string::npos);

    const ToolRun unknown = run({"generate", "--preset", "rain", dir.file("rain")});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("--preset: unknown preset \"rain\"; the presets are classic, calibration"),
              std::string::npos)
        << unknown.err;
}

TEST_F(CliTest, InspectMeasuresTheLoudnessWhenAsked)
{
    const std::string name = dir.file("meter");
    ASSERT_EQ(run({"generate", "--preset", "ebu-3343", "--duration", "1m", name}).status, 0);
    const ToolRun plain = run({"inspect", name + ".wav"});
    // Measuring is asked for with --loudness; the plain report must not mention it, not even as
    // unknown.
    EXPECT_EQ(plain.out.find("Loudness"), std::string::npos);
    const ToolRun measured = run({"inspect", "--loudness", name + ".wav"});
    EXPECT_EQ(measured.status, 0);
    EXPECT_NE(measured.out.find("Loudness = -23.00 LUFS (integrated), range "), std::string::npos) << measured.out;

    // One second of 16-bit mono zeros at each rate: none, and why.
    struct Case {
        int rate;
        const char* why;
    };
    // The two reasons for having no loudness are different: 2000 Hz lies below the lowest rate
    // that is measured, while at 44100 Hz the measurement runs but silence never reaches the gate.
    // Either way the status is 0, since the file itself was read.
    for (const Case& c : {Case{2000, "BS.1770 defines no loudness below 4000 Hz"},
                          Case{44100, "no 400 ms block reaches BS.1770's absolute gate of -70 LUFS"}}) {
        const std::string silent = dir.file("silent.wav");
        // One second of 16-bit mono takes 2 × rate bytes, 88200 at 44100 Hz. For a file of one
        // second the same number serves as the byte rate in the format chunk and as the size of
        // the data chunk, hence its two places in the header.
        const std::string bytesPerSecond = littleEndianHex(2 * c.rate);
        const auto header = hexBytes("52494646 24000000 57415645 666D7420 10000000 0100 0100" + littleEndianHex(c.rate) +
                                     bytesPerSecond + "0200 1000 64617461" + bytesPerSecond);
        // The stream is a temporary, and write() returns a reference to it, so the zeros can be
        // chained on. It is closed at the end of this statement, and the bytes are in the file
        // before inspect opens it.
        std::ofstream(silent, std::ios::binary)
                .write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()))
            << std::string(static_cast<std::size_t>(2 * c.rate), '\0');
        const ToolRun none = run({"inspect", "--loudness", silent});
        EXPECT_EQ(none.status, 0);
        EXPECT_NE(none.out.find(std::string("Loudness = unknown, ") + c.why + "\n"), std::string::npos) << none.out;
    }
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
    // The 5 is the repeat count for one minute. The file holds one block more than that, 6 in all,
    // as the lengths expected elsewhere here show.
    ASSERT_EQ(writePinkNoiseFile(library.c_str(), 5), writeSucceeded);
    EXPECT_TRUE(readBytes(dir.file("noise.wav")) == readBytes(library));
}

TEST_F(CliTest, TenMinutesByDefault)
{
    EXPECT_EQ(run({"generate", dir.file("ten")}).status, 0);
    // Ten minutes are 50 repeats, at 5 a minute.
    EXPECT_EQ(std::filesystem::file_size(dir.file("ten.wav")), pinkNoiseFileLength(50));
}

TEST_F(CliTest, MinutesAreDecimalWhateverTheirLeadingZeros)
{
    struct Case {
        const char* minutes;
        int repeatCount;
    };
    // Read in C's way, "010" would be octal 8 and "08" no valid number at all. The counts are 5 a
    // minute, so 50 stands for ten minutes and 40 for eight; an octal reading of the first would
    // give 40.
    for (const Case c : {Case{"010", 50}, Case{"08", 40}, Case{"0001", 5}}) {
        SCOPED_TRACE(c.minutes);
        const std::string path = dir.file("noise.wav");
        ASSERT_EQ(run({"generate", "--minutes", c.minutes, path}).status, 0);
        EXPECT_EQ(std::filesystem::file_size(path), pinkNoiseFileLength(c.repeatCount));
    }
}

// Declared here because the next test uses it and its definition stands further down.
int exitStatusOf(const std::string& command);

// The documented longest file, tried without writing its 5.2 GB: what
// describe plans, the RF64 header a pipe gets first, and a disk too small
// refused at once because the whole length is reserved before any sample.
TEST_F(CliTest, AThousandMinutesAreAccepted)
{
    // At 5000 repeats there are 5001 periods of 524288 frames, 2621964288 frames, and at 2 bytes
    // each 5243928576 bytes of samples. The 80 bytes on top are the longer RF64 header; a plain
    // WAV header here takes 44.
    const ToolRun described = run({"describe", "--minutes", "1000"});
    EXPECT_EQ(described.status, 0);
    EXPECT_NE(described.out.find("Length = 2621964288 frames (16:30:54.973), 5001 whole periods\nBytes = 5243928656\n"),
              std::string::npos)
        << described.out;

    const std::string header = dir.file("header");
    // head leaves after 80 bytes, so the tool's write fails; its message is thrown away and the
    // returned status, which is head's, is not looked at. Just the bytes that came through matter.
    exitStatusOf(quoted(VELORIN_CLI) + " generate --minutes 1000 - 2>/dev/null | head -c 80 >" + quoted(header));
    // The sizes do not fit 32 bits, so both 32-bit fields hold FFFFFFFF and the ds64 chunk carries
    // the true ones in 64 bits, lowest byte first. The file size less 8 is 0x138900048 =
    // 5243928648, the data 0x138900000 = 5243928576, and the sample count half of that,
    // 0x9C480000. On a pipe nothing can be filled in later, so they must be right at once.
    EXPECT_TRUE(readBytes(header) == hexBytes("52463634 FFFFFFFF 57415645 64733634 1C000000 4800903801000000"
                                              "0000903801000000 0000489C00000000 00000000 666D7420 10000000 "
                                              "0100 0100 44AC0000 88580100 0200 1000 64617461 FFFFFFFF"));

    const std::string name = dir.file("long");
    const ToolRun small = run({"generate", "--minutes", "1000", name}, "ulimit -f 4096; exec ");
    EXPECT_EQ(small.status, 1);
    EXPECT_EQ(small.err, "velorin-cli: cannot write " + name + ".wav: " + reason(EFBIG) + "\n");
    // The folder may hold just what this test's own commands put there: the header and the two
    // output files of run(). Any temporary the tool left behind would show up as an extra name.
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"header", "stderr", "stdout"}));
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
    // With several files each gets a heading and a blank line stands between them; the single file
    // above has none. The missing file still gets its heading on standard output, while its error
    // goes to standard error.
    EXPECT_EQ(two.out, "==> " + noise + " <==\n" + oneMinuteReport + "\n==> " + missing + " <==\n");
    EXPECT_EQ(two.err, "velorin-cli: cannot open " + missing + ": " + reason(ENOENT) + "\n");
}

TEST_F(CliTest, FailuresNameTheFileAndTheReason)
{
    const std::string text = dir.file("notes.txt");
    std::ofstream(text) << "not a sound\n";
    const std::string missingFolder = dir.file("missing/noise");
    const std::string tooLong = dir.file("long");
    // The shell may not grow a file past 4 MiB: a disk too small. The tool
    // itself ignores SIGXFSZ, so that the write fails with its reason.
    const std::string smallDisk = "ulimit -f 4096; exec ";
    struct Case {
        std::vector<std::string> args;
        std::string message;
        std::string shellPrefix = "";
    };
    // The rows fail at different stages: a missing folder when the file is to be created, the
    // small disk when it is to take its length, a folder given as input when it is read, and a
    // text file when its header is parsed. Rows that leave shellPrefix out run without a limit.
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
    EXPECT_FALSE(std::filesystem::exists(tooLong + ".wav"));
}

TEST_F(CliTest, AFailedReplacementKeepsThePreviousFile)
{
    const std::string path = dir.file("noise.wav");
    ASSERT_EQ(run({"generate", "-m", "1", path}).status, 0);
    const auto previous = readBytes(path);
    // The file to be written, about 53 MB, is beyond the limit, while the one already there was
    // made without any. The replacement thus fails after the old file exists, which is the case
    // that could lose it.
    const ToolRun r = run({"generate", "-m", "10", path}, "ulimit -f 4096; exec ");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "velorin-cli: cannot write " + path + ": " + reason(EFBIG) + "\n");
    EXPECT_TRUE(readBytes(path) == previous);
    for (const std::string& name : namesIn(dir.path())) {
        // The tool's named temporaries begin with a dot, as the signal test below also relies on,
        // so a name of that kind left over means the clean-up after the failure was not done.
        EXPECT_FALSE(name.starts_with(".")) << name;
    }
}

TEST_F(CliTest, OutOfMemoryNamesTheFile)
{
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "skipped: AddressSanitizer needs more address space than the limit leaves";
#endif
    // Eight channels of the longest period need gigabytes; 400 MB of
    // address space are not enough.
    const std::string name = dir.file("big");
    // A period of 700 s at 44100 Hz is about 31 million samples a channel. Eight channels of them,
    // even at 4 bytes a sample, take nearly 1 GB, well over the limit, which the shell counts in
    // KiB. The limit is set in the shell and inherited by the tool.
    const ToolRun r = run({"generate", "--channels", "8", "--period", "700", "-m", "1", name}, "ulimit -v 400000; exec ");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "velorin-cli: out of memory; " + name + ".wav was not written\n");
    EXPECT_FALSE(std::filesystem::exists(name + ".wav"));
}

TEST_F(CliTest, InspectListsWhatOtherToolsWriteAndADataChunkCutShort)
{
    // A 24-bit stereo extensible file with JUNK, fact and LIST chunks whose
    // data chunk claims 600 bytes of which 100 are there.
    const std::string cut = dir.file("cut.wav");
    const auto bytes = hexBytes("52 49 46 46 B8 02 00 00 57 41 56 45 4A 55 4E 4B 04 00 00 00 00 00 00 00 "
                                "66 6D 74 20 28 00 00 00 FE FF 02 00 80 BB 00 00 00 65 04 00 06 00 18 00 "
                                "16 00 18 00 03 00 00 00 01 00 00 00 00 00 10 00 80 00 00 AA 00 38 9B 71 "
                                "66 61 63 74 04 00 00 00 64 00 00 00 4C 49 53 54 04 00 00 00 49 4E 46 4F "
                                "64 61 74 61 58 02 00 00");
    std::ofstream(cut, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))
        << std::string(100, 'x');
    // The duration follows the size claimed, not the bytes present: 600 / 6 = 100 frames at 48000
    // Hz are 0.002 s, where the 100 bytes there would round to 0.000. The chunk size 696 likewise
    // describes the uncut file: 104 header bytes plus 600, less 8. The last line tells the
    // difference, 600 - 100 = 500.
    const std::string report = "Chunk size = 696\n"
                               "Format chunk size = 40\n"
                               "Format tag is 65534 = WAVE_FORMAT_EXTENSIBLE, sub-format PCM\n"
                               "Number of channels = 2\n"
                               "Sample rate = 48000\n"
                               "Average bytes per second = 288000\n"
                               "BlockAlign = 6\n"
                               "Sample size = 24\n"
                               "Data size = 600\n"
                               "Duration = 0:00:00.002\n"
                               "Valid bits per sample = 24\n"
                               "Channel mask = 0x00000003\n"
                               "Sub-format = {00000001-0000-0010-8000-00AA00389B71} PCM\n"
                               "Fact sample count = 100\n"
                               "Chunk \"JUNK\" at byte 12 = 4 bytes\n"
                               "Chunk \"fact\" at byte 72 = 4 bytes\n"
                               "Chunk \"LIST\" at byte 84 = 4 bytes\n"
                               "Cut short: the file ends 500 bytes before its data chunk does\n";
    const ToolRun one = run({"inspect", cut});
    // A file cut short has a status of its own, 3: the report is complete and goes to standard
    // output, yet a script can tell the file from a whole one.
    EXPECT_EQ(one.status, 3);
    EXPECT_EQ(one.out, report);
    EXPECT_EQ(one.err, "");

    // RF64 without its ds64 chunk: refused, naming what stands there.
    const std::string refused = dir.file("refused.wav");
    // The length 20 is given because the literal contains zero bytes; built from the pointer
    // alone, the string would stop at the first of them, just after the \x10.
    std::ofstream(refused, std::ios::binary) << std::string("RF64\xFF\xFF\xFF\xFFWAVEfmt \x10\0\0\0", 20);
    const ToolRun two = run({"inspect", cut, refused});
    EXPECT_EQ(two.status, 1) << "a file not read outweighs one cut short";
    EXPECT_EQ(two.err, "velorin-cli: " + refused +
                           ": not a WAV header this tool reads: expected \"ds64\" at byte 12, found \"fmt \"\n");
}

TEST_F(CliTest, PercentageOnATerminal)
{
    if (std::system("command -v script >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "skipped: no script command to give the tool a terminal";
    const std::string transcript = dir.file("transcript");
    const std::string command = quoted(VELORIN_CLI) + " generate -m 1 " + quoted(dir.file("noise"));
    // script runs the command on a pseudo-terminal; -e makes it return the command's status and -c
    // takes the command as one word. The text passes through two shells, ours and the one script
    // starts, so the inner command is quoted and then quoted again as a whole.
    const int raw = std::system(("script -qec " + quoted(command) + " /dev/null >" + quoted(transcript)).c_str());
    ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
    const std::string shown = contentsOf(transcript);
    EXPECT_NE(shown.find("noise.wav:   0%"), std::string::npos) << shown;
    EXPECT_NE(shown.find("noise.wav: 100%"), std::string::npos) << shown;
}

// The shell's status of a command; -1 when it did not end normally.
int exitStatusOf(const std::string& command)
{
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TEST_F(CliTest, StandardOutputIsThePipesAndNeverGetsAnExtension)
{
    const std::string one = dir.file("one.wav"), piped = dir.file("piped");
    ASSERT_EQ(run({"generate", "-m", "1", one}).status, 0);
    // The status of a pipeline is that of its last command, here cat, so it says nothing about the
    // tool. The comparison of the bytes below is what shows that the tool wrote everything.
    ASSERT_EQ(exitStatusOf(quoted(VELORIN_CLI) + " generate -m 1 - | cat >" + quoted(piped)), 0);
    EXPECT_TRUE(readBytes(piped) == readBytes(one)) << "the header comes first with the true sizes";
    EXPECT_FALSE(std::filesystem::exists("-.wav"));

    if (exitStatusOf("command -v sox >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "skipped: no sox to read the tool's output from a pipe";
    const std::string stats = dir.file("stats");
    // sox reads the wave from a pipe and has to trust the sizes in the header. The count looked
    // for, 3145728, is the 6 blocks of 524288 samples of a one-minute file.
    ASSERT_EQ(exitStatusOf(quoted(VELORIN_CLI) + " generate -m 1 - | sox -t wav - -n stat 2>" + quoted(stats)), 0);
    EXPECT_NE(contentsOf(stats).find("Samples read:           3145728"), std::string::npos) << contentsOf(stats);
}

// The system's names of the standard streams are those streams where they
// stand: a file redirected to keeps what it held before, a pipe is written,
// and no file named after the stream is made.
TEST_F(CliTest, AStandardStreamsNameIsThatStream)
{
    const std::string plain = dir.file("plain.wav"), got = dir.file("got");
    ASSERT_EQ(run({"generate", "-m", "1", plain}).status, 0);
    const std::vector<unsigned char> wave = readBytes(plain);
    const std::string before = "held before\n";
    const struct {
        std::string name;
        std::string redirect;
    } cases[] = {
        {"/dev/stdout", ">>"},     {"/dev/fd/1", ">>"},  {"/proc/self/fd/1", ">>"},
        {"/dev/stdout", "| cat >>"}, {"/dev/stderr", "2>>"}, {"/dev/fd/2", "2>&1 >/dev/null | cat >>"},
    };
    // With ">>" the shell opens the file for appending, and the tool has to use that open
    // descriptor; opening the name afresh and truncating it would lose the line held before. In
    // the last row the order of the redirections counts: 2>&1 first points standard error at the
    // pipe, then standard output goes to /dev/null, so cat receives standard error alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.redirect);
        std::ofstream(got) << before;
        const int status =
            exitStatusOf(quoted(VELORIN_CLI) + " generate -m 1 " + c.name + " " + c.redirect + quoted(got));
        EXPECT_EQ(status, 0);
        std::vector<unsigned char> expected(before.begin(), before.end());
        expected.insert(expected.end(), wave.begin(), wave.end());
        EXPECT_TRUE(readBytes(got) == expected);
        // remove() returns true only if there was something to delete, so one call both checks for
        // a stray file and clears it away, which matters in a folder like /dev that no test folder
        // contains.
        EXPECT_FALSE(std::filesystem::remove(c.name + ".wav")) << "a file was made beside the stream";
    }
}

// Where the report goes to standard output, a file of the options cannot go
// there too: it would be mixed into the report or renamed over it.
TEST_F(CliTest, NoFileGoesToStandardOutputBesideTheReport)
{
    const std::string reference = dir.file("reference.wav"), report = dir.file("report.png");
    ASSERT_EQ(run({"generate", "--period", "0.5s", "--minutes", "1", reference}).status, 0);
    const std::vector<std::string> measure{"measure", "--reference", reference, reference};
    const auto with = [](std::vector<std::string> words, std::vector<std::string> more) {
        // The added options go directly after the command word, ahead of the others. Both lists
        // are taken by value, so `measure` itself stays unchanged and can serve several rows.
        words.insert(words.begin() + 1, more.begin(), more.end());
        return words;
    };
    const struct {
        std::vector<std::string> args;
        std::string named;
    } cases[] = {
        {with(measure, {"--csv", "/dev/stdout"}), "--csv /dev/stdout"},
        {with(measure, {"--frd", "/dev/fd/1"}), "--frd /dev/fd/1"},
        {with(measure, {"--impulse", "-"}), "--impulse -"},
        {with(measure, {"--csv", report}), "--csv " + report},
        {with(measure, {"--plot", report}), "--plot " + report},
        {{"analyze", "--plot", report, reference}, "--plot " + report},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        std::filesystem::remove(report);
        // Standard output goes into the report file in every row. Thus "/dev/stdout", "/dev/fd/1"
        // and "-" mean it by name, and the rows with the report's own path reach the same file by
        // an ordinary name, which the tool must also recognise.
        const ToolRun r = run(c.args, "", report);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "velorin-cli: " + c.named + ": that is standard output, where the report goes; give a file "
                         "name\n");
        // The shell created the file empty before the tool started, after the removal above. That
        // it is still empty shows that the refusal came before the first byte of the report and
        // that nothing was renamed over it.
        EXPECT_EQ(contentsOf(report), "");
    }
    // Both the report and the table go to /dev/null here, which is the same target twice, yet
    // nothing can be mixed up or lost in it, so it is allowed.
    const ToolRun discarded = run(with(measure, {"--csv", "/dev/null"}), "", "/dev/null");
    EXPECT_EQ(discarded.status, 0) << discarded.err;
    const ToolRun onStandardError = run(with(measure, {"--csv", "/dev/stderr"}), "", "/dev/null");
    EXPECT_EQ(onStandardError.status, 0);
    EXPECT_TRUE(onStandardError.err.starts_with("frequency_hz,")) << onStandardError.err;
}

TEST_F(CliTest, FifoWhoseReaderGoesAwayFailsWithBrokenPipe)
{
    const std::string fifo = dir.file("listener.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The reader takes a little and leaves; timeout ends a reader or a tool
    // that would wait for ever, so that the test fails instead of hanging.
    const ToolRun r = run({"generate", "-m", "10", fifo},
                          "timeout 60 head -c 1000 " + quoted(fifo) + " >/dev/null 2>&1 & exec timeout 60 ");
    // A process that leaves SIGPIPE at its default is ended by the signal and says nothing. Status
    // 1 with a message shows that the tool saw the write itself fail; a run that hung would end
    // with the 124 that timeout returns.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "velorin-cli: cannot write " + fifo + ": " + reason(EPIPE) + "\n");
}

TEST_F(CliTest, DurationShowsItsHours)
{
    // A 100-minute file (501 blocks) made by hand, its samples left sparse.
    const std::string path = dir.file("hundred.wav");
    const auto header = hexBytes("52494646 24 00 50 1F 57415645 666d7420 10000000 0100 0100 44AC0000 88580100 0200 1000"
                                 "64617461 00 00 50 1F");
    {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(header.data()), header.size());
    }
    // Extending the file leaves a hole that reads as zeros, so half a gigabyte need not be
    // written. 501 blocks of 1048576 bytes match the data size in the header, and their 262668288
    // samples at 44100 Hz last 5956.197 s, which is 1:39:16.197. The 64-bit constant makes the
    // product 64 bits wide.
    std::filesystem::resize_file(path, 44 + std::uint64_t{501} * 1048576);
    const ToolRun r = run({"inspect", path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Duration = 1:39:16.197\n"), std::string::npos) << r.out;
}

// Starts the tool with `args`, its standard output in /dev/null and its
// standard error in `err`, every signal unblocked and at its default.
pid_t startTool(const std::vector<std::string>& args, const std::string& err)
{
    // Unlike run(), which builds one line for a shell and waits for its end, this passes separate
    // words, so nothing is quoted here, and returns at once with a pid that the test can watch and
    // signal.
    std::vector<std::string> words{VELORIN_CLI};
    words.insert(words.end(), args.begin(), args.end());
    return startCommand(words, err);
}

// Every long computation of describe and generate stops at the first
// signal, ending with its status and one line.
TEST_F(CliTest, ASignalStopsALongComputation)
{
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::string name = dir.file("slow");
    for (const Case& c : {
             Case{{"describe", "--period", "700", "--crest", "10"}, "velorin-cli: interrupted\n"},
             Case{{"describe", "--period", "700", "--loudness", "-23"}, "velorin-cli: interrupted\n"},
             Case{{"generate", "--period", "700", "--crest", "10", name},
                  "velorin-cli: interrupted; " + name + ".wav was not written\n"},
         }) {
        SCOPED_TRACE(c.args[0] + " " + c.args[4]);
        const std::string err = dir.file("stderr");
        const pid_t pid = startTool(c.args, err);
        ASSERT_GT(pid, 0);
        // Waits for processor time, not for a fixed delay: once the tool has used 10 clock ticks
        // it is past its start and busy computing, however slow the machine. A signal sent sooner
        // could arrive before the tool was ready to answer it.
        waitFor([&] { return cpuTicksOf(pid) >= 10; });
        kill(pid, SIGTERM);
        // SIGTERM is 15, so the status expected is 143, the number a shell would show for a
        // command ended by that signal.
        EXPECT_EQ(waitForExit(pid), 128 + SIGTERM);
        EXPECT_EQ(contentsOf(err), c.message);
        EXPECT_FALSE(std::filesystem::exists(name + ".wav"));
    }
}

// Owners and permissions as the shell's `>` would meet them, the tool run
// as root or as nobody (setpriv); each case in a folder of its own, made
// and owned as `folderOwner` says.
TEST_F(CliTest, OwnersAndPermissionsAreThoseOfAnOrdinaryWrite)
{
    if (geteuid() != 0 || std::system("command -v setpriv >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "skipped: needs root and setpriv to run the tool as another user";
    constexpr uid_t nobody = 65534;
    // The shell opens the files for standard output and error as root before setpriv changes the
    // user, so the tool can write to them whichever user it runs as.
    const std::string asNobody = "exec setpriv --reuid=65534 --regid=65534 --clear-groups ";
    struct Case {
        const char* what;
        bool byNobody;
        uid_t folderOwner;
        std::filesystem::perms folderMode;
        // The file there before, if any: its owner and mode.
        std::optional<uid_t> fileOwner;
        std::filesystem::perms fileMode;
        int status;
        std::string message;
    };
    using std::filesystem::perms;
    const perms shared = perms::all | perms::sticky_bit;
    // A file is replaced by a new one put in its place, so rights on the folder matter as well as
    // those on the file. The folder in nobody's hands with a writable file of root's shows the
    // difference: writing in place would be possible, but a new file would belong to nobody, so
    // the tool refuses. In the sticky folder, a user may not replace another user's file at all.
    for (const Case& c : {
             Case{"root replaces nobody's file", false, 0, perms(0755), nobody, perms(0640), 0, ""},
             Case{"a write-protected file", true, nobody, perms(0755), nobody, perms(0444), 1, ": Permission denied"},
             Case{"root's file in nobody's folder", true, nobody, perms(0755), 0, perms(0644), 1, ": Permission denied"},
             Case{"another's file in a sticky folder", true, 0, shared, 0, perms(0666), 1,
                  ": it is another user's file in"},
             Case{"another's writable file in nobody's folder", true, nobody, perms(0755), 0, perms(0666), 1,
                  ": its owner and group could not be kept"},
             Case{"nobody's file in root's folder", true, 0, perms(0755), nobody, perms(0644), 1,
                  ": the folder {folder} needs write permission, since the file is replaced by a new one\n"},
             Case{"a new file in root's folder", true, 0, perms(0755), std::nullopt, perms::none, 1,
                  ": the folder {folder} needs write permission\n"},
         }) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path folder = dir.path() / "folder";
        // Each row starts from a new folder, since the one before may have another owner and mode
        // and a file in it.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directory(folder);
        const std::string path = (folder / "noise.wav").string();
        if (c.fileOwner) {
            // The file is written first, while the folder is still as created, and the owner and
            // mode are changed afterwards. Its 8 bytes are used below to tell the old file from a
            // new one.
            std::ofstream(path) << "previous";
            ASSERT_EQ(chown(path.c_str(), *c.fileOwner, *c.fileOwner), 0);
            std::filesystem::permissions(path, c.fileMode);
        }
        ASSERT_EQ(chown(folder.c_str(), c.folderOwner, c.folderOwner), 0);
        std::filesystem::permissions(folder, c.folderMode);
        const ToolRun r = run({"generate", "-m", "1", path}, c.byNobody ? asNobody : "");
        EXPECT_EQ(r.status, c.status);
        if (c.status == 0) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_TRUE(r.err.starts_with("velorin-cli: cannot ")) << r.err;
            std::string message = c.message;
            // The rows cannot contain the folder's path, which is put together inside the loop, so
            // they carry an 8-character placeholder that is replaced here.
            if (const std::size_t at = message.find("{folder}"); at != std::string::npos)
                message.replace(at, 8, folder.string());
            EXPECT_NE(r.err.find(path + message), std::string::npos) << r.err;
            EXPECT_EQ(std::filesystem::exists(path), c.fileOwner.has_value());
        }
        // Owner, group and mode must be the old file's in failure and in success alike: after a
        // refusal because nothing was touched, after a replacement because the new file has to
        // take them over. Root replacing nobody's 0640 file must leave it nobody's and 0640.
        if (c.fileOwner) {
            struct stat status {};
            ASSERT_EQ(stat(path.c_str(), &status), 0);
            EXPECT_EQ(status.st_uid, *c.fileOwner);
            EXPECT_EQ(status.st_gid, *c.fileOwner);
            EXPECT_EQ(status.st_mode & 07777, static_cast<unsigned>(c.fileMode));
            // 8 is the length of "previous". The two comparisons must agree, so a refused run with
            // a changed file fails, and so does a successful one that left the old content.
            EXPECT_EQ(status.st_size == 8, c.status != 0) << "replaced only when the tool succeeded";
        }
        EXPECT_EQ(namesIn(folder).size(), c.fileOwner ? 1u : 0u) << "nothing left beside it";
    }
}

// Text that cannot reach standard output is a failure with its reason,
// whichever command printed it.
TEST_F(CliTest, AFailingStandardOutputIsReported)
{
    const std::string file = dir.file("one.wav");
    ASSERT_EQ(run({"generate", "-m", "1", file}).status, 0);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"inspect", file},
             {"inspect", file, file},
             {"inspect", "--loudness", file},
             {"analyze", file},
             {"analyze", "--json", file},
             {"describe"},
             {"presets"},
             {"devices"},
             {"--help"},
             {"generate", "--help"},
             {"--version"},
         }) {
        SCOPED_TRACE(args.front() + " " + args.back());
        // Writing to /dev/full fails with ENOSPC. Short texts such as the version may sit in a
        // buffer until the program ends, so the failure can appear as late as the last flush, and
        // the status must still be 1.
        const ToolRun r = run(args, "", "/dev/full");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "velorin-cli: cannot write standard output: " + reason(ENOSPC) + "\n");
    }
}

// A small file system of its own for a test, mounted while it lives.
class SmallDisk {
public:
    // Mounting usually needs root. A failure is not an error here but is kept in mounted_, which
    // the test has to ask before using the disk: without the mount, file() would name a place in
    // the ordinary folder, where no small size applies.
    SmallDisk(const std::filesystem::path& where, const std::string& size) : where_(where)
    {
        std::filesystem::create_directory(where_);
        mounted_ = std::system(("mount -t tmpfs -o size=" + size + " tmpfs " + quoted(where_.string()) +
                                " 2>/dev/null").c_str()) == 0;
    }
    // Unmounts only what the constructor mounted. Copying is deleted below for the same reason: a
    // second object would unmount the same place again.
    ~SmallDisk()
    {
        if (mounted_)
            std::system(("umount " + quoted(where_.string())).c_str());
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    std::string file(const std::string& name) const { return (where_ / name).string(); }

private:
    std::filesystem::path where_;
    bool mounted_ = false;
};

// On a real full disk, not only /dev/full: the file does not fit and says
// so at once, keeping the previous one; text does not fit either.
TEST_F(CliTest, AFullDiskIsReported)
{
    const std::string report = dir.file("one.wav");
    ASSERT_EQ(run({"generate", "-m", "1", report}).status, 0);
    // The 2 MiB are less than the 6.3 MB of a one-minute file but enough for the few bytes of the
    // previous one. The disk is a local of the test, so it is unmounted before the fixture's dir,
    // in which it lies, is destroyed. The report file was made outside it and stays readable when
    // it is full.
    const SmallDisk disk(dir.path() / "disk", "2m");
    if (!disk.mounted())
        GTEST_SKIP() << "skipped: cannot mount a small tmpfs here (needs root)";
    const std::string noise = disk.file("noise.wav");
    std::ofstream(noise) << "previous";
    const ToolRun tooBig = run({"generate", "-m", "1", noise});
    EXPECT_EQ(tooBig.status, 1);
    EXPECT_EQ(tooBig.err, "velorin-cli: cannot write " + noise + ": " + reason(ENOSPC) + "\n");
    EXPECT_EQ(contentsOf(noise), "previous");
    EXPECT_EQ(namesIn(dir.path() / "disk"), std::vector<std::string>{"noise.wav"});

    // cat writes until the disk is full and then fails, which is the purpose, so its status and
    // message are dropped. It comes after the first check, whose list of names expects noise.wav
    // alone.
    exitStatusOf("cat /dev/zero >" + quoted(disk.file("filler")) + " 2>/dev/null");
    const ToolRun text = run({"inspect", report}, "", disk.file("report.txt"));
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.err, "velorin-cli: cannot write standard output: " + reason(ENOSPC) + "\n");
}

// What the tool shows on a terminal, as `script` records it, and how it
// ended.
struct TerminalRun {
    int status;
    std::string shown;
};

// Runs the command on a pseudo-terminal, as the percentage test does, and returns all that
// appeared there. Standard output and error arrive mixed in the order they were written, and the
// terminal turns each newline into "\r\n", which expected texts have to contain.
TerminalRun onTerminal(const std::string& command, const std::string& transcript)
{
    const int raw = std::system(("script -qec " + quoted(command) + " /dev/null >" + quoted(transcript)).c_str());
    std::ifstream in(transcript, std::ios::binary);
    std::ostringstream shown;
    shown << in.rdbuf();
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, shown.str()};
}

TEST_F(CliTest, SamplesAreNotPouredOntoATerminal)
{
    if (std::system("command -v script >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "skipped: no script command to give the tool a terminal";
    for (const std::string name : {"-", "/dev/stdout"}) {
        SCOPED_TRACE(name);
        const TerminalRun r = onTerminal(quoted(VELORIN_CLI) + " generate -m 1 " + name, dir.file("transcript"));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.shown, "velorin-cli: standard output is a terminal; redirect it to a file or a pipe, or give a "
                           "file name\r\n");
    }
}

TEST_F(CliTest, AFailureMessageStandsOnALineOfItsOwn)
{
    if (std::system("command -v script >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "skipped: no script command to give the tool a terminal";
    // A reader that leaves after 3 MB: the write fails in the middle.
    const std::string fifo = dir.file("listener.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The reader goes to the background and the tool then replaces the shell. Opening a FIFO waits
    // until both ends are there, so it does not matter which of them comes first. About 53 MB are
    // to be written, so the failure comes after 3 MB, with the percentage on show.
    const TerminalRun r = onTerminal("timeout 60 head -c 3000000 " + quoted(fifo) + " >/dev/null & exec " +
                                         quoted(VELORIN_CLI) + " generate -m 10 " + quoted(fifo),
                                     dir.file("transcript"));
    EXPECT_EQ(r.status, 1);
    // The progress text ends in "%" with the cursor still on its line. The line break expected
    // between it and the message shows that the tool ended that line first; otherwise the message
    // would be stuck to the percentage.
    EXPECT_NE(r.shown.find("%\r\nvelorin-cli: cannot write " + fifo + ": " + reason(EPIPE) + "\r\n"), std::string::npos)
        << r.shown;
}

// The readers read the header again from the start, which a pipe cannot
// give; a FIFO would hold them in open() until a writer came.
TEST_F(CliTest, APipeOrADeviceIsRefusedAsInput)
{
    const std::string fifo = dir.file("fifo.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string command : {"inspect", "analyze"}) {
        for (const std::string& input : {std::string("/dev/zero"), fifo}) {
            SCOPED_TRACE(command + " " + input);
            // Nothing ever writes to the FIFO, so a tool that opened it for reading in the
            // ordinary way would wait without end. The timeout turns that into status 124 and a
            // failed check instead of a test that hangs.
            const ToolRun r = run({command, input}, "exec timeout 60 ");
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "velorin-cli: " + input + ": cannot read a pipe or device: give a file\n");
        }
    }
}

// A FIFO or a device is written under its own name: the ".wav" rule is
// for the files the tool makes.
TEST_F(CliTest, AFifoOrADeviceIsWrittenAsNamed)
{
    const std::string fifo = dir.file("plain");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::uint64_t heard = 0;
    // Reading needs a thread of its own because both ends of a FIFO wait for each other, and run()
    // does not return before the tool has ended. The thread has to start first, and `heard` may be
    // read only after join().
    std::thread reader([&] { heard = readBytes(fifo).size(); });
    const ToolRun intoFifo = run({"generate", "-m", "1", fifo});
    reader.join();
    EXPECT_EQ(intoFifo.status, 0) << intoFifo.err;
    EXPECT_EQ(heard, pinkNoiseFileLength(5));
    EXPECT_FALSE(std::filesystem::exists(fifo + ".wav"));

    const ToolRun intoDevice = run({"generate", "-m", "1", "/dev/full"});
    // Deletes a file wrongly made beside the device and remembers whether there was one, so that
    // even a failing run leaves nothing in /dev.
    const bool madeBeside = std::filesystem::remove("/dev/full.wav");
    EXPECT_FALSE(madeBeside);
    EXPECT_EQ(intoDevice.status, 1);
    EXPECT_EQ(intoDevice.err, "velorin-cli: cannot write /dev/full: " + reason(ENOSPC) + "\n");
}

// Into a FIFO whose reader holds it open but stalls, the tool waits in a
// write; the first signal ends that wait with the signal's status.
TEST_F(CliTest, ASignalEndsAWriteIntoAStalledPipe)
{
    const std::string fifo = dir.file("stalled");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string err = dir.file("stderr");
    // A reader that is there and never reads.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    // With O_NONBLOCK the open succeeds without a writer. From then on the FIFO has a reader, so
    // the tool's own open does not wait and it goes on to fill the pipe.
    ASSERT_GE(reader, 0);
    const pid_t pid = startTool({"generate", "-m", "10", fifo}, err);
    ASSERT_GT(pid, 0);
    // Blocked once the pipe holds bytes and their count stays.
    const auto deadline = std::chrono::steady_clock::now() + childGuardTime;
    // Looks at the number of bytes in the pipe every 100 ms and stops when it is above 0 and the
    // same twice running. With counts of 0, 65536 and 65536 the loop ends at the third look: the
    // pipe is full and the tool is held in its write. The deadline keeps a tool that never writes
    // from holding the test.
    for (int before = -1, now = 0; (now <= 0 || now != before) && std::chrono::steady_clock::now() < deadline;) {
        before = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ioctl(reader, FIONREAD, &now);
    }
    kill(pid, SIGTERM);
    EXPECT_EQ(waitForExit(pid), 128 + SIGTERM);
    // Closed only after the tool has ended. Closing it earlier would leave the pipe without a
    // reader, and the write would fail with a broken pipe instead of being ended by the signal.
    close(reader);
    // "Was cut short", not "was not written" as for an ordinary file: bytes already in a pipe
    // cannot be taken back.
    EXPECT_EQ(contentsOf(err), "velorin-cli: interrupted; " + fifo + " was cut short\n");
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"stalled", "stderr"})) << "no stalled.wav beside it";
}

// Whether a process here may have a mount namespace of its own, in which
// /proc can be hidden so that the tool falls back to named temporaries.
bool canHideProc()
{
#ifdef __SANITIZE_ADDRESS__
    // LeakSanitizer reads /proc at the exit.
    return false;
#else
    // Tries the same two steps that the named case of CliSignalTest uses, so a success here means
    // they can be done there. The mount is made in a namespace that ends with the command, and
    // /proc outside stays as it is.
    return std::system("unshare -m sh -c 'mount -t tmpfs none /proc' >/dev/null 2>&1") == 0;
#endif
}

// A signal, and whether the temporary is a named one (the tool run where it
// cannot use unnamed files) instead of an unnamed one. The file is the
// longest there is, 5.2 GB, so that its writing cannot end before the
// signal comes; its cases run one at a time (tests/CMakeLists.txt).
class CliSignalTest : public CliTest, public ::testing::WithParamInterface<std::tuple<int, bool>> {
protected:
    // Starts the tool writing `target` with its standard error in `err`.
    pid_t start(const std::string& target, const std::string& err, bool named)
    {
        if (!named)
            return startTool({"generate", "--minutes=1000", target}, err);
        // unshare replaces itself with sh, and exec replaces sh with the tool, so the pid returned
        // is the tool's in the end and signals sent to it do not stop at a shell. /proc is covered
        // just inside that namespace; the test still sees the real one, which hasWrittenInto
        // needs.
        return startCommand({"unshare", "-m", "sh", "-c",
                             "mount -t tmpfs none /proc && exec " + quoted(VELORIN_CLI) + " generate --minutes=1000 " +
                                 quoted(target)},
                            err);
    }

    // Whether the process has put bytes into a file of `folder`: the
    // descriptor of its unnamed or hidden temporary stands past 0.
    static bool hasWrittenInto(pid_t pid, const std::filesystem::path& folder)
    {
        const std::string proc = "/proc/" + std::to_string(pid);
        // The process opens and closes files, or ends, while it is being looked at. With the error
        // code such an entry is passed over, and a vanished process gives an empty listing, where
        // the other overloads would throw.
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd", error)) {
            const std::string link = std::filesystem::read_symlink(entry.path(), error).string();
            // The slash keeps a folder whose name merely begins the same way from matching. An
            // unnamed file has a link here too, made up by the kernel from its folder, so one
            // check serves both kinds of temporary.
            if (error || !link.starts_with(folder.string() + "/"))
                continue;
            const std::string info = contentsOf(proc + "/fdinfo/" + entry.path().filename().string());
            // fdinfo begins with a line such as "pos:" followed by a tab and the offset; the
            // number is read after those 4 characters, the white space being skipped. An offset
            // above 0 means that writing has begun.
            if (info.starts_with("pos:") && std::stoull(info.substr(4)) > 0)
                return true;
        }
        return false;
    }
};

TEST_P(CliSignalTest, CancelsTheWriteAndKeepsWhatWasThere)
{
    const auto [signal, named] = GetParam();
    if (named && !canHideProc())
        GTEST_SKIP() << "skipped: cannot hide /proc in a mount namespace (needs root, and no LeakSanitizer)";
    const std::filesystem::path out = dir.path() / "out";
    std::filesystem::create_directory(out);
    // The tool reserves the whole file before it writes, so that much is taken.
    if (const std::string lack = lackOfRoomFor(pinkNoiseFileLength(5000), out); !lack.empty())
        GTEST_SKIP() << lack;
    const std::string target = (out / "big.wav").string();
    // Once with a previous file under the name, once without.
    const bool hadPrevious = signal != SIGINT;
    if (hadPrevious)
        std::ofstream(target) << "the previous file\n";

    const std::string err = dir.file("stderr");
    const pid_t pid = start(target, err, named);
    ASSERT_GT(pid, 0);
    waitFor([&] { return hasWrittenInto(pid, out); });
    const std::vector<std::string> whileWriting = namesIn(out);
    // Proves that the intended kind of temporary is in use while the tool writes: a named one
    // shows as one entry starting with ".big.wav.", an unnamed one as none. Without this, a tool
    // that used the same kind in both cases would pass.
    EXPECT_EQ(std::count_if(whileWriting.begin(), whileWriting.end(),
                            [](const std::string& name) { return name.starts_with(".big.wav."); }),
              named ? 1 : 0);
    kill(pid, signal);
    EXPECT_EQ(waitForExit(pid), 128 + signal);
    // Compared as a whole, so the tool must say this once and nothing else, whichever signal it
    // was.
    EXPECT_EQ(contentsOf(err), "velorin-cli: interrupted; " + target + " was not written\n");
    if (hadPrevious) {
        // After the signal the folder must look as it did before the run: the old file alone with
        // its old content, or nothing.
        EXPECT_EQ(namesIn(out), std::vector<std::string>{"big.wav"});
        EXPECT_EQ(contentsOf(target), "the previous file\n");
    } else {
        EXPECT_TRUE(namesIn(out).empty());
    }
}

std::string signalName(const ::testing::TestParamInfo<std::tuple<int, bool>>& info)
{
    const auto [signal, named] = info.param;
    const char* abbreviation = sigabbrev_np(signal);
    // sigabbrev_np returns null for signals without an abbreviation, such as the realtime ones,
    // and the number takes its place. The names read "INT_Named" or, for a signal numbered 34,
    // "34_Unnamed"; GoogleTest needs them to be unique and made of letters, digits and
    // underscores.
    return (abbreviation ? abbreviation : std::to_string(signal)) + (named ? "_Named" : "_Unnamed");
}

// Every signal whose default would end the tool, SIGKILL and the program's
// own faults aside, with either kind of temporary.
INSTANTIATE_TEST_SUITE_P(Signals, CliSignalTest,
                         ::testing::Combine(::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2,
                                                              SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO, SIGPWR,
                                                              SIGRTMIN, SIGRTMAX),
                                            ::testing::Bool()),
                         signalName);

// A signal the caller ignores stays ignored (nohup, a script's background
// job): the tool goes on, and a signal it was left to answer still stops it.
TEST_F(CliTest, IgnoredSignalsStayIgnored)
{
    const std::string err = dir.file("stderr");
    std::string shell = "/bin/sh", flag = "-c";
    // An empty trap makes the shell ignore these signals, and ignored signals stay ignored across
    // exec, so the tool starts with them in that state. startTool cannot serve here, since it puts
    // the signals back to their defaults.
    std::string command = "trap '' HUP INT QUIT; exec " + quoted(VELORIN_CLI) +
                          " describe --period 700 --crest 10 >/dev/null 2>" + quoted(err);
    // posix_spawn wants pointers to changeable characters, hence the named strings and data() in
    // place of literals. The list has to end with a null pointer.
    char* argv[] = {shell.data(), flag.data(), command.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ), 0);
    waitFor([&] { return cpuTicksOf(pid) >= 10; });
    for (const int ignored : {SIGHUP, SIGINT, SIGQUIT})
        kill(pid, ignored);
    // Sent last, as the one signal left to be answered. The status tells which of them stopped the
    // tool: 143 is SIGTERM, whereas a hang-up that was not ignored would give 129, an interrupt
    // 130 and a quit 131.
    kill(pid, SIGTERM);
    EXPECT_EQ(waitForExit(pid), 128 + SIGTERM);
    EXPECT_EQ(contentsOf(err), "velorin-cli: interrupted\n");
}

} // namespace
