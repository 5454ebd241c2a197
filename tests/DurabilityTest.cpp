#include "render/PinkNoiseFile.h"
#include "wave/FileIo.h"
#include "wave/SafeOutput.h"
#include "wave/WaveHeader.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace velorin;

// The link of this test replaces the engine's flushes, renames, links and
// reservations by these (-Wl,--wrap), which note each call in order and
// then make it, or fail it when told to.
namespace {

std::vector<std::string> calls;
bool failFileFlush = false;
bool pretendReservation = false;
long long reservedLength = -1;

bool isFolderFd(int fd)
{
    struct stat status {};
    return fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace

extern "C" {
int __real_fsync(int fd);
int __real_renameat(int, const char*, int, const char*);
int __real_linkat(int, const char*, int, const char*, int);
int __real_fallocate64(int, int, off_t, off_t);

int __wrap_fsync(int fd)
{
    const bool folder = isFolderFd(fd);
    calls.push_back(folder ? "flush folder" : "flush file");
    if (!folder && failFileFlush) {
        errno = EIO;
        return -1;
    }
    return __real_fsync(fd);
}

int __wrap_renameat(int fromFolder, const char* from, int toFolder, const char* to)
{
    calls.push_back("rename");
    return __real_renameat(fromFolder, from, toFolder, to);
}

int __wrap_linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags)
{
    calls.push_back("link");
    return __real_linkat(fromFolder, from, toFolder, to, flags);
}

int __wrap_fallocate64(int fd, int mode, off_t offset, off_t length)
{
    reservedLength = length;
    return pretendReservation ? 0 : __real_fallocate64(fd, mode, offset, length);
}
}

namespace {

class DurabilityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        calls.clear();
        failFileFlush = false;
        pretendReservation = false;
        reservedLength = -1;
        std::ofstream(target) << "previous";
    }
    void TearDown() override
    {
        failFileFlush = false;
        pretendReservation = false;
    }

    // Writes the one-block classic file, noting the last share told among
    // the calls; `goOnAtTheEnd` answers it.
    int writeNoting(bool goOnAtTheEnd)
    {
        const auto progress = [goOnAtTheEnd](std::uint64_t done, std::uint64_t total) {
            if (done < total)
                return true;
            calls.push_back("told 100 %");
            return goOnAtTheEnd;
        };
        return writePinkNoiseFile(target.c_str(), 0, progress);
    }

    // The calls but the link of an unnamed temporary, which only some file
    // systems take.
    static std::vector<std::string> flushesAndRenames()
    {
        std::vector<std::string> order = calls;
        std::erase(order, "link");
        return order;
    }

    TempDir dir;
    const std::string target = dir.file("noise.wav");
};

// The bytes reach the disk before 100 % is told and before the rename
// makes them the file, and the folder follows the rename onto the disk.
TEST_F(DurabilityTest, FlushThenTellThenRenameThenFlushTheFolder)
{
    ASSERT_EQ(writeNoting(true), writeSucceeded);
    EXPECT_EQ(flushesAndRenames(),
              (std::vector<std::string>{"flush file", "told 100 %", "rename", "flush folder"}));
    EXPECT_EQ(std::filesystem::file_size(target), pinkNoiseFileLength(0));
}

TEST_F(DurabilityTest, ANamedTemporaryTakesTheSameSteps)
{
    SafeOutput output(target, SafeOutput::Temporary::named);
    ASSERT_TRUE(output.isOpen());
    ASSERT_EQ(writeFully(output.fd(), "new file", 8), 8);
    ASSERT_TRUE(output.commit());
    EXPECT_EQ(calls, (std::vector<std::string>{"flush file", "rename", "flush folder"}));
}

// A stop asked at 100 % comes once the bytes are on the disk, and the
// previous file still stays.
TEST_F(DurabilityTest, AStopAtTheLastShareKeepsThePreviousFile)
{
    EXPECT_EQ(writeNoting(false), writeCancelled);
    EXPECT_EQ(flushesAndRenames(), (std::vector<std::string>{"flush file", "told 100 %"}));
    EXPECT_EQ(readBytes(target), std::vector<unsigned char>({'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"noise.wav"});
}

TEST_F(DurabilityTest, AFailedFlushIsAFailedWriteAndNothingIsShownWhole)
{
    failFileFlush = true;
    EXPECT_EQ(writeNoting(true), writeFailed);
    EXPECT_EQ(lastWriteError(), EIO);
    EXPECT_EQ(flushesAndRenames(), std::vector<std::string>{"flush file"}) << "neither 100 % nor a rename";
    EXPECT_EQ(readBytes(target), std::vector<unsigned char>({'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"noise.wav"});
}

// The longest file, 1000 minutes, is planned whole before its first
// sample: its header and the space reserved, without 5 GB of writes.
TEST_F(DurabilityTest, TheThousandMinuteFileIsPlannedWhole)
{
    pretendReservation = true;
    std::uint64_t toldTotal = 0;
    const auto stopAtOnce = [&](std::uint64_t, std::uint64_t total) {
        toldTotal = total;
        return false;
    };
    EXPECT_EQ(writePinkNoiseFile(target.c_str(), 5000, stopAtOnce), writeCancelled);
    EXPECT_EQ(reservedLength, 5243928656);
    EXPECT_EQ(toldTotal, 5243928656u);
    EXPECT_EQ(WaveHeader.isRf64, 1);
    EXPECT_EQ(WaveHeader.ds64.sampleCount, std::uint64_t{5001} * 524288);
    EXPECT_EQ(WaveHeader.ds64.dataSize, std::uint64_t{5001} * 1048576);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"noise.wav"});
}

} // namespace
