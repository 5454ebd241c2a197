/*
 * Checks how the setters keep the derived fields of the global WaveHeader record in step, and
 * which bytes writeWaveHeader and the number writers put in a file. Each test starts from a fresh
 * record and changes it through the setters or directly. Tests of the output write through a
 * descriptor to a file in a temporary directory and compare the bytes read back. Because the
 * fields depend on one another, the order of setter calls within a test matters.
 */
#include "wave/FileIo.h"
#include "wave/WaveHeader.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace velorin;

namespace {

class WaveHeaderTest : public ::testing::Test {
protected:
    void SetUp() override { WaveHeader = WaveHeaderRecord{}; }

    // Runs `write` on a new file and returns the file's bytes.
    template <typename Write>
    std::vector<unsigned char> written(Write write)
    {
        const std::string path = dir.file("header.bin");
        {
            FileDescriptor fd(openForWriting(path.c_str()));
            write(fd.get());
        }
        return readBytes(path);
    }

    // The sample count is set after size and channels because only that setter brings the chunk
    // size up to date. At 16 bits mono, 1000 samples give 2000 data bytes and a chunk size of
    // 2036.
    void describePinkNoise(std::int32_t samples)
    {
        setSampleSize(16);
        setSampleRate(44100);
        setChannels(1);
        setSampleCount(samples);
        setFormatTag(1);
    }

