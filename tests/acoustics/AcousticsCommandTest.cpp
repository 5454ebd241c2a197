// SPDX-License-Identifier: GPL-3.0-or-later
#include "DecayingNoise.h"
#include "ToolRun.h"

#include <QByteArray>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Runs the command-line tool through a shell on sound files made for the purpose and checks its
// exit status, JSON, text report and pictures. Data takes one path: DecayingNoise makes a decay of
// known T60, `written` stores it as WAV, `acoustics` or `tool` runs the program on that path, and
// `jsonOf` turns its standard output into an object whose figures are held against the known ones.
// The tests share no state but the fixture's directory, which GoogleTest builds anew for each
// test. The last test goes further and feeds the output of one run of the tool to the next, so the
// order of its runs matters.
class AcousticsCommand : public ::testing::Test {
protected:
    TempDir dir;

    ToolRun acoustics(const std::string& arguments) const { return tool("acoustics " + arguments); }

    // Only the program's path is quoted here. `arguments` reaches the shell as it stands, so one
    // string can hold several options, and callers must quote each path they put in it.
    ToolRun tool(const std::string& arguments) const { return shellRun(dir, quoted(VELORIN_CLI) + " " + arguments); }

    // `channels` interleaved in `samples`, written by libsndfile.
    std::string written(const std::string& name, const std::vector<double>& samples, int rate, int format,
                        int channels = 1) const
    {
        const std::string path = dir.file(name);
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = channels;
        // The container is WAV in each case; `format` adds only the sample type, such as
        // SF_FORMAT_PCM_16.
        info.format = SF_FORMAT_WAV | format;
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
        // Gaussian noise has no highest value, so a sample may pass full scale. Clipping holds it
        // there, where the conversion to integers could otherwise wrap it round to the opposite
        // sign.
        sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        // libsndfile counts frames here, not values: 288000 interleaved values of two channels are
        // 144000 frames.
        sf_writef_double(file, samples.data(), static_cast<sf_count_t>(samples.size()) / channels);
        // Closing completes the header and flushes the data, so it has to come before the tool
        // opens the file.
        sf_close(file);
        return path;
    }
};

// Standard output must hold the JSON document and nothing else. A parse error fails the test
// without stopping it, and the caller then gets an empty object.
QJsonObject jsonOf(const ToolRun& run)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(run.out), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << run.out << run.err;
    return document.object();
}

// Leaves the floor at DecayingNoise's -60 dB and the delay at its 0.02 s; the checks of the onset
// and of the decay range count on these defaults.
DecayingNoise decayOf(double t60, int rate)
{
    DecayingNoise noise;
    noise.t60Seconds = t60;
    noise.seconds = 3.0;
    noise.rate = rate;
    return noise;
}

// A measurement's room object against the acoustics of its impulse
// response read back from the float WAV: the same figures, as far as the
// float's rounding lets a floor 190 dB down be the same.
void expectSameFigures(const QJsonObject& measured, const QJsonObject& read)
{
    QJsonArray ours = measured["bands"].toArray(), theirs = read["bands"].toArray();
    // The loop indexes both arrays by the length of `ours`, so unequal lengths must end here.
    // ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(ours.size(), theirs.size());
    // The broadband figures join as the last element, so that one loop compares them too: after
    // eight octave bands the trace shows them as index 8.
    ours.append(measured["broadband"]);
    theirs.append(read["broadband"]);
    for (qsizetype b = 0; b < ours.size(); ++b)
        for (const char* key : {"edt_s", "t20_s", "t30_s", "c50_db", "c80_db", "d50"}) {
            const QJsonValue a = ours[b].toObject()[key], c = theirs[b].toObject()[key];
            SCOPED_TRACE(std::to_string(b) + " " + key);
            // A null reads as 0.0 below, so a figure missing on one side only has to be caught
            // first. Where both are null the next check compares 0 with 0 and passes.
            ASSERT_EQ(a.isNull(), c.isNull());
            // The fixed 0.01 carries figures near zero, such as a clarity of 0 dB, where a
            // relative tolerance alone would vanish. For 0.8 s the two parts make 0.0116.
            EXPECT_NEAR(a.toDouble(), c.toDouble(), 0.002 * std::abs(c.toDouble()) + 0.01);
        }
}

} // namespace

