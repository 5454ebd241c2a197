#include "render/PinkNoiseFile.h"
#include "wave/FileIo.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace velorin;

namespace {

TEST(WriteErrorTest, ReasonOfTheFirstFailedFileCall)
{
    TempDir dir;
    struct Case {
        std::string path;
        int repeatCount;
        int result;
        int error;
    };
    for (const Case& c : {Case{"/dev/full", 0, writeFailed, ENOSPC},
                          Case{dir.file("missing/noise.wav"), 0, writeFailed, ENOENT},
                          Case{dir.file("long.wav"), maxRepeatCount + 1, writeFailed, EFBIG},
                          Case{dir.file("short.wav"), 0, writeSucceeded, 0}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(writePinkNoiseFile(c.path.c_str(), c.repeatCount), c.result);
        EXPECT_EQ(lastWriteError(), c.error);
    }
}

// Progress is told only of bytes that went out, and nothing after the first
// failed write: a full device fails at the header, a FIFO whose reader
// leaves after 2 MiB fails soon after them.
TEST(WriteErrorTest, ProgressStopsAtTheFirstFailure)
{
    TempDir dir;
    const std::string fifo = dir.file("listener.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto previousHandler = std::signal(SIGPIPE, SIG_IGN);
    constexpr std::uint64_t readerTakes = 2u << 20;
    std::thread reader([&] {
        const int fd = open(fifo.c_str(), O_RDONLY);
        std::vector<unsigned char> buffer(readerTakes);
        readFully(fd, buffer.data(), buffer.size());
        close(fd);
    });
    struct Case {
        std::string path;
        int error;
        std::uint64_t mostTold;
    };
    // A pipe holds at most 1 MiB beyond what its reader took.
    for (const Case& c : {Case{"/dev/full", ENOSPC, 0}, Case{fifo, EPIPE, readerTakes + (1u << 20)}}) {
        SCOPED_TRACE(c.path);
        std::uint64_t told = 0;
        const auto progress = [&](std::uint64_t done, std::uint64_t) {
            told = std::max(told, done);
            return true;
        };
        EXPECT_EQ(writePinkNoiseFile(c.path.c_str(), 10, progress), writeFailed);
        EXPECT_EQ(lastWriteError(), c.error);
        EXPECT_LE(told, c.mostTold);
    }
    reader.join();
    std::signal(SIGPIPE, previousHandler);
}

} // namespace
