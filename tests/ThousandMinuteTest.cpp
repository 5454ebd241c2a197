/*
 * Writes one very long noise file and checks its length, header and samples through three readers:
 * the project's own, libsndfile and sox. The suite's setup does the writing once and keeps the
 * path, the expected block and the result in static members that the tests share. Where the
 * variable is unset or room is lacking, it records a reason instead, and SetUp skips each test
 * with it.
 */
#include "noise/RandomSource.h"
#include "render/PinkNoiseFile.h"
#include "wave/FileIo.h"
#include "wave/WaveHeader.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

using namespace velorin;

// Writes the longest file the window offers, about 5.3 GB, so it runs only
// when VELORIN_LONG_FILE_TESTS is set.
namespace {

constexpr int thousandMinutes = 5000;
// Widened before the multiplication because the product passes the 32-bit int range: 5001 blocks
// of 524288 frames are 2621964288 frames, about 991 minutes at 44100 Hz.
constexpr sf_count_t frames = sf_count_t{thousandMinutes + 1} * blockLength;

std::string commandOutput(const std::string& command)
{
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char line[256];
    while (pipe && std::fgets(line, sizeof line, pipe.get()))
        out += line;
    return out;
}

// A failed seek or a short read gives an empty vector, which cannot equal a full block. Seeking
// counts frames and reading counts samples; the two agree because the file is mono.
std::vector<short> framesAt(SNDFILE* file, sf_count_t first)
{
    std::vector<short> samples(blockLength);
    if (sf_seek(file, first, SEEK_SET) != first || sf_read_short(file, samples.data(), blockLength) != blockLength)
        samples.clear();
    return samples;
}

class ThousandMinuteTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!std::getenv("VELORIN_LONG_FILE_TESTS")) {
            skipReason = "skipped: set VELORIN_LONG_FILE_TESTS=1 to write a 1000-minute file";
            return;
        }
        dir = new TempDir;
        skipReason = lackOfRoomFor(pinkNoiseFileLength(thousandMinutes), dir->path());
        if (!skipReason.empty())
            return;
        path = dir->file("thousand.wav");
        // Making the expected block advances the random state, so the state is put back before the
        // file is written. Without that the file would start from other noise and never match
        // block.
        const RandomState before = currentRandomState();
        const auto samples = makeNoiseBlock();
        block.assign(samples.begin(), samples.end());
        setRandomState(before);
        result = writePinkNoiseFile(path.c_str(), thousandMinutes);
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override
    {
        if (!skipReason.empty())
            GTEST_SKIP() << skipReason;
        ASSERT_EQ(result, writeSucceeded);
    }

    static inline std::string skipReason;
    static inline TempDir* dir = nullptr;
    static inline std::string path;
    static inline std::vector<short> block;
    static inline int result = -1;
};

TEST_F(ThousandMinuteTest, HasTheFullLength)
{
    EXPECT_EQ(std::filesystem::file_size(path), pinkNoiseFileLength(thousandMinutes));
    // Written out so that it does not depend on pinkNoiseFileLength: 80 header bytes plus 5001
    // blocks of 1048576 bytes.
    EXPECT_EQ(std::filesystem::file_size(path), 5243928656u);
}

TEST_F(ThousandMinuteTest, OurReaderTakesTheSizesFromDs64)
{
    FileDescriptor fd(openForReading(path.c_str()));
    EXPECT_EQ(readWaveHeader(fd.get()), rf64HeaderLength);
    EXPECT_EQ(WaveHeader.isRf64, 1);
    EXPECT_EQ(getLongSampleCount(), frames);
    EXPECT_EQ(WaveHeader.ds64.dataSize, std::uint64_t{2} * frames);
}

TEST_F(ThousandMinuteTest, LibsndfileReadsItAsRf64)
{
    SF_INFO info{};
    const std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> file(sf_open(path.c_str(), SFM_READ, &info), sf_close);
    ASSERT_TRUE(file) << sf_strerror(nullptr);
    EXPECT_EQ(info.format, SF_FORMAT_RF64 | SF_FORMAT_PCM_16);
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.frames, frames);
    EXPECT_EQ(framesAt(file.get(), 0), block);
    // The file repeats one block, so its last must equal its first. It starts 5242880000 bytes
    // into the data, beyond what a 32-bit offset reaches.
    EXPECT_EQ(framesAt(file.get(), frames - blockLength), block);
}

TEST_F(ThousandMinuteTest, SoxReadsItsLength)
{
    EXPECT_EQ(commandOutput("sox --i -s '" + path + "'"), std::to_string(frames) + "\n");
    EXPECT_EQ(commandOutput("sox --i -r '" + path + "'"), "44100\n");
    EXPECT_EQ(commandOutput("sox --i -b '" + path + "'"), "16\n");
}

} // namespace
