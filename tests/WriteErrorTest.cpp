#include "noise/PinkNoise.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>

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

} // namespace
