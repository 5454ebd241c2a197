// SPDX-License-Identifier: GPL-3.0-or-later
#include "SoundFileSupport.h"
#include "TestSupport.h"
#include "ToolRun.h"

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

// velorin-cli measure of recordings made at test time, its report read
// back with Qt's JSON parser, its files with libsndfile and sox. No sound
// device takes part: a file of Velorin's measured as its own recording is
// a system that changes nothing.

namespace {

// Parsing leniently: text that isn't a JSON object gives an empty one, whose missing keys read as
// 0, an empty string or an empty array. Hence the tests assert the exit status before they look at
// a figure.
QJsonObject jsonOf(const ToolRun& run) { return QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object(); }

double frequencyOf(const QJsonValue& point) { return point["frequency_hz"].toDouble(); }

// One bin of the transform of `samples`, summed as the definition says.
std::complex<double> dftBin(const std::vector<double>& samples, std::size_t k)
{
    const std::size_t size = samples.size();
    std::complex<double> sum;
    // The phase depends only on n·k modulo the length, so the product is reduced first; sine and
    // cosine then get an angle within one turn and keep their precision. With 65536 samples, bin
    // 1486 and n = 65535 the product 97385010 becomes 64050. The sum takes one pass over the
    // samples for each bin, which is fine for the few bins asked for here.
    for (std::size_t n = 0; n < size; ++n)
        sum += samples[n] * std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(n * k % size) /
                                                static_cast<double>(size));
    return sum;
}

class MeasureCommandTest : public ::testing::Test {
protected:
    // Runs the command line program through the shell, each argument quoted by itself before they
    // are joined with spaces. The result carries the exit status and both output streams, which
    // the tests read as status, out and err.
    ToolRun tool(const std::vector<std::string>& args)
    {
        std::string command = quoted(VELORIN_CLI);
        for (const std::string& arg : args)
            command += ' ' + quoted(arg);
        return shellRun(dir, command);
    }

    // A float file of Velorin's of 2^16-sample periods (1.5 s at 44.1 kHz).
    std::string reference(const std::vector<std::string>& extra = {})
    {
        // The name is fixed, so a second call in one test would write over the first file. 5 s at
        // 44.1 kHz are 220500 samples, about 3.4 periods of 65536, which leaves more than the two
        // periods the callers ask to have averaged.
        const std::string path = dir.file("reference.wav");
        std::vector<std::string> args{"generate", "--period", "0.5s", "--format", "float32", "--duration", "5s"};
        // Extra options go in before the path, which stays the last argument.
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(path);
        // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and
        // so can't stand in a function that returns a string.
        EXPECT_EQ(tool(args).status, 0);
        return path;
    }

    // Binary mode keeps the line ends as the test wrote them, \r\n included, on every platform.
    // The stream is a temporary, closed at the end of its statement, so the text is on disk before
    // the tool is run.
    std::string textFile(const std::string& name, const std::string& text)
    {
        const std::string path = dir.file(name);
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // GoogleTest builds a new fixture for each test, so no test sees this member as another one
    // left it.
    TempDir dir;
};

} // namespace

