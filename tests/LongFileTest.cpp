/*
 * Checks the headers around the length where the classic 44-byte form gives way to the 80-byte
 * RF64 one: their exact bytes, their reading back and the refusal of damaged ones. The calls share
 * the global WaveHeader: describing fills it, writing turns it into bytes, reading fills it again,
 * and the getters and the report take their values from it. Tests therefore clear it where
 * leftovers could pass for a result. The last test checks that a file too large for its disk fails
 * early and leaves the previous file alone.
 */
#include "render/PinkNoiseFile.h"
#include "wave/FileIo.h"
#include "wave/WaveFormat.h"
#include "wave/WaveHeader.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <fstream>
#include <filesystem>

using namespace velorin;

namespace {

class LongFileTest : public ::testing::Test {
protected:
    void SetUp() override { WaveHeader = WaveHeaderRecord{}; }

    // Gives the bytes written for repeatCount + 1 blocks and keeps the writer's return value in
    // `length`. Each call overwrites both WaveHeader and header.bin, so only the latest header is
    // described there.
    std::vector<unsigned char> headerFor(int repeatCount)
    {
        describePinkNoiseHeader(repeatCount);
        const std::string path = dir.file("header.bin");
        FileDescriptor fd(openForWriting(path.c_str()));
        length = writeWaveHeader(fd.get());
        fd.close();
        return readBytes(path);
    }

