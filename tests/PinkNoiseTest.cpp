/*
 * Checks the WAV files that the generator writes, byte by byte and through libsndfile, and the
 * noise in them: its level, its spectral slope and its place in the random stream. Random state
 * and header are globals shared by the whole process, so the fixture resets both before each test.
 * A test that needs the expected samples previews the next block first and writes the file
 * afterwards, because each write moves the stream on. Other tests cover failed, refused and
 * cancelled writes, and what those leave in the folder and in the stream.
 */
#include "noise/RandomSource.h"
#include "noise/RealFft.h"
#include "render/PinkNoiseFile.h"
#include "wave/WaveHeader.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <unistd.h>

using namespace velorin;

namespace {

// Lays the samples out as little-endian byte pairs, as they stand in a WAV data chunk: -2 becomes
// 0xFFFE and is stored as FE FF. Going through the unsigned type makes the shift bring in zeros
// and not copies of the sign bit.
std::vector<unsigned char> blockBytesOf(const std::vector<std::int16_t>& block)
{
    std::vector<unsigned char> bytes;
    for (const std::int16_t s : block) {
        const auto v = static_cast<std::uint16_t>(s);
        bytes.push_back(static_cast<unsigned char>(v & 0xFF));
        bytes.push_back(static_cast<unsigned char>(v >> 8));
    }
    return bytes;
}

std::uint64_t fileSize(const std::string& path) { return std::filesystem::file_size(path); }

class PinkNoiseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setRandomState(initialRandomState);
        WaveHeader = WaveHeaderRecord{};
    }

    // The block the next generation will write, leaving the random source
    // where it was.
    static std::vector<std::int16_t> nextBlock()
    {
        // Making a block advances the global stream, so the state is saved and put back; the write
        // that follows then draws the same numbers. Calling this after the write would give the
        // block of the file after it.
        const RandomState before = currentRandomState();
        auto block = makeNoiseBlock();
        setRandomState(before);
        return block;
    }

    TempDir dir;
};

TEST_F(PinkNoiseTest, FileLengthsAndIdenticalCopies)
{
    struct Case {
        int repeatCount;
        std::uint64_t length;
    };
    // A file is 44 header bytes plus repeatCount + 1 blocks of 1048576 bytes; for 5 that is 44 + 6
    // * 1048576 = 6291500. The cases share one path, so the later ones also replace an existing
    // file, and each has a new block since the stream is not reset between them.
    for (const Case c : {Case{0, 1048620}, Case{5, 6291500}, Case{50, 53477420}}) {
        SCOPED_TRACE(c.repeatCount);
        EXPECT_EQ(pinkNoiseFileLength(c.repeatCount), c.length);
        const std::string path = dir.file("noise.wav");
        const auto expectedBlock = blockBytesOf(nextBlock());
        ASSERT_EQ(writePinkNoiseFile(path.c_str(), c.repeatCount), writeSucceeded);
        ASSERT_EQ(fileSize(path), c.length);
        for (int copy = 0; copy <= c.repeatCount; ++copy) {
            ASSERT_EQ(readBytes(path, 44 + std::uint64_t{1048576} * copy, 1048576), expectedBlock) << "copy " << copy;
        }
    }
}

TEST_F(PinkNoiseTest, OneMinuteHeaderDescribesTheSamples)
{
    const std::string path = dir.file("noise.wav");
    ASSERT_EQ(writePinkNoiseFile(path.c_str(), 5), writeSucceeded);
    // The RIFF size 0x00600024 is 6291492, the file length less 8, and the data size 0x00600000 is
    // the six blocks alone. 44100 samples of 2 bytes give the byte rate 0x00015888 = 88200.
    EXPECT_EQ(readBytes(path, 0, 44), hexBytes("52 49 46 46 24 00 60 00 57 41 56 45 66 6D 74 20 10 00 00 00 01 00 01 00 "
                                               "44 AC 00 00 88 58 01 00 02 00 10 00 64 61 74 61 00 00 60 00"));
}

