/*
 * Checks how SafeOutput replaces a file: data goes to the descriptor from fd(), commit() makes it
 * appear under the target's name, and destruction without a commit leaves the folder as it was.
 * The TEST_P cases run for both kinds of temporary in a fresh folder and compare its names as well
 * as the contents. The plain tests cover other targets: a folder is refused, while a FIFO, a
 * device and the standard streams are written directly.
 */
#include "wave/FileIo.h"
#include "wave/SafeOutput.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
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

// True only when the whole text was taken: a short or negative count differs from the size, which
// is made signed for the comparison.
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
    // Built from dir, so it must stay declared after it: members are initialised in declaration
    // order.
    const std::string target = dir.file("noise.wav");
};

TEST_P(SafeOutputTest, ThePreviousFileStaysUntilTheCommit)
{
    // The stream is a temporary that closes at the end of the statement, so the contents are in
    // the file before SafeOutput opens.
    std::ofstream(target) << "previous";
    SafeOutput output(target, GetParam());
    ASSERT_TRUE(output.isOpen()) << std::strerror(output.openError());
    EXPECT_TRUE(output.isSeekable());
    ASSERT_TRUE(writeText(output, "new file"));
    EXPECT_EQ(textOf(target), "previous");
    for (const std::string& name : temporaries()) {
        EXPECT_TRUE(name.starts_with(".noise.wav.")) << name;
    }
    // Only the named kind is sure to show in the folder. The other may have no name or fall back
    // to one, so its count is left open.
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
        // The inner scope destroys the output uncommitted before the folder is listed. Here there
        // is no previous file, so not even an empty target may appear; the second round has one to
        // keep.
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
    // Mode 0640 differs from the 0644 that a file created with 0666 gets under the usual umask
    // 022, so a mode that was not carried over shows.
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink(real, target);
    SafeOutput output(target, GetParam());
    ASSERT_TRUE(writeText(output, "new file"));
    ASSERT_TRUE(output.commit());
    EXPECT_TRUE(fs::is_symlink(target));
    EXPECT_EQ(textOf(real), "new file");
    EXPECT_EQ(fs::status(real).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // temporaries() would count real.wav here, so the whole sorted list is compared; it also shows
    // that no temporary is left.
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"noise.wav", "real.wav"}));
}

// A dangling link is written through, as an open for writing does: the
// file it names is created and the link stays.
TEST_P(SafeOutputTest, ADanglingLinkGetsItsFile)
{
    fs::create_directory(dir.path() / "sub");
    // The relative link text counts from the link's own folder, not from the working directory, so
    // the file has to appear in sub.
    fs::create_symlink("sub/made.wav", target);
    SafeOutput output(target, GetParam());
    ASSERT_TRUE(output.isOpen()) << std::strerror(output.openError());
    ASSERT_TRUE(writeText(output, "new file"));
    ASSERT_TRUE(output.commit());
    EXPECT_TRUE(fs::is_symlink(target));
    EXPECT_EQ(textOf(dir.file("sub/made.wav")), "new file");
    EXPECT_EQ(namesIn(dir.path() / "sub"), std::vector<std::string>{"made.wav"});

    // A link to itself never resolves, so the open has to fail with ELOOP and not take the link
    // for a dangling one.
    fs::create_symlink("loop.wav", dir.file("loop.wav"));
    const SafeOutput looped(dir.file("loop.wav"), GetParam());
    EXPECT_FALSE(looped.isOpen());
    EXPECT_EQ(looped.openError(), ELOOP);
}

// The replacement is a new file: a second hard link keeps the previous
// contents, as with any atomic replacement.
TEST_P(SafeOutputTest, AHardLinkKeepsThePreviousContents)
{
    std::ofstream(target) << "previous";
    fs::create_hard_link(target, dir.file("other.wav"));
    SafeOutput output(target, GetParam());
    ASSERT_TRUE(writeText(output, "new file"));
    ASSERT_TRUE(output.commit());
    EXPECT_EQ(textOf(target), "new file");
    EXPECT_EQ(textOf(dir.file("other.wav")), "previous");
}