// Any rate, 16-bit to float: the same decay read from each gives its T30
// in every band wide enough for its fluctuation to stay within a few per
// cent.
TEST_F(AcousticsCommand, ReadsImpulseResponsesOfAnyFormatAndRate)
{
    const struct {
        int format;
        int rate;
    } cases[] = {{SF_FORMAT_PCM_16, 44100}, {SF_FORMAT_PCM_24, 48000}, {SF_FORMAT_PCM_32, 96000}, {SF_FORMAT_FLOAT, 48000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        std::vector<double> samples = decayOf(0.8, c.rate).samples(11);
        // The noise starts at an RMS of 0.5, so this brings it to 0.225 and full scale to about
        // 4.4 standard deviations. Decay times and energy ratios do not depend on the level.
        for (double& s : samples)
            s *= 0.45;
        const ToolRun run = acoustics("--json " + quoted(written("ir.wav", samples, c.rate, c.format)));
        ASSERT_EQ(run.status, 0) << run.err;
        const QJsonObject room = jsonOf(run);
        EXPECT_EQ(room["sample_rate"].toInt(), c.rate);
        const QJsonArray bands = room["bands"].toArray();
        ASSERT_EQ(bands.size(), 8);
        EXPECT_EQ(bands.first().toObject()["centre_hz"].toDouble(), 63.0);
        EXPECT_EQ(bands.last().toObject()["centre_hz"].toDouble(), 8000.0);
        for (const QJsonValue& value : bands) {
            const QJsonObject band = value.toObject();
            SCOPED_TRACE(band["centre_hz"].toDouble());
            // isDouble fails for a null and for an absent key alike, so each band must give every
            // figure.
            for (const char* key : {"edt_s", "t20_s", "t30_s", "c50_db", "c80_db", "d50"})
                EXPECT_TRUE(band[key].isDouble()) << key << ": " << run.out;
            // An octave at 1 kHz is about 707 Hz wide and holds some 566 independent values in 0.8
            // s, one at 63 Hz only about 36. The lower bands are therefore checked for having a
            // figure, not for its size.
            if (band["centre_hz"].toDouble() >= 1000.0) {
                EXPECT_NEAR(band["t30_s"].toDouble(), 0.8, 0.8 * 0.05);
            }
        }
        EXPECT_NEAR(room["broadband"].toObject()["t30_s"].toDouble(), 0.8, 0.8 * 0.02);
        // The onset is the delay of 0.02 s that DecayingNoise puts before the decay.
        EXPECT_NEAR(room["onset_s"].toDouble(), 0.02, 0.001);
    }
}

TEST_F(AcousticsCommand, GivesThirdOctavesAndTheChannelChosen)
{
    // The two decay times lie far beyond the tolerance of 0.03 s from each other, so reading the
    // wrong channel, or a mix of both, shows. Both decays last 3 s, which lets one index serve the
    // two.
    const std::vector<double> shorter = decayOf(0.5, 48000).samples(1), longer = decayOf(1.2, 48000).samples(2);
    std::vector<double> stereo;
    for (std::size_t i = 0; i < shorter.size(); ++i)
        stereo.insert(stereo.end(), {0.5 * shorter[i], 0.5 * longer[i]});
    const std::string path = written("stereo.wav", stereo, 48000, SF_FORMAT_FLOAT, 2);
    for (const int channel : {1, 2}) {
        const ToolRun run = acoustics("--json --bands 1/3 --channel " + std::to_string(channel) + " " + quoted(path));
        ASSERT_EQ(run.status, 0) << run.err;
        const QJsonObject room = jsonOf(run);
        EXPECT_EQ(room["channel"].toInt(), channel);
        const QJsonArray bands = room["bands"].toArray();
        ASSERT_EQ(bands.size(), 24);
        EXPECT_EQ(bands[0].toObject()["centre_hz"].toDouble(), 50.0);
        // Centres are the nominal ones: 17 third octaves above 50 Hz is 2540 Hz by calculation,
        // named 2500.
        EXPECT_EQ(bands[17].toObject()["centre_hz"].toDouble(), 2500.0);
        EXPECT_EQ(bands[23].toObject()["centre_hz"].toDouble(), 10000.0);
        EXPECT_NEAR(room["broadband"].toObject()["t30_s"].toDouble(), channel == 1 ? 0.5 : 1.2, 0.03);
    }
    // The report names every band and the whole response.
    const ToolRun text = acoustics("--channel 2 " + quoted(path));
    ASSERT_EQ(text.status, 0) << text.err;
    // The newline before each name ties it to the start of a row, so a mention elsewhere in a line
    // does not count.
    for (const char* row : {"\n63 Hz ", "\n1 kHz ", "\n8 kHz ", "\nWhole "})
        EXPECT_NE(text.out.find(row), std::string::npos) << row << text.out;
}

// A cable's response: one sample and silence. No figure, and why not.
TEST_F(AcousticsCommand, ACableGivesNullsWithTheirReasons)
{
    std::vector<double> impulse(48000, 0.0);
    impulse[200] = 0.9;
    const ToolRun run = acoustics("--json " + quoted(written("cable.wav", impulse, 48000, SF_FORMAT_FLOAT)));
    ASSERT_EQ(run.status, 0) << run.err;
    const QJsonObject room = jsonOf(run);
    QJsonArray all = room["bands"].toArray();
    all.append(room["broadband"]);
    for (const QJsonValue& value : all) {
        const QJsonObject band = value.toObject();
        SCOPED_TRACE(band["centre_hz"].toDouble());
        for (const char* key : {"edt_s", "t20_s", "t30_s", "c50_db", "c80_db", "d50"}) {
            EXPECT_TRUE(band[key].isNull()) << key;
            // An absent reason reads as an empty string, so this fails for a missing key as well
            // as for an empty text.
            EXPECT_FALSE(band["why_null"].toObject()[key].toString().isEmpty()) << key;
        }
    }
    const ToolRun text = acoustics(quoted(dir.file("cable.wav")));
    EXPECT_NE(text.out.find("Where there is no figure"), std::string::npos) << text.out;
}

TEST_F(AcousticsCommand, RefusesWhatIsNoImpulseResponseOfOneChannel)
{
    // The temporary stream is destroyed at the end of this statement, which writes the text out
    // before the tool runs.
    std::ofstream(dir.file("text.wav")) << "not a sound";
    const std::vector<double> decay = decayOf(0.5, 48000).samples(3);
    std::vector<double> stereo;
    for (const double s : decay)
        stereo.insert(stereo.end(), {0.5 * s, 0.5 * s});
    const std::string stereoPath = written("stereo.wav", stereo, 48000, SF_FORMAT_PCM_24, 2);
    const std::string zeros = written("zeros.wav", std::vector<double>(48000, 0.0), 48000, SF_FORMAT_PCM_16);
    // Status 2 stands for an input or option that is refused, 1 for a file that is not there. The
    // 1/6 case uses the silent file, yet its message must name the option.
    const struct {
        std::string arguments;
        int status;
        const char* says;
    } cases[] = {
        {quoted(zeros), 2, "silent"},
        {quoted(stereoPath), 2, "holds 2 channels: choose one with --channel N"},
        {"--channel 3 " + quoted(stereoPath), 2, "--channel 3: it holds 2 channels"},
        {quoted(dir.file("text.wav")), 2, "expected \"RIFF\""},
        {"--bands 1/6 " + quoted(zeros), 2, "--bands"},
        {quoted(dir.file("missing.wav")), 1, "No such file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ToolRun run = acoustics(c.arguments);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
}

TEST_F(AcousticsCommand, DrawsTheDecaysAndTheWaterfallButNeverOverTheInput)
{
#ifndef VELORIN_PLOT
    GTEST_SKIP() << "this build of the tool does not draw";
#else
    const std::string path = written("ir.wav", decayOf(0.6, 48000).samples(5), 48000, SF_FORMAT_FLOAT);
    const std::string decay = dir.file("decay.png"), waterfall = dir.file("waterfall.svg");
    const ToolRun run = acoustics("--plot " + quoted(decay) + " --waterfall " + quoted(waterfall) + " " + quoted(path));
    ASSERT_EQ(run.status, 0) << run.err;
    // A picture that cannot be loaded gives a null QImage of width 0, so the width check also
    // covers a missing or broken file.
    const QImage picture(QString::fromStdString(decay));
    EXPECT_EQ(picture.width(), 990);
    EXPECT_GT(picture.height(), 600);
    EXPECT_NE(contentsOf(waterfall).find("<svg"), std::string::npos);
    const ToolRun jpeg = acoustics("--plot decay.jpg " + quoted(path));
    EXPECT_EQ(jpeg.status, 2);
    EXPECT_NE(jpeg.err.find("expected a name ending in .png or .svg"), std::string::npos) << jpeg.err;
    // Standard output takes the report.
    std::filesystem::create_symlink("/dev/stdout", dir.file("stdout.png"));
    // The link's name ends in .png and so meets the rule on endings; the refusal has to come from
    // where the link leads.
    const ToolRun intoReport = acoustics("--waterfall " + quoted(dir.file("stdout.png")) + " " + quoted(path));
    EXPECT_EQ(intoReport.status, 2);
    EXPECT_NE(intoReport.err.find("that is standard output"), std::string::npos) << intoReport.err;
    const std::string before = contentsOf(path);
    for (const std::string option : {"--plot", "--waterfall"}) {
        SCOPED_TRACE(option);
        // The copy is named .png so that the ending is accepted and the clash with the input is
        // what gets refused. Overwriting is needed because the second round finds the first one's
        // copy.
        std::filesystem::copy_file(path, dir.file("ir.png"), std::filesystem::copy_options::overwrite_existing);
        const ToolRun over = acoustics(option + " " + quoted(dir.file("ir.png")) + " " + quoted(dir.file("ir.png")));
        EXPECT_EQ(over.status, 2);
        EXPECT_NE(over.err.find("would replace the impulse response"), std::string::npos) << over.err;
        // The status alone would not show an input emptied before the refusal, so its bytes are
        // compared too.
        EXPECT_EQ(contentsOf(dir.file("ir.png")), before);
    }
#endif
}

// The whole chain: a period of Velorin's played through a known room (its
// circular convolution with a direct sound and a decay of T60 0.8 s after
// it: measure puts a response's loudest arrival first), measured as a recording
// made elsewhere, its impulse response written by measure --impulse and
// read here, and the room's figures in measure's JSON; and the period
// measured against itself, a cable.
TEST_F(AcousticsCommand, ReadsTheImpulseResponseMeasureWrites)
{
    const ToolRun made = tool("generate --rate 48000 --period 5 --duration 25s --format float32 " + quoted(dir.file("reference")));
    ASSERT_EQ(made.status, 0) << made.err;
    SF_INFO info{};
    SNDFILE* file = sf_open(dir.file("reference.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    // 262144 samples, 5.46 s at 48 kHz. This must be the period of the generated signal, since the
    // circular convolution below takes the block read here as repeating without a seam.
    const int period = 1 << 18;
    std::vector<double> played(period);
    ASSERT_EQ(sf_readf_double(file, played.data(), period), period);
    sf_close(file);
    DecayingNoise decay = decayOf(0.8, 48000);
    // The decay starts at once and spans a whole period, because the transform reads `period`
    // values from `room`.
    decay.delaySeconds = 0.0;
    decay.seconds = double(period) / 48000;
    std::vector<double> room = decay.samples(9);
    // The direct sound is eight times the noise's RMS of 0.5, which keeps it the loudest arrival.
    room[0] = 4.0;
    std::vector<fftw_complex> a(period / 2 + 1), b(period / 2 + 1);
    std::vector<double> heard(period);
    const auto transform = [&](std::vector<double>& in, std::vector<fftw_complex>& out) {
        // FFTW_ESTIMATE plans without touching the arrays; a measuring plan would overwrite the
        // input, which is already filled.
        const fftw_plan plan = fftw_plan_dft_r2c_1d(period, in.data(), out.data(), FFTW_ESTIMATE);
        fftw_execute(plan);
        fftw_destroy_plan(plan);
    };
    transform(played, a);
    transform(room, b);
    for (std::size_t k = 0; k < a.size(); ++k) {
        // Both parts are computed before either is stored, as the imaginary part still needs the
        // old real one.
        const double re = a[k][0] * b[k][0] - a[k][1] * b[k][1], im = a[k][0] * b[k][1] + a[k][1] * b[k][0];
        // FFTW does not normalise, so forward and back multiply by `period`, which is divided out
        // here. The 0.1 only lowers the level.
        a[k][0] = 0.1 * re / period, a[k][1] = 0.1 * im / period;
    }
    const fftw_plan back = fftw_plan_dft_c2r_1d(period, a.data(), heard.data(), FFTW_ESTIMATE);
    fftw_execute(back);
    fftw_destroy_plan(back);
    std::vector<double> recording;
    // The end of `heard` runs on into its start, so the repeats sound like a room already in its
    // steady state.
    for (int r = 0; r < 5; ++r)
        recording.insert(recording.end(), heard.begin(), heard.end());
    written("recording.wav", recording, 48000, SF_FORMAT_FLOAT);
    for (const auto& [heardFile, reverberant] : {std::pair{"recording.wav", true}, std::pair{"reference.wav", false}}) {
        SCOPED_TRACE(heardFile);
        const ToolRun measured = tool("measure --json --reference " + quoted(dir.file("reference.wav")) + " " +
                                      quoted(dir.file(heardFile)) + " --impulse " + quoted(dir.file("ir.wav")));
        // Both rounds write the same ir.wav. Stopping here keeps a failed second measurement from
        // being judged by the first one's response.
        ASSERT_EQ(measured.status, 0) << measured.err;
        const ToolRun run = acoustics("--json " + quoted(dir.file("ir.wav")));
        ASSERT_EQ(run.status, 0) << run.err;
        QJsonObject result = jsonOf(run);
        expectSameFigures(jsonOf(measured)["room"].toObject(), result);
        for (const QJsonValue& value : result["bands"].toArray()) {
            const QJsonObject band = value.toObject();
            SCOPED_TRACE(band["centre_hz"].toDouble());
            if (!reverberant) {
                EXPECT_TRUE(band["t30_s"].isNull());
            } else if (band["centre_hz"].toDouble() >= 500.0) {
                EXPECT_NEAR(band["t30_s"].toDouble(), 0.8, 0.8 * 0.06) << run.out;
                // The range follows from the floor, 60 dB below the start of the decay.
                EXPECT_NEAR(band["decay_range_db"].toDouble(), 60.0, 5.0);
            }
        }
        if (reverberant)
            EXPECT_NEAR(result["broadband"].toObject()["t30_s"].toDouble(), 0.8, 0.8 * 0.03);
        else
            EXPECT_TRUE(result["broadband"].toObject()["t30_s"].isNull());
    }
}