TEST_F(PinkNoiseTest, IndependentReaderSeesSixteenBitMonoPcm)
{
    const std::string path = dir.file("noise.wav");
    const auto block = nextBlock();
    ASSERT_EQ(writePinkNoiseFile(path.c_str(), 5), writeSucceeded);

    SF_INFO info{};
    const std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> file(sf_open(path.c_str(), SFM_READ, &info), sf_close);
    ASSERT_TRUE(file) << sf_strerror(nullptr);
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(info.frames, 6 * 524288);
    std::vector<short> samples(static_cast<std::size_t>(info.frames));
    ASSERT_EQ(sf_read_short(file.get(), samples.data(), info.frames), info.frames);
    // The modulo folds all six copies onto the one block previewed before the write.
    for (std::size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ(samples[i], block[i % block.size()]) << "sample " << i;
}

TEST_F(PinkNoiseTest, BlockIsCenteredAtTheFixedLevel)
{
    const auto block = makeNoiseBlock();
    double sum = 0, squares = 0;
    for (const std::int16_t s : block) {
        sum += s;
        squares += static_cast<double>(s) * s;
    }
    EXPECT_NEAR(sum / block.size(), 0.0, 0.5);
    // The level is that of a sine 15 dB below full scale: 32768 * 0.177828 / √2 = 4120.36. The
    // tolerance leaves room for what truncation to whole samples takes away.
    EXPECT_NEAR(std::sqrt(squares / block.size()), 4120.36, 1.0);
}

// Power per bin of a 1/f spectrum falls 10·log10(2) ≈ 3.01 dB per octave.
TEST_F(PinkNoiseTest, PowerPerBinFallsThreeDecibelsPerOctave)
{
    const auto block = makeNoiseBlock();
    std::vector<double> data(block.begin(), block.end());
    // N real samples turn into N/2 + 1 complex bins held as pairs of doubles, two values more than
    // went in.
    data.resize(blockLength + 2);
    std::vector<double> table(blockLength / 4 + 1);
    realFft(data.data(), blockOrder, table.data(), 0);

    std::vector<double> octaves, levels;
    // Octave n spans bins 2^n up to but not including 2^(n+1), so octave 4 is bins 16 to 31. The
    // lowest octaves are left out because a mean over so few random bins scatters widely, and the
    // last one ends just short of the N/2 bin.
    for (int octave = 4; octave < blockOrder - 1; ++octave) {
        double power = 0;
        const int first = 1 << octave, end = 2 << octave;
        for (int k = first; k < end; ++k)
            power += data[2 * k] * data[2 * k] + data[2 * k + 1] * data[2 * k + 1];
        octaves.push_back(octave);
        // The mean per bin is needed here: the sum over an octave of a 1/f spectrum stays level,
        // as the number of bins doubles while the power of each halves.
        levels.push_back(10 * std::log10(power / (end - first)));
    }
    const double n = static_cast<double>(octaves.size());
    const double mx = std::accumulate(octaves.begin(), octaves.end(), 0.0) / n;
    const double my = std::accumulate(levels.begin(), levels.end(), 0.0) / n;
    double sxy = 0, sxx = 0;
    for (std::size_t i = 0; i < octaves.size(); ++i) {
        sxy += (octaves[i] - mx) * (levels[i] - my);
        sxx += (octaves[i] - mx) * (octaves[i] - mx);
    }
    // This is the least-squares slope, in dB per octave as x counts octaves. A constant scale
    // factor in the transform shifts all levels alike and leaves it unchanged.
    EXPECT_NEAR(sxy / sxx, -10 * std::log10(2.0), 0.1);
}

TEST_F(PinkNoiseTest, EachGenerationContinuesTheRandomStream)
{
    const auto first = makeNoiseBlock();
    const RandomState afterFirst = currentRandomState();
    const auto second = makeNoiseBlock();
    EXPECT_NE(first, second);

    setRandomState(initialRandomState);
    // Draws one block's worth of numbers one after another. Equal states then show that making a
    // block uses up exactly that many draws, however it fetches them.
    for (int i = 0; i < blockLength * drawsPerWhiteSample; ++i)
        nextRandom();
    const RandomState sequential = currentRandomState();
    EXPECT_EQ(afterFirst.x, sequential.x);
    EXPECT_EQ(afterFirst.y, sequential.y);
    EXPECT_EQ(afterFirst.z, sequential.z);
}

std::string firstBlockDigestOfAFreshProcess()
{
    // The deleter closes the pipe and waits for the child process; it is not called when popen
    // returned null. The returned line keeps its newline, which is why the caller formats its own
    // digest with one.
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(FIRST_BLOCK_DIGEST, "r"), pclose);
    char line[64] = {};
    if (!pipe || !std::fgets(line, sizeof line, pipe.get()))
        return "";
    return line;
}

