#include "noise/PinkNoise.h"
#include "wave/FileIo.h"
#include "wave/WaveHeader.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>

namespace {

class LongFileTest : public ::testing::Test {
protected:
    void SetUp() override { WaveHeader = WaveHeaderRecord{}; }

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

const char* const pcmFormatChunk = "66 6D 74 20 10 00 00 00 01 00 01 00 44 AC 00 00 88 58 01 00 02 00 10 00 ";

TEST_F(LongFileTest, LongestClassicHeaderIsUnchanged)
{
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
    for (const Case c : {Case{4095,
                              "48 00 00 00 01 00 00 00 00 00 00 00 01 00 00 00 00 00 00 80 00 00 00 00 ",
                              4294967376u},
                         Case{5000,
                              "48 00 90 38 01 00 00 00 00 00 90 38 01 00 00 00 00 00 48 9C 00 00 00 00 ",
                              5243928656u}}) {
        SCOPED_TRACE(c.repeatCount);
        EXPECT_EQ(headerFor(c.repeatCount),
                  hexBytes(std::string("52 46 36 34 FF FF FF FF 57 41 56 45 64 73 36 34 1C 00 00 00 ") + c.ds64 +
                           "00 00 00 00 " + pcmFormatChunk + "64 61 74 61 FF FF FF FF"));
        EXPECT_EQ(length, 80);
        EXPECT_EQ(pinkNoiseFileLength(c.repeatCount), c.fileLength);
    }
}

TEST_F(LongFileTest, ClassicCountAfterAnRf64OneWritesAClassicHeader)
{
    headerFor(5000);
    EXPECT_EQ(headerFor(5).size(), 44u);
    EXPECT_EQ(WaveHeader.chunkSize, 6 * 1048576 + 36);
}

// The process may not grow a file past a few megabytes, so reserving a
// ten-minute file fails as on a disk that is too small.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit saved_{};
    void (*previousHandler_)(int);
};

TEST_F(LongFileTest, DiskTooSmallFailsBeforeAnySampleIsWritten)
{
    const std::string path = dir.file("noise.wav");
    int progressCalls = 0;
    {
        FileSizeLimit limit(4u << 20);
        EXPECT_EQ(writePinkNoiseFile(path.c_str(), 50, [&](auto, auto) { return ++progressCalls, true; }), writeFailed);
    }
    EXPECT_EQ(progressCalls, 0);
    EXPECT_EQ(std::filesystem::file_size(path), 44u);
}

} // namespace