    TempDir dir;
    std::int32_t length = 0;
};

// The same in both header forms. The space at the end lets the next piece of hex be joined on.
const char* const pcmFormatChunk = "66 6D 74 20 10 00 00 00 01 00 01 00 44 AC 00 00 88 58 01 00 02 00 10 00 ";

TEST_F(LongFileTest, LongestClassicHeaderIsUnchanged)
{
    // 4095 blocks of 1048576 bytes are 4293918720, or 0xFFF00000, of data; the RIFF size is 36
    // more, 0xFFF00024. Both still fit in 32 bits, stored low byte first.
    EXPECT_EQ(headerFor(4094), hexBytes(std::string("52 49 46 46 24 00 F0 FF 57 41 56 45 ") + pcmFormatChunk +
                                        "64 61 74 61 00 00 F0 FF"));
    EXPECT_EQ(length, 44);
    EXPECT_EQ(pinkNoiseFileLength(4094), 4293918764u);
}

TEST_F(LongFileTest, LongerFilesGetAnRf64Header)
{
    struct Case {
        int repeatCount;
        const char* ds64;
        std::uint64_t fileLength;
    };
    // 4096 blocks are exactly 2^32 bytes, the first block count whose size needs a 33rd bit: the
    // low half of the data size is 0 and the high half 1. The RIFF size is 72 more than the data,
    // the file 80 more.
    for (const Case c : {Case{4095,
                              "48 00 00 00 01 00 00 00 00 00 00 00 01 00 00 00 00 00 00 80 00 00 00 00 ",
                              4294967376u},
                         Case{5000,
                              "48 00 90 38 01 00 00 00 00 00 90 38 01 00 00 00 00 00 48 9C 00 00 00 00 ",
                              5243928656u}}) {
        SCOPED_TRACE(c.repeatCount);
        // The two 32-bit sizes are filled with FF, and the true ones stand in the ds64 chunk.
        EXPECT_EQ(headerFor(c.repeatCount),
                  hexBytes(std::string("52 46 36 34 FF FF FF FF 57 41 56 45 64 73 36 34 1C 00 00 00 ") + c.ds64 +
                           "00 00 00 00 " + pcmFormatChunk + "64 61 74 61 FF FF FF FF"));
        EXPECT_EQ(length, 80);
        EXPECT_EQ(pinkNoiseFileLength(c.repeatCount), c.fileLength);
    }
}

TEST_F(LongFileTest, ClassicCountAfterAnRf64OneWritesAClassicHeader)
{
    // Leaves an RF64 description in the shared record; the shorter one that follows must replace
    // it whole, with no size or form carried over.
    headerFor(5000);
    EXPECT_EQ(headerFor(5).size(), 44u);
    EXPECT_EQ(WaveHeader.chunkSize, 6 * 1048576 + 36);
}

class Rf64ReadTest : public LongFileTest {
protected:
    // Reads bytes as a header into a record that held nothing before.
    std::int32_t readBack(const std::vector<unsigned char>& bytes)
    {
        WaveHeader = WaveHeaderRecord{};
        const std::string path = dir.file("read.bin");
        // The stream is a temporary, closed at the end of this statement, so the bytes are in the
        // file before it is opened for reading.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        FileDescriptor fd(openForReading(path.c_str()));
        return readWaveHeader(fd.get());
    }

};

TEST_F(Rf64ReadTest, BothFormsReadBackWithTheirTrueSizes)
{
    struct Case {
        int repeatCount;
        std::int32_t length;
        unsigned long long chunkSize;
        unsigned long long dataSize;
    };
    for (const Case c : {Case{4094, 44, 4293918756u, 4293918720u}, Case{4095, 80, 4294967368u, 4294967296u},
                         Case{5000, 80, 5243928648u, 5243928576u}}) {
        SCOPED_TRACE(c.repeatCount);
        const auto bytes = headerFor(c.repeatCount);
        ASSERT_EQ(readBack(bytes), c.length);
        EXPECT_EQ(WaveHeader.headerValid, 1);
        // 4096 blocks of 524288 frames make 2147483648, one more than a 32-bit count can hold, so
        // the short getter stops at 2147483647 while the long one stays exact. 4095 blocks still
        // fit both.
        const std::int64_t frames = std::int64_t{c.repeatCount + 1} * blockLength;
        EXPECT_EQ(getLongSampleCount(), frames);
        EXPECT_EQ(getSampleCount(), std::min<std::int64_t>(frames, INT32_MAX)) << "capped where it cannot fit";
        EXPECT_EQ(getSampleSize(), 16);
        EXPECT_EQ(getSampleRate(), 44100);
        EXPECT_EQ(printedReport(), pinkNoiseReport(c.chunkSize, c.dataSize));
    }
}

TEST_F(Rf64ReadTest, BadDs64ChunksAreRefused)
{
    const auto good = headerFor(5000);
    // Patches a fresh copy each time, so every case has a single fault. The offset and the bytes
    // must stay within the 80 of the good header, as nothing is grown.
    const auto patched = [&](std::size_t offset, const char* hex) {
        auto bytes = good;
        const auto with = hexBytes(hex);
        std::copy(with.begin(), with.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
        return bytes;
    };
    auto missing = headerFor(5);
    // A classic header with only its first four letters changed: it claims the long form but has
    // no ds64 chunk.
    std::copy_n("RF64", 4, missing.begin());
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
    };
    // Offsets into the 80 bytes: 4 is the 32-bit RIFF size, 12 the ds64 name, 16 that chunk's
    // size, 28 its data size, 44 its count of table entries and 76 the 32-bit data size. The patch
    // at 28 changes only the low half, which makes the data 0x139900000 bytes in a form of
    // 0x138900048.
    for (const Case& c : {Case{"no ds64 chunk", missing}, Case{"ds64 in upper case", patched(12, "44 53 36 34")},
                          Case{"ds64 of 24 bytes", patched(16, "18 00 00 00")},
                          Case{"cut inside ds64", {good.begin(), good.begin() + 40}},
                          Case{"a table of chunk sizes", patched(44, "01 00 00 00")},
                          Case{"RIFF size not in ds64", patched(4, "48 00 90 38")},
                          Case{"data size not in ds64", patched(76, "00 00 90 38")},
                          Case{"data larger than the form", patched(28, "00 00 90 39")},
                          Case{"classic form with a ds64 chunk", patched(0, "52 49 46 46")}}) {
        SCOPED_TRACE(c.what);
        // Refusal shows in three places: the return value, the cleared valid mark and a count of
        // -1, so a caller that looks at just one of them still learns of it.
        EXPECT_EQ(readBack(c.bytes), -1);
        EXPECT_EQ(WaveHeader.headerValid, 0);
        EXPECT_EQ(getLongSampleCount(), -1);
    }
}

TEST(HeaderFormTest, Rf64FromTheFirstDataByteTheClassicSizesCannotHold)
{
    // The classic RIFF size, data + 36 bytes, fits in 32 bits up to here.
    constexpr std::uint64_t mostClassicDataBytes = 0xFFFFFFFFu - 36;
    EXPECT_EQ(headerFormFor(mostClassicDataBytes), HeaderForm::riffWave);
    EXPECT_EQ(headerFormFor(mostClassicDataBytes + 1), HeaderForm::rf64);
    // 16-bit mono: 2147483629 frames are the most a classic header holds.
    EXPECT_EQ(waveHeaderBytes({}, 2147483629).size(), 44u);
    // 2147483629 frames are 4294967258 bytes, one below the limit of 4294967259; the next frame
    // adds two bytes and passes it.
    EXPECT_EQ(waveHeaderBytes({}, 2147483630).size(), 80u);
    // 4095 blocks are the longest classic file of the classic generator.
    EXPECT_EQ(pinkNoiseFileLength(4094), 44 + std::uint64_t{4095} * 1048576);
    // One block more adds 1048576 bytes of data and 36 of header.
    EXPECT_EQ(pinkNoiseFileLength(4095), 80 + std::uint64_t{4096} * 1048576);
}

#ifndef _WIN32
TEST_F(LongFileTest, DiskTooSmallFailsBeforeAnySampleAndKeepsThePreviousFile)
{
    const std::string path = dir.file("noise.wav");
    ASSERT_EQ(writePinkNoiseFile(path.c_str(), 0), writeSucceeded);
    const auto previous = readBytes(path);
    int progressCalls = 0;
    {
        // 4 MiB hold the one-block file already there but not the 51 blocks asked for. The limit
        // ends with this scope, before the checks that follow.
        FileSizeLimit limit(4u << 20);
        // The callback counts and answers true, so it never asks for a stop, and a failure cannot
        // be mistaken for a cancelled write.
        EXPECT_EQ(writePinkNoiseFile(path.c_str(), 50, [&](auto, auto) { return ++progressCalls, true; }), writeFailed);
    }
    EXPECT_EQ(progressCalls, 0);
    EXPECT_TRUE(readBytes(path) == previous);
    // The previous file is the only name left, so the failed attempt leaves no temporary behind.
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"noise.wav"});
}
#else
// Keeps the same test name, so that Windows reports it as skipped instead of lacking it.
TEST_F(LongFileTest, DiskTooSmallFailsBeforeAnySampleAndKeepsThePreviousFile)
{
    GTEST_SKIP() << "skipped: Windows has no file size limit to stand in for a small disk";
}
#endif

} // namespace