// A microphone with a 10 dB bump at 1 kHz (and 30 degrees there): the
// system measured is flat, so what is left is the bump taken out, in the
// spread, the rows and the impulse alike.
TEST_F(MeasureCommandTest, EveryFigureIsOfTheCorrectedResponse)
{
    const std::string ref = reference();
    // Between its points the microphone's curve runs straight over the logarithm of the frequency.
    // At 700 Hz, log2(1.4) = 0.485 of the way from 500 to 1000 Hz, it gives 4.85 dB and 14.6
    // degrees, so the corrected response there is -4.85 dB and -14.6 degrees.
    const std::string mic = textFile("mic.txt", "20\t0\t0\n500\t0\t0\n1000\t10\t30\n2000\t0\t0\n20000\t0\t0\n");
    const std::string impulse = dir.file("impulse.wav");
    const ToolRun run = tool({"measure", "--periods", "2", "--json", "--smoothing", "none", "--mic", mic, "--impulse",
                              impulse, "--reference", ref, ref});
    ASSERT_EQ(run.status, 0) << run.err;
    const QJsonObject measured = jsonOf(run);
    const QJsonArray response = measured["response"].toArray();
    // Starting both at 0 is right only because the corrected response is 0 dB away from the bump;
    // a response wholly above or below 0 would get too wide a spread.
    double lowest = 0.0, highest = 0.0;
    for (const QJsonValue point : response)
        if (frequencyOf(point) >= 50.0 && frequencyOf(point) <= 15000.0) {
            lowest = std::min(lowest, point["magnitude_db"].toDouble());
            highest = std::max(highest, point["magnitude_db"].toDouble());
        }
    // The bin nearest the peak is 1486, at 999.948 Hz, where the bump is 0.00075 dB short of 10
    // dB. The tolerance of 0.01 dB covers that distance from the grid.
    EXPECT_NEAR(highest - lowest, 10.0, 0.01);
    EXPECT_NEAR(measured["deviation_db"].toDouble(), highest - lowest, 1e-3);

    // The same measurement again without --json, since the readable report is another rendering of
    // the spread and must show the corrected figure too.
    const ToolRun text =
        tool({"measure", "--periods", "2", "--smoothing", "none", "--mic", mic, "--reference", ref, ref});
    char spread[64];
    std::snprintf(spread, sizeof spread, "%.2f dB from its lowest to its highest", highest - lowest);
    EXPECT_NE(text.out.find(spread), std::string::npos) << text.out.substr(0, 600);

    // The group delay is the corrected phase's slope: about 0.17 ms at
    // 700 Hz, where the microphone's phase rises 30 degrees an octave.
    const double rowHz = frequencyOf(response[1]) - frequencyOf(response[0]);
    // The first and last rows are left out because the slope is taken from the neighbours on both
    // sides.
    for (qsizetype i = 1; i + 1 < response.size(); ++i) {
        const double hz = frequencyOf(response[i]);
        // At 500, 1000 and 2000 Hz the microphone's phase changes its slope abruptly, so a
        // difference taken across such a corner isn't a fair reference. The rows within 5 Hz of
        // them, some seven on each side, are passed over.
        if (hz < 50.0 || hz > 15000.0 || std::abs(hz - 500.0) < 5.0 || std::abs(hz - 1000.0) < 5.0 ||
            std::abs(hz - 2000.0) < 5.0)
            continue;
        // Reported phases are angles, so a step from 179 to -179 degrees is a turn of 2 and not of
        // -358; the remainder brings the difference into -180 to 180.
        const double turn =
            std::remainder(response[i + 1]["phase_deg"].toDouble() - response[i - 1]["phase_deg"].toDouble(), 360.0);
        ASSERT_NEAR(response[i]["group_delay_ms"].toDouble(), -1000.0 * turn / 360.0 / (2.0 * rowHz), 3e-3) << hz;
    }
    // Row 1039 is bin 1040, at 699.8 Hz. The corrected phase falls there by 30 / (700 ln 2) =
    // 0.0618 degrees a hertz, and divided by 360 degrees a cycle that is a positive delay of 0.172
    // ms.
    EXPECT_NEAR(response[1039]["group_delay_ms"].toDouble(), 30000.0 / (360.0 * std::log(2.0) * 700.0), 0.003)
        << frequencyOf(response[1039]);

    const SoundFile read = readWithSndfile(impulse);
    // The impulse is exactly one period long, so its transform has the same bins as the response
    // and the two can be compared without interpolation.
    ASSERT_EQ(read.samples.size(), std::size_t{1} << 16);
    const double binHz = 44100.0 / static_cast<double>(read.samples.size());
    for (const double hz : {100.0, 700.0, 1000.0, 1414.0, 5000.0}) {
        SCOPED_TRACE(hz);
        const auto k = static_cast<std::size_t>(std::lround(hz / binHz));
        // The rows start at bin 1, as the constant part has no row, so bin k is row k - 1: 1000 Hz
        // rounds to bin 1486, which is row 1485. The next assertion proves the pairing before any
        // level is compared.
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
    // A quoted sensitivity line, semicolons between the fields, commas as decimal marks and \r\n
    // line ends, all in one file. The reports below must give the numbers with decimal points.
    const std::string mic = textFile("mic.txt", "\"Sens Factor =-1,007dB, SERNO: 7\"\r\n20,0;-0,857\r\n1000,5;2,25\r\n"
                                                "20000,0;-1,5\r\n");
    const ToolRun text = tool({"measure", "--periods", "2", "--mic", mic, "--reference", ref, ref});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("Microphone: " + mic + ", 3 points from 20 Hz to 20 kHz, sensitivity -1.007 dB\n"),
              std::string::npos)
        << text.out.substr(0, 300);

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
    // The sensitivity line names no frequency, and the key is then left out rather than written as
    // 0 or null.
    EXPECT_FALSE(read.contains("sensitivity_hz"));
    // The flat system less the microphone's 2.25 dB at 1000.5 Hz.
    for (const QJsonValue point : measured["response"].toArray())
        if (std::abs(frequencyOf(point) - 1000.5) < 0.35)
            EXPECT_NEAR(point["magnitude_db"].toDouble(), -2.25, 1e-3) << frequencyOf(point);

    const std::string ambiguous = textFile("ambiguous.txt", "Hz;dB\n20,0;-0,857\n20000,5, 1\n");
    const ToolRun refused = tool({"measure", "--mic", ambiguous, "--reference", ref, ref});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("--mic: " + ambiguous + ": line 3: its commas both mark decimals and separate the fields"),
              std::string::npos)
        << refused.err;
}