    TempDir dir;
};

TEST_F(WaveHeaderTest, OneMinuteFileHeaderBytes)
{
    // 3145728 samples of 2 bytes are 6291456 = 0x600000 data bytes, and 36 more make the chunk
    // size 0x600024.
    describePinkNoise(6 * 524288);
    std::int32_t length = 0;
    const auto bytes = written([&](int fd) { length = writeWaveHeader(fd); });
    EXPECT_EQ(length, 44);
    EXPECT_EQ(bytes, hexBytes("52 49 46 46 24 00 60 00 57 41 56 45 66 6D 74 20 10 00 00 00 01 00 01 00 "
                              "44 AC 00 00 88 58 01 00 02 00 10 00 64 61 74 61 00 00 60 00"));
}

TEST_F(WaveHeaderTest, SettersInTheGeneratorsOrderOnAFreshRecord)
{
    setSampleSize(16);
    EXPECT_EQ(WaveHeader.sampleSize, 16);
    EXPECT_EQ(WaveHeader.averageBytesPerSecond, 0);
    EXPECT_EQ(WaveHeader.blockAlign, 0);
    EXPECT_EQ(WaveHeader.dataSize, 0);
    setSampleRate(44100);
    EXPECT_EQ(WaveHeader.averageBytesPerSecond, 0);
    setChannels(1);
    EXPECT_EQ(WaveHeader.averageBytesPerSecond, 88200);
    EXPECT_EQ(WaveHeader.blockAlign, 2);
    EXPECT_EQ(WaveHeader.chunkSize, 0);
    setSampleCount(1000);
    EXPECT_EQ(WaveHeader.dataSize, 2000);
    EXPECT_EQ(WaveHeader.formatChunkSize, 16);
    EXPECT_EQ(WaveHeader.chunkSize, 2036);
    setFormatTag(1);
    EXPECT_EQ(WaveHeader.formatTag, 1);
}

TEST_F(WaveHeaderTest, OnlySampleCountUpdatesTheChunkSize)
{
    describePinkNoise(1000);
    setChannels(2);
    EXPECT_EQ(WaveHeader.dataSize, 2000);
    EXPECT_EQ(WaveHeader.chunkSize, 2036);
    // 1000 samples held * 2 channels * 3 bytes = 6000, while the chunk size keeps the value from
    // the last setSampleCount.
    setSampleSize(24);
    EXPECT_EQ(WaveHeader.dataSize, 6000) << "recomputed from the count held";
    EXPECT_EQ(WaveHeader.chunkSize, 2036);
    setSampleCount(10);
    EXPECT_EQ(WaveHeader.chunkSize, 60 + 36);
}

TEST_F(WaveHeaderTest, WholeBytesPerSampleTruncateTowardZero)
{
    struct Case {
        std::int16_t bits;
        std::int32_t bytes;
    };
    // The division drops the fraction, so 12 bits give 1 byte, 4 give 0 and -9 give -1, where an
    // arithmetic shift would give -2.
    for (const Case c : {Case{16, 2}, Case{24, 3}, Case{12, 1}, Case{4, 0}, Case{-9, -1}}) {
        SCOPED_TRACE(c.bits);
        WaveHeader = WaveHeaderRecord{};
        setChannels(3);
        setSampleRate(1000);
        setSampleCount(7);
        setSampleSize(c.bits);
        EXPECT_EQ(wholeBytesPerSample(), c.bytes);
        EXPECT_EQ(WaveHeader.blockAlign, 3 * c.bytes);
        EXPECT_EQ(WaveHeader.averageBytesPerSecond, 3000 * c.bytes);
        EXPECT_EQ(WaveHeader.dataSize, 21 * c.bytes);
    }
}

TEST_F(WaveHeaderTest, FormatChunkSizeNotYetSetIsWrittenAs16)
{
    WaveHeader.chunkSize = 1234;
    std::int32_t length = 0;
    const auto bytes = written([&](int fd) { length = writeWaveHeader(fd); });
    EXPECT_EQ(length, 44);
    // Writing also changes the record: the 0 of the fresh record is replaced by 16 there, not just
    // in the file.
    EXPECT_EQ(WaveHeader.formatChunkSize, 16);
    EXPECT_EQ(bytes[16], 16);
    EXPECT_EQ(bytes[4], 1234 & 0xFF);
}

TEST_F(WaveHeaderTest, ExtraFormatBytesFollowTheSampleSize)
{
    describePinkNoise(10);
    WaveHeader.formatChunkSize = 18;
    WaveHeader.extraFormatBytes[0] = 0xAB;
    WaveHeader.extraFormatBytes[1] = 0xCD;
    std::int32_t length = 0;
    const auto bytes = written([&](int fd) { length = writeWaveHeader(fd); });
    // Two bytes past the basic 16 move the data id from offset 36 to 38 and the data size from 40
    // to 42.
    EXPECT_EQ(length, 46);
    ASSERT_EQ(bytes.size(), 46u);
    EXPECT_EQ(bytes[36], 0xAB);
    EXPECT_EQ(bytes[37], 0xCD);
    EXPECT_EQ(0, std::memcmp(&bytes[38], "data", 4));
    EXPECT_EQ(bytes[42], 20);
}

TEST_F(WaveHeaderTest, SmallOrNegativeFormatChunkSizesAddNoBytes)
{
    for (const std::int32_t size : {-1, -2147483647 - 1, 1, 15}) {
        SCOPED_TRACE(size);
        WaveHeader.formatChunkSize = size;
        std::int32_t length = 0;
        const auto bytes = written([&](int fd) { length = writeWaveHeader(fd); });
        EXPECT_EQ(length, 44);
        ASSERT_EQ(bytes.size(), 44u);
        // The size goes out with its bits unchanged although no extra bytes follow it: -1 gives FF
        // at offsets 16 and 19.
        const auto v = static_cast<std::uint32_t>(size);
        EXPECT_EQ(bytes[16], v & 0xFF);
        EXPECT_EQ(bytes[19], v >> 24);
        EXPECT_EQ(0, std::memcmp(&bytes[36], "data", 4));
    }
}

TEST_F(WaveHeaderTest, SizesFrom2GiBCarryTheirUnsignedBits)
{
    struct Case {
        std::int32_t samples;
        const char* chunkSize;
        const char* dataSize;
    };
    // 2048 and 4095 blocks: the smallest and largest counts past 2^31 bytes.
    for (const Case c : {Case{2048 * 524288, "24 00 00 80", "00 00 00 80"},
                         Case{4095 * 524288, "24 00 F0 FF", "00 00 F0 FF"}}) {
        describePinkNoise(c.samples);
        // 2048 * 524288 samples are 2^31 bytes, one more than the signed field can hold, so it
        // reads as negative while its bits are right as an unsigned size.
        EXPECT_LT(WaveHeader.dataSize, 0);
        const auto bytes = written([](int fd) { writeWaveHeader(fd); });
        EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 4, bytes.begin() + 8), hexBytes(c.chunkSize));
        EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 40, bytes.end()), hexBytes(c.dataSize));
    }
}

TEST_F(WaveHeaderTest, NumbersAreWrittenLowByteFirst)
{
    EXPECT_EQ(written([](int fd) { EXPECT_EQ(writeShort(fd, -1), 2); }), hexBytes("FF FF"));
    EXPECT_EQ(written([](int fd) { EXPECT_EQ(writeLong(fd, -2), 4); }), hexBytes("FE FF FF FF"));
    EXPECT_EQ(written([](int fd) { writeLong(fd, 0x12345678); }), hexBytes("78 56 34 12"));
}

TEST_F(WaveHeaderTest, FailedWritesAreReported)
{
#ifdef _WIN32
    GTEST_SKIP() << "skipped: Windows has no /dev/full";
#endif
    FileDescriptor full(openForWriting("/dev/full"));
    // Opening /dev/full works but writing to it fails for lack of space, so the -1 below comes
    // from the write itself.
    ASSERT_TRUE(full.isOpen());
    EXPECT_EQ(writeLong(full.get(), 1), -1);
    EXPECT_EQ(writeWaveHeader(full.get()), -1);
    EXPECT_EQ(writeWaveHeader(-1), -1);
}

} // namespace
