#include "wave/FileIo.h"
#include "wave/SafeOutput.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace velorin;

namespace {

namespace fs = std::filesystem;

bool writeText(const SafeOutput& output, const std::string& text)
{
    return writeFully(output.fd(), text.data(), text.size()) == static_cast<long long>(text.size());
}

std::string textOf(const std::string& path)
{
    const auto bytes = readBytes(path);
    return {bytes.begin(), bytes.end()};
}

class SafeOutputTest : public ::testing::TestWithParam<SafeOutput::Temporary> {
protected:
    // The names in the folder besides the target, each of which must be a
    // hidden temporary of the target's.
    std::vector<std::string> temporaries()
    {
        std::vector<std::string> others;
        for (const std::string& name : namesIn(dir.path()))
            if (name != "noise.wav")
                others.push_back(name);
        return others;
    }

    TempDir dir;
    const std::string target = dir.file("noise.wav");
};

TEST_P(SafeOutputTest, ThePreviousFileStaysUntilTheCommit)
{
    std::ofstream(target) << "previous";
    SafeOutput output(target, GetParam());
    ASSERT_TRUE(output.isOpen()) << std::strerror(output.openError());
    EXPECT_TRUE(output.isSeekable());
    ASSERT_TRUE(writeText(output, "new file"));
    EXPECT_EQ(textOf(target), "previous");
    for (const std::string& name : temporaries()) {
        EXPECT_TRUE(name.starts_with(".noise.wav.")) << name;
    }
    if (GetParam() == SafeOutput::Temporary::named) {
        EXPECT_EQ(temporaries().size(), 1u);
    }

    ASSERT_TRUE(output.commit());
    EXPECT_EQ(textOf(target), "new file");
    EXPECT_TRUE(temporaries().empty());
}

TEST_P(SafeOutputTest, AnUncommittedOutputLeavesNothing)
{
    {
        SafeOutput fresh(target, GetParam());
        ASSERT_TRUE(writeText(fresh, "half a file"));
    }
    EXPECT_TRUE(namesIn(dir.path()).empty());

    std::ofstream(target) << "previous";
    {
        SafeOutput replacing(target, GetParam());
        ASSERT_TRUE(writeText(replacing, "half a file"));
    }
    EXPECT_EQ(textOf(target), "previous");
    EXPECT_TRUE(temporaries().empty());
}

TEST_P(SafeOutputTest, AReplacedFileKeepsItsPermissionsAndALinkStaysALink)
{
    const std::string real = dir.file("real.wav");
    std::ofstream(real) << "previous";
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink(real, target);
    SafeOutput output(target, GetParam());
    ASSERT_TRUE(writeText(output, "new file"));
    ASSERT_TRUE(output.commit());
    EXPECT_TRUE(fs::is_symlink(target));
    EXPECT_EQ(textOf(real), "new file");
    EXPECT_EQ(fs::status(real).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"noise.wav", "real.wav"}));
}

INSTANTIATE_TEST_SUITE_P(Temporaries, SafeOutputTest,
                         ::testing::Values(SafeOutput::Temporary::unnamedWherePossible, SafeOutput::Temporary::named),
                         [](const auto& info) {
                             return info.param == SafeOutput::Temporary::named ? "Named" : "UnnamedWherePossible";
                         });

TEST(SafeOutputDirectTest, AFolderIsRefused)
{
    TempDir dir;
    const SafeOutput output(dir.path().string());
    EXPECT_FALSE(output.isOpen());
    EXPECT_EQ(output.openError(), EISDIR);
    EXPECT_TRUE(namesIn(dir.path()).empty());
}

TEST(SafeOutputDirectTest, FifoIsWrittenInPlaceAndStaysAFifo)
{
    TempDir dir;
    const std::string fifo = dir.file("listener.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string heard;
    std::thread reader([&] { heard = textOf(fifo); });
    {
        SafeOutput output(fifo);
        ASSERT_TRUE(output.isOpen());
        EXPECT_FALSE(output.isSeekable());
        EXPECT_EQ(fcntl(output.fd(), F_GETFL) & O_ACCMODE, O_WRONLY) << "a writer that also reads never sees EPIPE";
        EXPECT_TRUE(writeText(output, "in order"));
        EXPECT_TRUE(output.commit());
    }
    reader.join();
    EXPECT_EQ(heard, "in order");
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"listener.wav"});
}

TEST(SafeOutputDirectTest, DevicesAndStandardOutputAreNotPositioned)
{
    SafeOutput device("/dev/null");
    ASSERT_TRUE(device.isOpen());
    EXPECT_FALSE(device.isSeekable());
    EXPECT_TRUE(writeText(device, "nothing"));
    EXPECT_TRUE(device.commit());

    SafeOutput standardOutput(standardOutputName);
    EXPECT_EQ(standardOutput.fd(), STDOUT_FILENO);
    EXPECT_FALSE(standardOutput.isSeekable());
    EXPECT_TRUE(standardOutput.commit());
    EXPECT_NE(fcntl(STDOUT_FILENO, F_GETFD), -1) << "standard output stays open";
}

} // namespace