TEST_F(MeasureCommandTest, TheSplOffsetIsAFiniteSensibleNumber)
{
    const std::string ref = reference();
    // Both ends of the range are tried from outside, along with text that is no number, values
    // that aren't finite and 1e309, which is too large for a double. The refusal has to repeat the
    // argument as it was typed, so the loop appends the same text to the message.
    for (const char* offset : {"nan", "inf", "-inf", "1e309", "-1", "200.5", "ninety"}) {
        const ToolRun run = tool({"measure", "--spl-offset", offset, "--reference", ref, ref});
        EXPECT_EQ(run.status, 2) << offset;
        EXPECT_NE(run.err.find(std::string("--spl-offset: expected dB SPL from 0 to 200, not ") + offset),
                  std::string::npos)
            << run.err;
    }
    const ToolRun run = tool({"measure", "--periods", "2", "--json", "--spl-offset", "94", "--reference", ref, ref});
    ASSERT_EQ(run.status, 0) << run.err;
    const QJsonObject measured = jsonOf(run);
    // The empty string stands for the unweighted level: the keys become level_db_spl,
    // level_a_db_spl and level_c_db_spl, with _dbfs twins. The tolerance leaves room for half a
    // unit in the second decimal.
    for (const char* weighting : {"", "_a", "_c"})
        EXPECT_NEAR(measured[QString("level%1_db_spl").arg(weighting)].toDouble(),
                    measured[QString("level%1_dbfs").arg(weighting)].toDouble() + 94.0, 0.0051)
            << weighting;
    const ToolRun text = tool({"measure", "--periods", "2", "--spl-offset", "94", "--reference", ref, ref});
    char level[96];
    std::snprintf(level, sizeof level, "dB SPL (A-weighted %.1f, C-weighted %.1f)",
                  measured["level_a_dbfs"].toDouble() + 94.0, measured["level_c_dbfs"].toDouble() + 94.0);
    EXPECT_NE(text.out.find(level), std::string::npos) << text.out.substr(0, 300);
}

// Bins 0.084 Hz apart above 10 kHz, closer than six digits tell apart.
TEST_F(MeasureCommandTest, FrequenciesRiseStrictlyInEveryExport)
{
    const std::string ref = dir.file("reference.wav");
    // A file of its own instead of the shared one: the 0.084 Hz grid is 22050 Hz over 2^18
    // samples. The 20 s hold 441000 samples, fewer than two such periods, so the measurement below
    // asks for one.
    ASSERT_EQ(tool({"generate", "--rate", "22050", "--period", "10s", "--duration", "20s", ref}).status, 0);
    const std::string csv = dir.file("response.csv"), frd = dir.file("response.frd");
    const ToolRun run = tool({"measure", "--periods", "1", "--json", "--smoothing", "none", "--csv", csv, "--frd", frd,
                              "--reference", ref, ref});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto risesStrictly = [](const std::vector<double>& frequencies) {
        // Half of 2^18 samples gives 131071 bins between the constant part and half the rate. The
        // count keeps an empty or shortened list from passing as rising. The comparison after it
        // is written as a negated >, so that NaN fails as well.
        EXPECT_GT(frequencies.size(), std::size_t{130000});
        for (std::size_t i = 1; i < frequencies.size(); ++i)
            if (!(frequencies[i] > frequencies[i - 1]))
                return testing::AssertionFailure() << frequencies[i] << " Hz follows " << frequencies[i - 1] << " Hz";
        return testing::AssertionSuccess();
    };
    std::vector<double> fromJson;
    for (const QJsonValue point : jsonOf(run)["response"].toArray())
        fromJson.push_back(frequencyOf(point));
    EXPECT_TRUE(risesStrictly(fromJson));
    for (const std::string& path : {csv, frd}) {
        SCOPED_TRACE(path);
        std::istringstream lines(contentsOf(path));
        std::vector<double> fromFile;
        // Lines that don't begin with a digit, such as a header, are skipped. The frequency is the
        // first field, and strtod stops at the separator after it, so the same loop reads both
        // formats.
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && std::isdigit(static_cast<unsigned char>(line.front())))
                fromFile.push_back(std::strtod(line.c_str(), nullptr));
        EXPECT_TRUE(risesStrictly(fromFile));
        // Equality to the last bit: each format must write enough digits for the same double to be
        // read back.
        EXPECT_EQ(fromFile, fromJson);
    }
}