// Names up to the longest a folder takes, and paths up to the longest the
// system takes, work, though the temporary's would be longer.
TEST_P(SafeOutputTest, TheLongestNamesAndPathsWork)
{
    // pathconf gives -1 on an error or where there is no limit, and the assertion stops the test
    // before lengths are derived from that. With the common limit of 255 the loop takes 247, 248,
    // 254 and 255.
    const long longestName = pathconf(dir.path().c_str(), _PC_NAME_MAX);
    ASSERT_GT(longestName, 8);
    for (const long length : {longestName - 8, longestName - 7, longestName - 1, longestName}) {
        SCOPED_TRACE(length);
        // A two-byte character where the cut of the temporary's name falls.
        std::string name = std::string(static_cast<std::size_t>(length - 10), 'n') + "\xc3\xa9xxxx.wav";
        // For a length of 255 the parts are 245 letters, 2 bytes of the character and 8 of
        // "xxxx.wav". The x after \xa9 is no hex digit, so the escape ends there; a letter from a
        // to f would be drawn into it.
        ASSERT_EQ(static_cast<long>(name.size()), length);
        const std::string path = dir.file(name);
        std::ofstream(path) << "previous";
        SafeOutput output(path, GetParam());
        ASSERT_TRUE(output.isOpen()) << std::strerror(output.openError());
        ASSERT_TRUE(writeText(output, "new file"));
        EXPECT_TRUE(output.commit()) << std::strerror(errno);
        EXPECT_EQ(textOf(path), "new file");
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{name});
        fs::remove(path);
    }

    // Paths from 8 bytes below the system's limit up to it (PATH_MAX counts
    // the closing zero), through folders of up to 200 bytes a name.
    const std::string name = "noise.wav";
    for (const std::size_t length : {PATH_MAX - 9, PATH_MAX - 5, PATH_MAX - 1}) {
        SCOPED_TRACE(length);
        std::string folder = dir.path().string();
        // left counts the bytes still to fill, each part costing its name plus a slash. Up to 201
        // bytes, one part takes them all. At 202 a 200-byte name would leave 1 byte, room for a
        // slash but no name, so 199 is taken and 2 bytes remain for "/d".
        for (std::size_t left = length - name.size() - 1 - folder.size(); left > 0;) {
            const std::size_t part = left <= 201 ? left - 1 : left == 202 ? 199 : 200;
            folder += '/';
            folder.append(part, 'd');
            fs::create_directory(folder);
            left -= part + 1;
        }
        const std::string path = folder + "/" + name;
        ASSERT_EQ(path.size(), length);
        SafeOutput output(path, GetParam());
        ASSERT_TRUE(output.isOpen()) << std::strerror(output.openError());
        ASSERT_TRUE(writeText(output, "new file"));
        EXPECT_TRUE(output.commit()) << std::strerror(errno);
        EXPECT_EQ(textOf(path), "new file");
        EXPECT_EQ(namesIn(folder), std::vector<std::string>{name});
        // The first component below dir is the outermost of the nested folders, so removing it
        // clears the whole chain before the next length.
        fs::remove_all(dir.path() / fs::path(path).lexically_relative(dir.path()).begin()->string());
    }
}

// Root replacing another user's file gives the new one that user and
// group, so that its owner can still read it.
TEST_P(SafeOutputTest, AReplacedFileKeepsItsOwner)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "skipped: only root can give a file to another user";
    constexpr uid_t nobody = 65534;
    std::ofstream(target) << "previous";
    ASSERT_EQ(chown(target.c_str(), nobody, nobody), 0);
    fs::permissions(target, fs::perms(0640));
    SafeOutput output(target, GetParam());
    ASSERT_TRUE(writeText(output, "new file"));
    ASSERT_TRUE(output.commit());
    struct stat status {};
    ASSERT_EQ(stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, nobody);
    EXPECT_EQ(status.st_gid, nobody);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}

// Runs each TEST_P above once per kind. The lambda's results become part of the test names, so
// they must be distinct and without spaces or punctuation.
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
    // Opening a FIFO for writing alone waits for a reader, so the reader needs a thread of its
    // own, started first. It reads until end of file, which comes when the writer's descriptor
    // closes at the end of the scope below; joining inside that scope would wait for ever.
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

// Every name the system gives a standard stream is that stream, also at the
// end of a link of the user's; a device of its own, such as /dev/null, is
// none.
TEST(SafeOutputDirectTest, TheSystemsNamesOfTheStandardStreamsAreThoseStreams)
{
    TempDir dir;
    const std::string link = dir.file("out.csv");
    fs::create_symlink("/dev/stdout", link);
    const struct {
        std::string name;
        StandardStream stream;
    } cases[] = {
        {"-", StandardStream::output},
        {"/dev/stdout", StandardStream::output},
        {"/dev/fd/1", StandardStream::output},
        {"/dev//./fd/1", StandardStream::output},
        {"/proc/self/fd/1", StandardStream::output},
        {"/proc/" + std::to_string(getpid()) + "/fd/1", StandardStream::output},
        {link, StandardStream::output},
        {"/dev/stderr", StandardStream::error},
        {"/proc/self/fd/2", StandardStream::error},
        {"/dev/null", StandardStream::none},
        {"/dev/fd/3", StandardStream::none},
        {dir.file("stdout"), StandardStream::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(standardStreamOf(c.name), c.stream);
        if (c.stream == StandardStream::none)
            continue;
        SafeOutput output(c.name);
        // Equality with the process's own number shows that the stream itself is used: a new open
        // of the same name would give another descriptor, since this one is taken.
        EXPECT_EQ(output.fd(), c.stream == StandardStream::output ? STDOUT_FILENO : STDERR_FILENO);
        EXPECT_FALSE(output.isSeekable());
        EXPECT_EQ(checkOutput(c.name).refusal, OutputRefusal::none);
    }
}

} // namespace