TEST_F(PinkNoiseTest, FirstGenerationIsTheSameInEveryProcess)
{
    const std::string digest = firstBlockDigestOfAFreshProcess();
    ASSERT_FALSE(digest.empty());
    EXPECT_EQ(digest, firstBlockDigestOfAFreshProcess());

    // Must stay the same computation as in FirstBlockDigest.cpp, constants and 16-bit steps
    // included, or the digests differ for equal samples.
    std::uint64_t own = 14695981039346656037ull;
    for (const std::int16_t s : makeNoiseBlock())
        own = (own ^ static_cast<std::uint16_t>(s)) * 1099511628211ull;
    char hex[32];
    std::snprintf(hex, sizeof hex, "%016llx\n", static_cast<unsigned long long>(own));
    EXPECT_EQ(digest, hex) << "a fresh process starts from the initial random state";
}

TEST_F(PinkNoiseTest, SamplesSaturateInsteadOfWrapping)
{
    struct Case {
        double scaled;
        std::int16_t sample;
    };
    // Fractions are cut toward zero, so 1234.9 gives 1234 and -1234.9 gives -1234; values beyond
    // the 16-bit range stop at 32767 or -32768.
    for (const Case c : {Case{0.99, 0}, Case{-0.99, 0}, Case{1234.9, 1234}, Case{-1234.9, -1234},
                         Case{32767.9, 32767}, Case{32768.0, 32767}, Case{1e6, 32767}, Case{-32768.9, -32768},
                         Case{-32769.0, -32768}, Case{-1e6, -32768}})
        EXPECT_EQ(toSample(c.scaled), c.sample) << c.scaled;
}

TEST_F(PinkNoiseTest, UnwritablePathsGiveOne)
{
    const std::string plainFile = dir.file("plain");
    { std::ofstream(plainFile) << "x"; }
    const std::string readOnly = dir.file("read-only");
    std::filesystem::create_directory(readOnly);
    // Read and execute without write let the owner enter the folder but create nothing in it. Root
    // is not bound by this, so the case is skipped for root.
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const bool rootIgnoresPermissions = geteuid() == 0;

    struct Case {
        const char* what;
        std::string path;
    };
    for (const Case& c : {Case{"missing folder", dir.file("missing/noise.wav")},
                          Case{"folder that is a file", plainFile + "/noise.wav"},
                          Case{"read-only folder", readOnly + "/noise.wav"}, Case{"full disk", "/dev/full"}}) {
        SCOPED_TRACE(c.what);
        if (c.path.starts_with(readOnly) && rootIgnoresPermissions) {
            std::printf("note: read-only folder case skipped, root may write anywhere\n");
            continue;
        }
        EXPECT_EQ(writePinkNoiseFile(c.path.c_str(), 0), writeFailed);
        // /dev/full is a device that exists all along and fails writes with "no space", so only
        // the other paths can be checked for absence.
        if (c.path != "/dev/full") {
            EXPECT_FALSE(std::filesystem::exists(c.path));
        }
    }
}