TEST_F(MeasureCommandTest, TheImpulseIsAFloatWaveSoxReadsWithoutAWarning)
{
    if (std::system("sox --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "sox is not installed";
    const std::string ref = reference();
    const std::string impulse = dir.file("impulse.wav");
    ASSERT_EQ(tool({"measure", "--periods", "2", "--impulse", impulse, "--reference", ref, ref}).status, 0);
    // sox prints the figures of stat and its warnings on the error stream, so that is merged into
    // the text searched here.
    const std::string read = commandOutput("sox " + quoted(impulse) + " -n stat 2>&1");
    EXPECT_EQ(read.find("WARN"), std::string::npos) << read;
    EXPECT_NE(read.find("Samples read:             65536"), std::string::npos) << read;
    const std::string info = commandOutput("sox --i " + quoted(impulse));
    EXPECT_NE(info.find("Sample Encoding: 32-bit Floating Point PCM"), std::string::npos) << info;
}

// Refused before anything is read or played, every file left as it was;
// a hard link is the file it links to.
TEST_F(MeasureCommandTest, AnOutputNeverReplacesAnInputOrAnotherOutput)
{
    const std::string ref = reference();
    const std::string rec = dir.file("rec.wav"), mic = textFile("mic.txt", "20 0\n20000 0\n");
    std::filesystem::copy_file(ref, rec);
    const std::string linked = dir.file("linked.png");
    // The link's name ends in .png, so --plot can't turn it down for its ending, and the refusal
    // must come from recognising the recording under another name.
    std::filesystem::create_hard_link(rec, linked);
    const std::string csv = dir.file("out.csv");
    const std::vector<std::string> offline{"--reference", ref, rec};
    // Names are varied so that comparing them as text wouldn't do: one has a /./ in it, one goes
    // through sub/.. though neither sub nor out.csv exists, one is a hard link. In the last case
    // the ending is what is reported, although the recording is named there too.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--impulse", rec}, "--impulse " + rec + " would replace the RECORDING file " + rec},
        {{"--csv", dir.path().string() + "/./reference.wav"}, "would replace the --reference file " + ref},
        {{"--plot", linked}, "--plot " + linked + " would replace the RECORDING file " + rec},
        {{"--frd", mic, "--mic", mic}, "would replace the --mic file " + mic},
        {{"--csv", csv, "--frd", dir.path().string() + "/sub/../out.csv"}, "--csv and --frd both name"},
        {{"--plot", rec}, "--plot: expected a name ending in .png or .svg, not " + rec},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"measure"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), offline.begin(), offline.end());
        const ToolRun run = tool(args);
        EXPECT_EQ(run.status, 2) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    // rec began as a copy of ref, so equal bytes show that neither the direct name nor the hard
    // link was written through. The csv file must not exist, since a refused run creates nothing.
    EXPECT_EQ(readBytes(rec), readBytes(ref));
    EXPECT_EQ(contentsOf(mic), "20 0\n20000 0\n");
    EXPECT_FALSE(std::filesystem::exists(csv));
    // A device takes every output given it.
    EXPECT_EQ(tool({"measure", "--periods", "2", "--csv", "/dev/null", "--frd", "/dev/null", "--reference", ref, rec})
                  .status,
              0);
    // Live, before any sound device is asked for.
    const ToolRun live = tool({"measure", "--impulse", dir.file("x.wav"), "--save-recording", dir.file("x.wav")});
    // Without --reference the tool would play and record, so a refusal with status 2 shows that
    // the clash between the outputs is found from the arguments alone.
    EXPECT_EQ(live.status, 2);
    EXPECT_NE(live.err.find("--impulse and --save-recording both name"), std::string::npos) << live.err;
}
