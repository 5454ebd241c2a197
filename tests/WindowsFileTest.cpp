// The Windows side of the descriptor calls, which the Linux build never
// takes: binary mode, 64-bit offsets and lengths, and writing where no
// space can be reserved beforehand.
#include "render/PinkNoiseFile.h"
#include "wave/FileIo.h"
#include "wave/WaveHeader.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace velorin;

namespace {

constexpr std::uint64_t gib = std::uint64_t{1} << 30;

TEST(WindowsFileTest, BytesThatTextModeWouldChangePassUnchanged)
{
    TempDir dir;
    const std::string path = dir.file("bytes.bin");
    // Text mode writes "\n" as "\r\n" and stops reading at Ctrl-Z (0x1A).
    const std::vector<unsigned char> bytes{'\n', '\r', '\n', 0x1A, 0x00, '\n'};
    {
        FileDescriptor fd(openForWriting(path.c_str()));
        ASSERT_TRUE(fd.isOpen());
        EXPECT_EQ(writeFully(fd.get(), bytes.data(), bytes.size()), 6);
    }
    // Text mode would have added a byte for each of the three "\n" and made this 9.
    EXPECT_EQ(std::filesystem::file_size(path), 6u);
    FileDescriptor fd(openForReading(path.c_str()));
    // More room than the file has bytes, so a count of 6 shows that reading went past the 0x1A and
    // stopped at the real end.
    std::vector<unsigned char> back(16);
    ASSERT_EQ(readFully(fd.get(), back.data(), back.size()), 6);
    back.resize(6);
    EXPECT_EQ(back, bytes);
}

TEST(WindowsFileTest, WithoutReservationTheFileIsStillWritten)
{
    TempDir dir;
    const std::string path = dir.file("noise.wav");
    {
        FileDescriptor fd(openForWriting(path.c_str()));
        // The scope closes this descriptor before writePinkNoiseFile opens the same path, where it
        // has to manage without a reservation.
        EXPECT_EQ(reserveFileLength(fd.get(), gib), Reservation::unsupported);
    }
    ASSERT_EQ(writePinkNoiseFile(path.c_str(), 5), writeSucceeded);
    EXPECT_EQ(std::filesystem::file_size(path), pinkNoiseFileLength(5));
    // A repeat count of 5 gives six blocks after the 44-byte header, so the last starts at 44 + 5
    // * 1048576 = 5242924 and must equal the first.
    EXPECT_EQ(readBytes(path, 44 + 5 * std::uint64_t{1048576}, 1048576), readBytes(path, 44, 1048576));
}

TEST(WindowsFileTest, OffsetsAndLengthsPast4GiB)
{
    TempDir dir;
    // Cut to 32 bits this length would be 4096, so a call that drops the upper half leaves a file
    // of a plainly wrong size.
    const std::uint64_t length = 4 * gib + 4096;
    if (const std::string lack = lackOfRoomFor(length, dir.path()); !lack.empty())
        GTEST_SKIP() << lack;
    const std::string path = dir.file("sparse.bin");
    FileDescriptor fd(openForWriting(path.c_str()));
    ASSERT_TRUE(truncateTo(fd.get(), length));
    EXPECT_EQ(std::filesystem::file_size(path), length);

    const unsigned char mark[4] = {'R', 'F', '6', '4'};
    ASSERT_TRUE(seekFromStart(fd.get(), length - 4));
    ASSERT_EQ(writeFully(fd.get(), mark, 4), 4);
    unsigned char back[8] = {};
    // Writing moved the position to the end, so it is set back before the same descriptor reads;
    // openForWriting therefore has to allow reading too.
    ASSERT_TRUE(seekFromStart(fd.get(), length - 4));
    EXPECT_EQ(readFully(fd.get(), back, sizeof back), 4) << "the read ends where the file does";
    EXPECT_EQ(std::vector<unsigned char>(back, back + 4), std::vector<unsigned char>(mark, mark + 4));

    ASSERT_TRUE(truncateTo(fd.get(), 44));
    EXPECT_EQ(std::filesystem::file_size(path), 44u);
}

// About 4.3 GB of writes, so only with VELORIN_LONG_FILE_TESTS set.
TEST(WindowsFileTest, ShortestRf64FileIsWrittenAndReadBack)
{
    TempDir dir;
    // The block is written 4096 times, and 4096 * 1048576 = 4294967296 data bytes is one more than
    // a 32-bit size field holds. With 4094 repeats the data would be 4293918720 bytes and still
    // fit.
    const int repeatCount = 4095;
    const std::uint64_t length = pinkNoiseFileLength(repeatCount);
    if (!std::getenv("VELORIN_LONG_FILE_TESTS"))
        GTEST_SKIP() << "skipped: set VELORIN_LONG_FILE_TESTS=1 to write a " << length << "-byte file";
    if (const std::string lack = lackOfRoomFor(length, dir.path()); !lack.empty())
        GTEST_SKIP() << lack;
    const std::string path = dir.file("long.wav");
    ASSERT_EQ(writePinkNoiseFile(path.c_str(), repeatCount), writeSucceeded);
    EXPECT_EQ(std::filesystem::file_size(path), length);
    EXPECT_EQ(readBytes(path, length - 1048576, 1048576), readBytes(path, 80, 1048576));

    // The record is global, so it is cleared first: the sample count below must come from the file
    // and not from values left by earlier calls.
    WaveHeader = WaveHeaderRecord{};
    FileDescriptor fd(openForReading(path.c_str()));
    EXPECT_EQ(readWaveHeader(fd.get()), 80);
    // 4096 blocks of 524288 frames are 2147483648, one past the largest 32-bit int, hence the
    // 64-bit product.
    EXPECT_EQ(getLongSampleCount(), std::int64_t{repeatCount + 1} * blockLength);
}

} // namespace