// As in the classic program, a file that could not be opened still takes
// its block from the random stream, so that the next good save does not
// repeat the first file.
TEST_F(PinkNoiseTest, AFailedOpenStillTakesItsBlock)
{
    const std::string first = dir.file("first.wav"), second = dir.file("second.wav");
    ASSERT_EQ(writePinkNoiseFile(first.c_str(), 0), writeSucceeded);
    ASSERT_EQ(writePinkNoiseFile(second.c_str(), 0), writeSucceeded);

    // Back at the start, the failed write uses up the block of first.wav, so the next good one
    // must equal second.wav.
    setRandomState(initialRandomState);
    EXPECT_EQ(writePinkNoiseFile(dir.file("missing/noise.wav").c_str(), 0), writeFailed);
    const std::string afterFailure = dir.file("after.wav");
    ASSERT_EQ(writePinkNoiseFile(afterFailure.c_str(), 0), writeSucceeded);
    EXPECT_TRUE(readBytes(afterFailure) == readBytes(second));
}

TEST_F(PinkNoiseTest, CountsOutsideTheWindowsRangeCreateNoFile)
{
    for (const int count : {-1, maxRepeatCount + 1}) {
        const std::string path = dir.file("noise.wav");
        EXPECT_EQ(writePinkNoiseFile(path.c_str(), count), writeFailed);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

TEST_F(PinkNoiseTest, ProgressCoversTheFileAndCancelLeavesNothing)
{
    const std::string path = dir.file("noise.wav");
    std::uint64_t last = 0, total = 0;
    int calls = 0;
    ASSERT_EQ(writePinkNoiseFile(path.c_str(), 3,
                                 [&](std::uint64_t done, std::uint64_t all) {
                                     EXPECT_GE(done, last);
                                     last = done;
                                     total = all;
                                     ++calls;
                                     return true;
                                 }),
              writeSucceeded);
    EXPECT_EQ(total, pinkNoiseFileLength(3));
    EXPECT_EQ(last, total);
    // Four blocks give five calls, one more than a call per block, and the last of them reports
    // the full length.
    EXPECT_EQ(calls, 5);

    const auto previous = readBytes(path);
    // Refuses to go on once two of the eleven blocks are done, so the stop comes in mid-file. It
    // also reads the old file at each call, which would show a writer that worked directly on the
    // target.
    const auto stopAfterTwoBlocks = [&](std::uint64_t done, std::uint64_t) {
        EXPECT_TRUE(readBytes(path) == previous) << "the previous file stays while the new one is written";
        return done < 2 * 1048576;
    };
    EXPECT_EQ(writePinkNoiseFile(path.c_str(), 10, stopAfterTwoBlocks), writeCancelled);
    EXPECT_TRUE(readBytes(path) == previous);
    // The folder must hold the old name alone, so a leftover temporary file fails here.
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"noise.wav"});

    const std::string fresh = dir.file("fresh.wav");
    EXPECT_EQ(writePinkNoiseFile(fresh.c_str(), 10, stopAfterTwoBlocks), writeCancelled);
    EXPECT_FALSE(std::filesystem::exists(fresh));
}

// 2048 blocks make 2^31 data bytes, and the last block straddles the 2 GiB mark. The RIFF size
// 0x80000024 no longer fits a signed 32-bit number, which is what the four bytes at offset 4
// check.
TEST_F(PinkNoiseTest, FilePast2GiB)
{
    if (const std::string lack = lackOfRoomFor(pinkNoiseFileLength(2047), dir.path()); !lack.empty())
        GTEST_SKIP() << lack;
    const std::string path = dir.file("long.wav");
    ASSERT_EQ(writePinkNoiseFile(path.c_str(), 2047), writeSucceeded);
    EXPECT_EQ(fileSize(path), 2147483692u);
    EXPECT_EQ(readBytes(path, 44 + std::uint64_t{2047} * 1048576, 1048576), readBytes(path, 44, 1048576));
    EXPECT_EQ(readBytes(path, 4, 4), hexBytes("24 00 00 80"));
}

} // namespace
