/*
 * Checks readWaveFile from two sides. Files made on the spot by sox, ffmpeg and libsndfile are
 * read and the result compared with what libsndfile and ffprobe report, while byte strings built
 * by hand pin down offsets, padding, 64-bit sizes and the exact text of refusals. Both ways end in
 * readFile, which gives back either the parsed info or a problem text with an error number. The
 * global WaveHeader belongs to the separate readWaveHeader, so a test that uses it sets it first.
 */
#include "wave/FileIo.h"
#include "wave/WaveFile.h"
#include "wave/WaveFormat.h"
#include "wave/WaveHeader.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

using namespace velorin;

namespace {

using Bytes = std::vector<unsigned char>;

// Keeps the shell from splitting or expanding a path. The text itself must not contain a single
// quote, which would end the quoting early.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

// The length comes from strlen, so the terminating zero does not become part of the file's bytes.
Bytes text(const char* letters) { return Bytes(letters, letters + std::strlen(letters)); }

// The shell's exit status gives the answer, and its output is thrown away so that a missing tool
// leaves no noise in the test log.
bool haveCommand(const std::string& name)
{
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

void writeBytes(const std::string& path, const Bytes& bytes)
{
    // The stream is a temporary that closes at the end of this statement, so the bytes are flushed
    // before a caller opens the file. Opening this way also truncates, so a shorter file leaves no
    // tail of a longer one.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

WaveFileRead readFile(const std::string& path)
{
    FileDescriptor fd(openForReading(path.c_str()));
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so does not compile in
    // a function that returns one.
    EXPECT_TRUE(fd.isOpen()) << path;
    return readWaveFile(fd.get());
}

WaveFileRead readBytesAsFile(const TempDir& dir, const Bytes& bytes)
{
    // Repeated calls with the same directory reuse this name, so a loop over cases overwrites one
    // file and a path from an earlier call no longer holds the earlier bytes.
    const std::string path = dir.file("bytes.wav");
    writeBytes(path, bytes);
    return readFile(path);
}

// The tool commands in made() spell out 8000 and 0.05 seconds themselves, and 8000 * 0.05 is 400
// frames. Change these constants and those commands together.
constexpr int rate = 8000;
constexpr int frames = 400;

enum class Maker { sox, ffmpeg, libsndfile };

// A file as a tool writes it by default with the given options, and the
// shape that tool gives it.
struct RealFile {
    // Serves as both the file name and the test name suffix, so it must be unique in the table and
    // keep to letters, digits and underscores.
    const char* name;
    Maker maker;
    std::string options;
    // Read by writeWithSndfile alone; the sox and ffmpeg rows leave it at 0 and steer the format
    // through the options instead.
    int sndfileFormat;
    int channels;
    WaveForm form;
    bool extensible;
    bool fact;
    // Id of a further chunk that the file has to list. It must be four characters long, because
    // listsChunk compares four bytes.
    const char* otherChunk;
};

const char* const none = "";

// The same encoding takes a different shape from each tool, so a row cannot be derived from
// another. 24-bit mono, for example, is extensible with a fact chunk from sox, extensible without
// one from ffmpeg, and neither from libsndfile. With "-rf64 auto" a short file stays RIFF but
// carries a JUNK chunk.
const RealFile realFiles[] = {
    {"sox_u8", Maker::sox, "-b 8 -e unsigned", 0, 1, WaveForm::riff, false, false, none},
    {"sox_s16", Maker::sox, "-b 16", 0, 1, WaveForm::riff, false, false, none},
    {"sox_s24", Maker::sox, "-b 24", 0, 1, WaveForm::riff, true, true, none},
    {"sox_s32", Maker::sox, "-b 32", 0, 1, WaveForm::riff, true, true, none},
    {"sox_f32", Maker::sox, "-e floating-point -b 32", 0, 1, WaveForm::riff, false, true, none},
    {"sox_f64", Maker::sox, "-e floating-point -b 64", 0, 1, WaveForm::riff, false, true, none},
    {"sox_alaw", Maker::sox, "-e a-law", 0, 1, WaveForm::riff, false, true, none},
    {"sox_mulaw", Maker::sox, "-e mu-law", 0, 1, WaveForm::riff, false, true, none},
    {"sox_stereo", Maker::sox, "-c 2 -b 16", 0, 2, WaveForm::riff, false, false, none},
    {"sox_stereo_s24", Maker::sox, "-c 2 -b 24", 0, 2, WaveForm::riff, true, true, none},
    {"sox_6_channels", Maker::sox, "-c 6 -b 16", 0, 6, WaveForm::riff, true, true, none},
    {"ffmpeg_default", Maker::ffmpeg, "", 0, 1, WaveForm::riff, false, false, "LIST"},
    {"ffmpeg_rf64_always", Maker::ffmpeg, "-rf64 always", 0, 1, WaveForm::rf64, false, false, "LIST"},
    {"ffmpeg_rf64_auto", Maker::ffmpeg, "-rf64 auto", 0, 1, WaveForm::riff, false, false, "JUNK"},
    {"ffmpeg_metadata", Maker::ffmpeg, "-metadata title=x", 0, 1, WaveForm::riff, false, false, "LIST"},
    {"ffmpeg_bext", Maker::ffmpeg, "-write_bext 1", 0, 1, WaveForm::riff, false, false, "bext"},
    {"ffmpeg_u8", Maker::ffmpeg, "-c:a pcm_u8", 0, 1, WaveForm::riff, false, false, "LIST"},
    {"ffmpeg_s24", Maker::ffmpeg, "-c:a pcm_s24le", 0, 1, WaveForm::riff, true, false, "LIST"},
    {"ffmpeg_s32", Maker::ffmpeg, "-c:a pcm_s32le", 0, 1, WaveForm::riff, true, false, "LIST"},
    {"ffmpeg_f32", Maker::ffmpeg, "-c:a pcm_f32le", 0, 1, WaveForm::riff, true, true, "LIST"},
    {"ffmpeg_f64", Maker::ffmpeg, "-c:a pcm_f64le", 0, 1, WaveForm::riff, true, true, "LIST"},
    {"ffmpeg_alaw", Maker::ffmpeg, "-c:a pcm_alaw", 0, 1, WaveForm::riff, false, true, "LIST"},
    {"ffmpeg_mulaw", Maker::ffmpeg, "-c:a pcm_mulaw", 0, 1, WaveForm::riff, false, true, "LIST"},
    {"ffmpeg_stereo", Maker::ffmpeg, "-ac 2", 0, 2, WaveForm::riff, false, false, "LIST"},
    {"ffmpeg_6_channels", Maker::ffmpeg, "-ac 6", 0, 6, WaveForm::riff, true, false, "LIST"},
    {"ffmpeg_6_channels_s24_rf64", Maker::ffmpeg, "-ac 6 -c:a pcm_s24le -rf64 always", 0, 6, WaveForm::rf64, true,
     false, "LIST"},
    {"sndfile_u8", Maker::libsndfile, "", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, WaveForm::riff, false, false, none},
    {"sndfile_stereo_s16", Maker::libsndfile, "", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, WaveForm::riff, false, false,
     none},
    {"sndfile_s24", Maker::libsndfile, "", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, WaveForm::riff, false, false, none},
    {"sndfile_s32", Maker::libsndfile, "", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 1, WaveForm::riff, false, false, none},
    {"sndfile_f32", Maker::libsndfile, "", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, WaveForm::riff, false, true, "PEAK"},
    {"sndfile_f64", Maker::libsndfile, "", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1, WaveForm::riff, false, true, "PEAK"},
    {"sndfile_alaw", Maker::libsndfile, "", SF_FORMAT_WAV | SF_FORMAT_ALAW, 1, WaveForm::riff, false, true, none},
    {"sndfile_mulaw", Maker::libsndfile, "", SF_FORMAT_WAV | SF_FORMAT_ULAW, 1, WaveForm::riff, false, true, none},
    {"sndfile_wavex_6_channels_s24", Maker::libsndfile, "", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 6, WaveForm::riff,
     true, true, none},
    {"sndfile_rf64_stereo_s16", Maker::libsndfile, "", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 2, WaveForm::rf64, true,
     false, none},
    {"sndfile_rf64_f32", Maker::libsndfile, "", SF_FORMAT_RF64 | SF_FORMAT_FLOAT, 1, WaveForm::rf64, true, false,
     none},
};

// Writes the sine through libsndfile and reports whether the full count of frames was taken. The
// file closes when the function returns, which is when libsndfile completes the header, so the
// caller may read the path straight afterwards.
bool writeWithSndfile(const std::string& path, const RealFile& c)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = c.channels;
    info.format = c.sndfileFormat;
    const std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> file(sf_open(path.c_str(), SFM_WRITE, &info), sf_close);
    if (!file)
        return false;
    // The buffer counts single samples while sf_writef_double counts frames. Six channels need 400
    // * 6 = 2400 values for a write of 400 frames.
    std::vector<double> samples(static_cast<std::size_t>(frames * c.channels));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.5 * std::sin(0.01 * static_cast<double>(i));
    return sf_writef_double(file.get(), samples.data(), frames) == frames;
}

// Sample encoding and bytes per sample, as the other readers name them.
struct Encoding {
    SampleEncoding encoding;
    int bytes;
    // Lets one EXPECT_EQ compare the encoding and the width together.
    bool operator==(const Encoding&) const = default;
};

// The mask drops the container bits, so the same subtype from WAV, WAVEX and RF64 files gives the
// same entry: SF_FORMAT_WAVEX | SF_FORMAT_PCM_24 becomes {pcm, 3}. A subtype outside the table
// comes back as {other, 0}.
Encoding encodingOfSndfileSubtype(int format)
{
    static const std::map<int, Encoding> subtypes = {
        {SF_FORMAT_PCM_U8, {SampleEncoding::pcm, 1}},    {SF_FORMAT_PCM_16, {SampleEncoding::pcm, 2}},
        {SF_FORMAT_PCM_24, {SampleEncoding::pcm, 3}},    {SF_FORMAT_PCM_32, {SampleEncoding::pcm, 4}},
        {SF_FORMAT_FLOAT, {SampleEncoding::ieeeFloat, 4}}, {SF_FORMAT_DOUBLE, {SampleEncoding::ieeeFloat, 8}},
        {SF_FORMAT_ALAW, {SampleEncoding::aLaw, 1}},     {SF_FORMAT_ULAW, {SampleEncoding::muLaw, 1}},
    };
    const auto found = subtypes.find(format & SF_FORMAT_SUBMASK);
    return found == subtypes.end() ? Encoding{SampleEncoding::other, 0} : found->second;
}

// The codec name carries both facts, so "pcm_s24le" gives {pcm, 3}. A name outside the table, such
// as the empty one left when ffprobe printed no codec, gives {other, 0}.
Encoding encodingOfFfmpegCodec(const std::string& codec)
{
    static const std::map<std::string, Encoding> codecs = {
        {"pcm_u8", {SampleEncoding::pcm, 1}},       {"pcm_s16le", {SampleEncoding::pcm, 2}},
        {"pcm_s24le", {SampleEncoding::pcm, 3}},    {"pcm_s32le", {SampleEncoding::pcm, 4}},
        {"pcm_f32le", {SampleEncoding::ieeeFloat, 4}}, {"pcm_f64le", {SampleEncoding::ieeeFloat, 8}},
        {"pcm_alaw", {SampleEncoding::aLaw, 1}},    {"pcm_mulaw", {SampleEncoding::muLaw, 1}},
    };
    const auto found = codecs.find(codec);
    return found == codecs.end() ? Encoding{SampleEncoding::other, 0} : found->second;
}

// What ffprobe says of the file's one stream, as key=value lines.
std::map<std::string, std::string> ffprobeStream(const TempDir& dir, const std::string& path)
{
    const std::string out = dir.file("ffprobe.txt");
    // std::system returns a status and no output, so the answer goes through a file in the test's
    // directory. The noprint_wrappers option leaves out the [STREAM] lines around the values.
    const std::string command = "ffprobe -v error -select_streams a:0 -show_entries "
                                "stream=codec_name,sample_rate,channels,duration_ts -of default=noprint_wrappers=1 " +
                                quoted(path) + " >" + quoted(out);
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::map<std::string, std::string> values;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) {
        // Splits at the first equals sign, so "channels=2" is stored as "2" under "channels".
        // Lines without the sign are passed over.
        const auto equals = line.find('=');
        if (equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RealFile. Without it a failing case is shown as a dump of the struct's bytes.
void PrintTo(const RealFile& c, std::ostream* out) { *out << c.name; }

// GoogleTest builds a new fixture object for each parameter, so one case's WAV file and ffprobe
// output do not mix with another's.
class RealFileTest : public ::testing::TestWithParam<RealFile> {
protected:
    // Writes the case's file, or says which tool is missing.
    std::string made(const RealFile& c)
    {
        const std::string path = dir.file(std::string(c.name) + ".wav");
        // A sox effect, which has to follow the output path on the command line. ffmpeg takes its
        // tone from its own sine source with the same length and rate.
        const std::string tone = "synth 0.05 sine 440";
        switch (c.maker) {
        case Maker::sox:
            // With -n there is no input file, and the rate and the row's options stand before the
            // output path, so they describe the file being written.
            EXPECT_EQ(std::system(("sox -n -r 8000 " + c.options + " " + quoted(path) + " " + tone).c_str()), 0);
            break;
        case Maker::ffmpeg:
            // The options stand after the input and before the output, which makes ffmpeg apply
            // them to the output. -y stops it from asking before it overwrites a file.
            EXPECT_EQ(std::system(("ffmpeg -v error -f lavfi -i sine=d=0.05:r=8000 " + c.options + " -y " +
                                   quoted(path))
                                      .c_str()),
                      0);
            break;
        case Maker::libsndfile:
            EXPECT_TRUE(writeWithSndfile(path, c));
            break;
        }
        return path;
    }

    TempDir dir;
};

// Null means there is no command to look for: libsndfile is linked into the test, so its rows do
// not depend on an installed program.
const char* toolOf(Maker maker) { return maker == Maker::sox ? "sox" : maker == Maker::ffmpeg ? "ffmpeg" : nullptr; }

// Chunk ids are four raw bytes with no terminator, hence memcmp over a fixed length instead of a
// string comparison.
bool listsChunk(const WaveFileInfo& info, const char* id)
{
    return std::any_of(info.chunks.begin(), info.chunks.end(),
                       [&](const ChunkPlace& c) { return std::memcmp(c.id.data(), id, 4) == 0; });
}

// Follows one file through four readers. The table row fixes the shape, libsndfile and then
// ffprobe confirm format and length, and the older header record must agree on where the samples
// start.
TEST_P(RealFileTest, ReadsAsLibsndfileAndFfprobeDo)
{
    const RealFile& c = GetParam();
    // The tool checks come before made(), so a missing program shows up as a skipped test and not
    // as a failed command.
    if (const char* tool = toolOf(c.maker); tool && !haveCommand(tool))
        GTEST_SKIP() << "skipped: " << tool << " is not installed";
    if (!haveCommand("ffprobe"))
        GTEST_SKIP() << "skipped: ffprobe is not installed";
    const std::string path = made(c);

    const WaveFileRead read = readFile(path);
    // Stops the test here, since the next line dereferences info, which is empty after a refusal.
    ASSERT_TRUE(read.info) << read.problem;
    const WaveFileInfo& info = *read.info;
    EXPECT_EQ(info.form, c.form);
    EXPECT_EQ(info.extensible.has_value(), c.extensible);
    EXPECT_EQ(info.factSampleCount.has_value(), c.fact);
    // Checks in one direction: the named chunk must be there, but further chunks that the row does
    // not name cause no failure.
    if (*c.otherChunk) {
        EXPECT_TRUE(listsChunk(info, c.otherChunk)) << c.otherChunk;
    }
    EXPECT_EQ(info.missingDataBytes, 0u);
    const auto layout = sampleLayout(info);
    ASSERT_TRUE(layout);

    SF_INFO sf{};
    const std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> file(sf_open(path.c_str(), SFM_READ, &sf), sf_close);
    ASSERT_TRUE(file) << sf_strerror(nullptr);
    EXPECT_EQ(info.channels, sf.channels);
    EXPECT_EQ(info.sampleRate, static_cast<std::uint32_t>(sf.samplerate));
    EXPECT_EQ(frameCount(info), static_cast<std::uint64_t>(sf.frames));
    EXPECT_EQ((Encoding{layout->encoding, layout->bytesPerSample}), encodingOfSndfileSubtype(sf.format));
    // Compares two yes-or-no answers, so a WAV or WAVEX type from libsndfile must go with a form
    // that is not rf64, and the other way round.
    EXPECT_EQ(info.form == WaveForm::rf64, (sf.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64);
    if (c.fact) {
        // The fact count is in frames, not single samples, so a stereo file of 400 frames has 400
        // here and not 800.
        EXPECT_EQ(info.factSampleCount, static_cast<std::uint64_t>(sf.frames));
    }
    if (info.extensible) {
        // These tools fill the whole sample container. ExtensibleSubFormats covers the other case,
        // 20 valid bits in 24.
        EXPECT_EQ(info.extensible->validBitsPerSample, info.bitsPerSample);
        const std::uint32_t mask = info.extensible->channelMask;
        // A mask of 0 assigns no speakers. Otherwise there is one bit for each channel, so six
        // channels need six bits set, as in 0x3F.
        EXPECT_TRUE(mask == 0 || std::popcount(mask) == info.channels) << mask;
    }
    // libsndfile's first raw bytes are the ones at the data offset.
    Bytes raw(8u * info.blockAlign);
    // Eight whole frames, because sf_read_raw takes a byte count that must be a multiple of the
    // frame size. Six channels at 24 bits make 18 bytes a frame and 144 bytes here, well inside
    // 400 frames.
    const auto rawCount = static_cast<sf_count_t>(raw.size());
    EXPECT_EQ(sf_read_raw(file.get(), raw.data(), rawCount), rawCount);
    EXPECT_EQ(readBytes(path, info.dataOffset, raw.size()), raw);

    // Not const, because the lookups below use operator[], which adds an empty value for a missing
    // key. Such a key then fails its comparison.
    auto probe = ffprobeStream(dir, path);
    EXPECT_EQ(std::to_string(info.channels), probe["channels"]);
    EXPECT_EQ(std::to_string(info.sampleRate), probe["sample_rate"]);
    // ffprobe counts duration_ts in units of the stream's time base, which is one sample period
    // for WAV, so the number is directly a frame count.
    EXPECT_EQ(std::to_string(frameCount(info).value_or(0)), probe["duration_ts"]);
    EXPECT_EQ((Encoding{layout->encoding, layout->bytesPerSample}), encodingOfFfmpegCodec(probe["codec_name"]))
        << probe["codec_name"];

    // The header record takes the same file and stands at its first sample.
    WaveHeader = WaveHeaderRecord{};
    FileDescriptor fd(openForReading(path.c_str()));
    // This call fills the global record that the two getters below read, so it has to come first.
    // The record was cleared beforehand so that values left by an earlier test cannot pass for
    // this file's.
    EXPECT_EQ(readWaveHeader(fd.get()), static_cast<std::int32_t>(info.dataOffset));
    EXPECT_EQ(getLongSampleCount(), sf.frames);
    EXPECT_EQ(getSampleRate(), rate);
}

// The generator puts the row's name into the test name, as in ".../sox_u8". By default GoogleTest
// would number the cases, and the numbers would shift whenever a row is inserted.
INSTANTIATE_TEST_SUITE_P(MadeByOtherTools, RealFileTest, ::testing::ValuesIn(realFiles),
                         [](const ::testing::TestParamInfo<RealFile>& info) { return std::string(info.param.name); });

class WaveFileTest : public ::testing::Test {
protected:
    TempDir dir;
};

// One of our one-minute files: 16-bit mono 44.1 kHz, canonical header.
const Bytes oneMinuteHeader = hexBytes("52 49 46 46 24 00 60 00 57 41 56 45 66 6D 74 20 10 00 00 00 01 00 01 00 "
                                       "44 AC 00 00 88 58 01 00 02 00 10 00 64 61 74 61 00 00 60 00");

// The count is in bytes, not samples. The header keeps the data size it claims, 6291456, however
// many bytes follow, and that is how other tests make a file that is cut short.
Bytes withSamples(Bytes header, std::size_t count)
{
    header.resize(header.size() + count, 0x11);
    return header;
}

// Numbers are stored low byte first, so 24 00 60 00 is 0x00600024, or 6291492. That is the file
// length without its first 8 bytes: 44 + 6291456 - 8.
TEST_F(WaveFileTest, OurOwnHeaderIsReadFieldByField)
{
    const WaveFileRead read = readBytesAsFile(dir, withSamples(oneMinuteHeader, 6 * 1048576));
    ASSERT_TRUE(read.info) << read.problem;
    const WaveFileInfo& info = *read.info;
    EXPECT_EQ(info.form, WaveForm::riff);
    EXPECT_EQ(info.formSize, 6291492u);
    EXPECT_EQ(info.formatChunkSize, 16u);
    EXPECT_EQ(info.formatTag, 1);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.sampleRate, 44100u);
    EXPECT_EQ(info.averageBytesPerSecond, 88200u);
    EXPECT_EQ(info.blockAlign, 2);
    EXPECT_EQ(info.bitsPerSample, 16);
    EXPECT_TRUE(info.extraFormatBytes.empty());
    EXPECT_FALSE(info.extensible);
    EXPECT_FALSE(info.factSampleCount);
    EXPECT_EQ(info.dataOffset, 44u);
    EXPECT_EQ(info.dataSize, 6291456u);
    EXPECT_EQ(info.missingDataBytes, 0u);
    ASSERT_EQ(info.chunks.size(), 2u);
    EXPECT_EQ(info.chunks[0].offset, 12u);
    EXPECT_EQ(info.chunks[1].offset, 36u);
    // 6291456 data bytes at 2 bytes a frame.
    EXPECT_EQ(frameCount(info), 3145728u);
    EXPECT_EQ(sampleLayout(info)->bytesPerSample, 2);
}

// The lengths cover no data at all, half of a 16-bit sample and one byte short of complete, so
// 6291456, 6291455 and 1 bytes are missing. A cut data chunk is still a successful read, and the
// claimed size is kept beside the missing count.
TEST_F(WaveFileTest, DataChunkCutShortIsReadAndCounted)
{
    for (const std::size_t present : {std::size_t{0}, std::size_t{1}, std::size_t{6291455}}) {
        SCOPED_TRACE(present);
        const WaveFileRead read = readBytesAsFile(dir, withSamples(oneMinuteHeader, present));
        ASSERT_TRUE(read.info) << read.problem;
        EXPECT_EQ(read.info->missingDataBytes, 6291456u - present);
        EXPECT_EQ(read.info->dataSize, 6291456u) << "the size the chunk claims";
    }
}

// Joins the parts as they are. No pad byte is added and no size field adjusted, so the caller
// writes both into the hex.
Bytes concatenated(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// 24 bytes in the file: an 8-byte chunk header and the 16-byte format for 16-bit mono at 44100 Hz.
// The offsets expected in the tests below count on that length.
const Bytes formatChunk = hexBytes("66 6D 74 20 10 00 00 00 01 00 01 00 44 AC 00 00 88 58 01 00 02 00 10 00");
const Bytes dataOfFourBytes = hexBytes("64 61 74 61 04 00 00 00 01 02 03 04");
// The form size here is a fixed 256, whatever is appended. The tests built on it expect their
// files to be read, so the reader must not demand that this field match the file's length.
const Bytes riffWave = hexBytes("52 49 46 46 00 01 00 00 57 41 56 45");

// A chunk's size leaves out its pad byte, but the next chunk starts after it. "abc " at 12 takes 8
// + 3 + 1 bytes, so "fmt " is at 24; that takes 8 + 17 + 1, so "data" is at 50, and 8 + 4 more put
// "id3 " at 62.
TEST_F(WaveFileTest, OddChunksArePaddedAndEveryChunkIsListed)
{
    // A 3-byte chunk and its pad byte, a format chunk of 17 bytes and its
    // pad, and a chunk after the data.
    const Bytes oddFormat = concatenated({hexBytes("66 6D 74 20 11 00 00 00 01 00 01 00 44 AC 00 00 88 58 01 00 02 00 "
                                                   "10 00 7E 00")});
    const Bytes bytes = concatenated({riffWave, hexBytes("61 62 63 20 03 00 00 00 41 42 43 00"), oddFormat,
                                      dataOfFourBytes, hexBytes("69 64 33 20 01 00 00 00 FF 00")});
    const WaveFileRead read = readBytesAsFile(dir, bytes);
    ASSERT_TRUE(read.info) << read.problem;
    const WaveFileInfo& info = *read.info;
    EXPECT_EQ(info.formatChunkSize, 17u);
    // The one byte beyond the 16 of the basic format. The zero that follows it is padding and must
    // not appear here.
    EXPECT_EQ(info.extraFormatBytes, std::vector<std::uint8_t>{0x7E});
    EXPECT_EQ(info.dataOffset, 12u + 12 + 26 + 8);
    std::vector<std::pair<std::string, std::uint64_t>> listed;
    for (const ChunkPlace& chunk : info.chunks)
        listed.push_back({std::string(chunk.id.begin(), chunk.id.end()), chunk.offset});
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::uint64_t>>{
                          {"abc ", 12}, {"fmt ", 24}, {"data", 50}, {"id3 ", 62}}));
}

// The 32-bit size fields hold FF FF FF FF, so the sizes have to come from ds64: 76 for the form, 4
// for the data and 2 samples. The opening is 48 bytes, the format 24 and the data header 8, which
// puts the data at 80.
TEST_F(WaveFileTest, Bw64IsReadAsRf64)
{
    const Bytes rf64 = hexBytes("52 46 36 34 FF FF FF FF 57 41 56 45 64 73 36 34 1C 00 00 00 "
                                "4C 00 00 00 00 00 00 00 04 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 "
                                "00 00 00 00");
    Bytes bw64 = rf64;
    // Copies the four letters without the terminating zero, which would overwrite the first byte
    // of the size field.
    std::copy_n("BW64", 4, bw64.begin());
    for (const Bytes& opening : {rf64, bw64}) {
        const WaveFileRead read =
            readBytesAsFile(dir, concatenated({opening, formatChunk, hexBytes("64 61 74 61 FF FF FF FF 01 02 03 04")}));
        ASSERT_TRUE(read.info) << read.problem;
        EXPECT_EQ(read.info->form, opening == rf64 ? WaveForm::rf64 : WaveForm::bw64);
        EXPECT_EQ(read.info->formSize, 76u);
        EXPECT_EQ(read.info->dataSize, 4u);
        EXPECT_EQ(read.info->ds64SampleCount, 2u);
        EXPECT_EQ(read.info->dataOffset, 80u);
    }
}

TEST_F(WaveFileTest, PlaceholderDataSizeCountsWhatIsMissingFromTheDataStart)
{
    // A ds64 data size of 2^64 - 12, as a writer cut off before it could
    // fill the table leaves it; four bytes of the data are present.
    const Bytes opening = hexBytes("52 46 36 34 FF FF FF FF 57 41 56 45 64 73 36 34 1C 00 00 00 "
                                   "4C 00 00 00 00 00 00 00 F4 FF FF FF FF FF FF FF 02 00 00 00 00 00 00 00 "
                                   "00 00 00 00");
    const WaveFileRead read =
        readBytesAsFile(dir, concatenated({opening, formatChunk, hexBytes("64 61 74 61 FF FF FF FF 01 02 03 04")}));
    ASSERT_TRUE(read.info) << read.problem;
    EXPECT_EQ(read.info->dataSize, 0xFFFFFFFFFFFFFFF4u);
    // Adding the data offset 80 to this size wraps past 2^64 and gives 68, which lies before the
    // end of the file and would look complete. Subtracting the 4 bytes present from the claimed
    // size avoids the wrap.
    EXPECT_EQ(read.info->missingDataBytes, 0xFFFFFFFFFFFFFFF4u - 4);
}

// The ds64 chunk is 40 bytes long here, 28 fixed and 12 for one table entry. Without that entry
// the JUNK chunk's FF FF FF FF would be taken as its length, and the search would run past the end
// before it reached the format.
TEST_F(WaveFileTest, Ds64TableGivesOtherChunksTheirSizes)
{
    // The table gives "JUNK" its 64-bit size, 6.
    const Bytes opening = hexBytes("52 46 36 34 FF FF FF FF 57 41 56 45 64 73 36 34 28 00 00 00 "
                                   "66 00 00 00 00 00 00 00 04 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 "
                                   "01 00 00 00 4A 55 4E 4B 06 00 00 00 00 00 00 00");
    const WaveFileRead read = readBytesAsFile(
        dir, concatenated({opening, hexBytes("4A 55 4E 4B FF FF FF FF 00 00 00 00 00 00"), formatChunk,
                           hexBytes("64 61 74 61 FF FF FF FF 01 02 03 04")}));
    ASSERT_TRUE(read.info) << read.problem;
    // Index 1, because the ds64 chunk itself is listed first. The size is the one from the table,
    // not the 32-bit field.
    EXPECT_EQ(read.info->chunks.at(1).size, 6u);
    EXPECT_EQ(read.info->dataOffset, 60u + 14 + 24 + 8);
}

// The first four identifiers differ only in their leading byte, and that byte selects the
// encoding. The fifth also starts with 01 but has another tail, so a reader that looked just at
// the start would wrongly call it PCM.
TEST_F(WaveFileTest, ExtensibleSubFormats)
{
    struct Case {
        const char* guid;
        SampleEncoding encoding;
        const char* name;
    };
    for (const Case& c : {
             Case{"01 00 00 00 00 00 10 00 80 00 00 AA 00 38 9B 71", SampleEncoding::pcm,
                  "WAVE_FORMAT_EXTENSIBLE, sub-format PCM"},
             Case{"03 00 00 00 00 00 10 00 80 00 00 AA 00 38 9B 71", SampleEncoding::ieeeFloat,
                  "WAVE_FORMAT_EXTENSIBLE, sub-format IEEE float"},
             Case{"06 00 00 00 00 00 10 00 80 00 00 AA 00 38 9B 71", SampleEncoding::aLaw,
                  "WAVE_FORMAT_EXTENSIBLE, sub-format A-law"},
             Case{"07 00 00 00 00 00 10 00 80 00 00 AA 00 38 9B 71", SampleEncoding::muLaw,
                  "WAVE_FORMAT_EXTENSIBLE, sub-format mu-law"},
             Case{"01 00 00 00 21 07 D3 11 86 44 C8 C1 CA 00 00 00", SampleEncoding::other,
                  "WAVE_FORMAT_EXTENSIBLE, sub-format {00000001-0721-11D3-8644-C8C1CA000000}"},
         }) {
        SCOPED_TRACE(c.name);
        // A 40-byte format chunk for two channels at 24 bits. The extension, 0x16 or 22 bytes
        // long, gives 20 valid bits and the channel mask 3, and the sub-format identifier is its
        // last 16 bytes.
        const Bytes format = concatenated({hexBytes("66 6D 74 20 28 00 00 00 FE FF 02 00 44 AC 00 00 10 B1 02 00 06 "
                                                    "00 18 00 16 00 14 00 03 00 00 00"),
                                           hexBytes(c.guid)});
        const WaveFileRead read = readBytesAsFile(dir, concatenated({riffWave, format, dataOfFourBytes}));
        ASSERT_TRUE(read.info) << read.problem;
        ASSERT_TRUE(read.info->extensible);
        EXPECT_EQ(read.info->extensible->validBitsPerSample, 20);
        EXPECT_EQ(read.info->extensible->channelMask, 3u);
        EXPECT_EQ(sampleEncoding(*read.info), c.encoding);
        // In the printed identifier the first three groups are numbers stored low byte first, so
        // 21 07 D3 11 appears as 0721-11D3. The remaining bytes keep their file order.
        EXPECT_EQ(formatName(*read.info), c.name);
    }
}

// Each case holds one defect, and the expected text gives the byte where it lies. In "no data" the
// opening takes 12 bytes, the format 24 and the list 12, so the file ends at byte 48.
TEST_F(WaveFileTest, RefusalsNameWhatWasFoundAndWhere)
{
    // A 48-byte opening, so a format chunk after it puts the data chunk at 72. Its ds64 also gives
    // the data size as 4, so the last case is refused for where the size stands, not for a
    // disagreement between two sizes.
    const Bytes rf64Opening = hexBytes("52 46 36 34 FF FF FF FF 57 41 56 45 64 73 36 34 1C 00 00 00 "
                                       "2C 00 00 00 00 00 00 00 04 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 "
                                       "00 00 00 00");
    const Bytes list = hexBytes("4C 49 53 54 04 00 00 00 49 4E 46 4F");
    struct Case {
        const char* what;
        Bytes bytes;
        // Compared whole, so a change to the reader's wording has to be made here too.
        std::string problem;
    };
    for (const Case& c : {
             Case{"empty", {}, "the file holds 0 bytes, fewer than the 12 that begin a WAV file"},
             Case{"text", text("not a sound\n"), "expected \"RIFF\", \"RF64\" or \"BW64\" at byte 0, found \"not \""},
             Case{"AVI", concatenated({hexBytes("52 49 46 46 04 00 00 00"), text("AVI ")}),
                  "expected \"WAVE\" at byte 8, found \"AVI \""},
             Case{"unprintable", concatenated({riffWave, hexBytes("00 01 22 5C 00 00 00 00")}),
                  "no \"fmt \" chunk: the file ends at byte 20 after \"\\x00\\x01\\x22\\x5C\" at byte 12"},
             Case{"RF64 without ds64", concatenated({hexBytes("52 46 36 34 FF FF FF FF 57 41 56 45"), formatChunk}),
                  "expected \"ds64\" at byte 12, found \"fmt \""},
             Case{"data before fmt", concatenated({riffWave, list, dataOfFourBytes, formatChunk}),
                  "found the \"data\" chunk at byte 24 before any \"fmt \" chunk"},
             Case{"no data", concatenated({riffWave, formatChunk, list}),
                  "no \"data\" chunk: the file ends at byte 48 after \"fmt \" at byte 12, \"LIST\" at byte 36"},
             Case{"format cut", concatenated({riffWave, Bytes(formatChunk.begin(), formatChunk.end() - 2)}),
                  "the file ends at byte 34, inside the \"fmt \" chunk at byte 12 of 16 bytes"},
             Case{"chunk cut before the data",
                  concatenated({riffWave, formatChunk, list, hexBytes("4A 55 4E 4B 00 01 00 00")}),
                  "no \"data\" chunk: the file ends at byte 56, inside the \"JUNK\" chunk at byte 48 of 256 bytes"},
             Case{"format of 14 bytes",
                  concatenated({riffWave, hexBytes("66 6D 74 20 0E 00 00 00"), Bytes(14), dataOfFourBytes}),
                  "the \"fmt \" chunk at byte 12 holds 14 bytes, fewer than the 16 of a format"},
             Case{"two formats", concatenated({riffWave, formatChunk, formatChunk, dataOfFourBytes}),
                  "found a second \"fmt \" chunk at byte 36; the first is at byte 12"},
             Case{"ds64 in a RIFF file", concatenated({riffWave, Bytes(rf64Opening.begin() + 12, rf64Opening.end()),
                                                       formatChunk, dataOfFourBytes}),
                  "found the \"ds64\" chunk at byte 12, where only the first chunk of an RF64 or BW64 file may be one"},
             Case{"short extensible format",
                  concatenated({riffWave, hexBytes("66 6D 74 20 12 00 00 00 FE FF 01 00 44 AC 00 00 88 58 01 00 02 00 "
                                                   "10 00 00 00"),
                                dataOfFourBytes}),
                  "the \"fmt \" chunk at byte 12 says WAVE_FORMAT_EXTENSIBLE but holds 18 bytes, fewer than the 40 "
                  "of that format"},
             Case{"RF64 data size in its field", concatenated({rf64Opening, formatChunk, dataOfFourBytes}),
                  "the \"data\" chunk at byte 72 of this RF64 file gives its size as 4 instead of 0xFFFFFFFF, which "
                  "says the size is in \"ds64\""},
         }) {
        // Names the failing case, since the cases run in one loop under one test name.
        SCOPED_TRACE(c.what);
        const WaveFileRead read = readBytesAsFile(dir, c.bytes);
        EXPECT_FALSE(read.info);
        EXPECT_EQ(read.problem, c.problem);
        // Zero marks a refusal because of the file's content. A failed read reports the system's
        // error number instead, as ReadErrorCarriesTheSystemsReason shows.
        EXPECT_EQ(read.errorNumber, 0);
    }
}

// Every header our writer makes reads back as what it was made for; only
// the header is in the file, so every data byte is missing.
TEST_F(WaveFileTest, OurWritersHeadersReadBack)
{
    // A count of frames, not bytes. Even the smallest case, 16-bit mono, makes 6000000000 data
    // bytes, more than a 32-bit size can hold, so RF64 is expected throughout. 1001 frames stay
    // far below: six channels at 4 bytes make 24024.
    const std::uint64_t pastFourGiB = 3'000'000'000u;
    for (const SampleFormat format :
         {SampleFormat::pcm16, SampleFormat::pcm24, SampleFormat::pcm32, SampleFormat::float32}) {
        for (const int channels : {1, 2, 6}) {
            for (const std::uint64_t frameTotal : {std::uint64_t{1001}, pastFourGiB}) {
                const WaveFormat wave{48000, channels, format};
                SCOPED_TRACE(testing::Message() << bitsPerSample(format) << " bits, " << channels << " channels, "
                                                << frameTotal << " frames");
                const Bytes header = waveHeaderBytes(wave, frameTotal);
                const WaveFileRead read = readBytesAsFile(dir, header);
                ASSERT_TRUE(read.info) << read.problem;
                const WaveFileInfo& info = *read.info;
                EXPECT_EQ(info.form, frameTotal == pastFourGiB ? WaveForm::rf64 : WaveForm::riff);
                EXPECT_EQ(info.channels, channels);
                EXPECT_EQ(info.sampleRate, 48000u);
                // The samples must begin exactly where the header ends, so the writer can append
                // them without filling a gap.
                EXPECT_EQ(info.dataOffset, header.size());
                EXPECT_EQ(info.dataSize, waveDataBytes(wave, frameTotal));
                EXPECT_EQ(info.missingDataBytes, info.dataSize);
                EXPECT_EQ(frameCount(info), frameTotal);
                const auto layout = sampleLayout(info);
                ASSERT_TRUE(layout);
                EXPECT_EQ(layout->bytesPerSample, bytesPerSample(format));
                EXPECT_EQ(layout->encoding,
                          format == SampleFormat::float32 ? SampleEncoding::ieeeFloat : SampleEncoding::pcm);
                // Float files carry the frame count in a fact chunk and PCM files have none, in
                // the RIFF and the RF64 form alike.
                EXPECT_EQ(info.factSampleCount.has_value(), format == SampleFormat::float32);
                if (info.factSampleCount) {
                    EXPECT_EQ(*info.factSampleCount, frameTotal);
                }
                // More than two channels or more than 16 bits call for the extensible format. Mono
                // float32 therefore uses it, while stereo pcm16 does not.
                EXPECT_EQ(info.extensible.has_value(), channels > 2 || bitsPerSample(format) > 16);
            }
        }
    }
}

TEST_F(WaveFileTest, ReadErrorCarriesTheSystemsReason)
{
    // A directory can be opened for reading, but reading bytes from it fails with EISDIR. That
    // produces a real read error without relying on permissions, which would not stop a test run
    // as root.
    FileDescriptor folder(openForReading(dir.path().c_str()));
    ASSERT_TRUE(folder.isOpen());
    const WaveFileRead read = readWaveFile(folder.get());
    EXPECT_FALSE(read.info);
    EXPECT_EQ(read.errorNumber, EISDIR);
}

// readWaveFile returns its findings and must not write to the global record. 12345 differs from
// the file's 44100, so a stray write would show. Sixteen data bytes are enough, because a data
// chunk cut short is still read.
TEST_F(WaveFileTest, ReadingLeavesTheHeaderRecordAlone)
{
    WaveHeader = WaveHeaderRecord{};
    WaveHeader.sampleRate = 12345;
    const WaveFileRead read = readBytesAsFile(dir, withSamples(oneMinuteHeader, 16));
    ASSERT_TRUE(read.info);
    EXPECT_EQ(WaveHeader.sampleRate, 12345);
    EXPECT_EQ(WaveHeader.headerValid, 0);
}

} // namespace
