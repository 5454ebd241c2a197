/*
 * Checks the rules for output names from tables of names and expected texts: changeFileExt
 * replaces or adds an extension, and fileNameProblem explains why a name cannot be a file. Which
 * characters separate folders depends on the platform, so the last test has one form for Windows
 * and one for the others.
 */
#include "wave/FileNames.h"

#include <gtest/gtest.h>

using namespace velorin;

namespace {

TEST(FileNamesTest, WavExtensionIsForced)
{
    struct Case {
        const char* name;
        const char* result;
    };
    // Only the part from the last dot goes, and only if no separator follows that dot, so
    // "sounds.old/noise" keeps its folder whole. A leading dot counts as well, which leaves
    // nothing of ".hidden" but the new extension.
    for (const Case c : {Case{"noise", "noise.wav"}, Case{"noise.mp3", "noise.wav"}, Case{"noise.WAV", "noise.wav"},
                         Case{"noise.", "noise.wav"}, Case{"noise.tar.gz", "noise.tar.wav"},
                         Case{"sounds.old/noise", "sounds.old/noise.wav"}, Case{"/a.b/c.d/noise.x", "/a.b/c.d/noise.wav"},
                         Case{".hidden", ".wav"}, Case{"", ".wav"}})
        EXPECT_EQ(changeFileExt(c.name, ".wav"), c.result) << c.name;
}

TEST(FileNamesTest, NamesThatCannotBeAFileAreExplained)
{
    struct Case {
        const char* name;
        bool isFolder;
        const char* problem;
    };
    // An empty text means the name is usable. Whether it is a folder is told by the caller, so
    // "sounds" can be tested without making one.
    for (const Case c : {Case{"noise.wav", false, ""}, Case{".hidden", false, ""}, Case{"a/b.wav", false, ""},
                         Case{"", false, "the file name is empty"},
                         Case{".", false, "\".\" names a folder, not a file"},
                         Case{"..", false, "\"..\" names a folder, not a file"},
                         Case{"sounds/..", false, "\"sounds/..\" names a folder, not a file"},
                         Case{"sounds/", false, "\"sounds/\" ends in \"/\"; put the file's name after it"},
                         Case{"/", false, "\"/\" ends in \"/\"; put the file's name after it"},
                         Case{"sounds", true, "\"sounds\" is a folder; give the name of a file in it"}})
        EXPECT_EQ(fileNameProblem(c.name, c.isFolder), c.problem) << c.name;
}

#ifdef _WIN32
TEST(FileNamesTest, WindowsSeparatorsEndTheSearchForADot)
{
    // The backslash and the drive colon are separators here, so the dots before them belong to the
    // folder part and the extension is appended.
    EXPECT_EQ(changeFileExt("sounds.old\\noise", ".wav"), "sounds.old\\noise.wav");
    EXPECT_EQ(changeFileExt("C:noise", ".wav"), "C:noise.wav");
    EXPECT_EQ(changeFileExt("a.b:c", ".wav"), "a.b:c.wav");
}
#else
TEST(FileNamesTest, BackslashAndColonArePartOfANameHere)
{
    // With "/" as the only separator, the last dot lies inside the one name, and everything after
    // it is replaced, backslash or colon included.
    EXPECT_EQ(changeFileExt("sounds.old\\noise", ".wav"), "sounds.wav");
    EXPECT_EQ(changeFileExt("a.b:c", ".wav"), "a.wav");
}
#endif

} // namespace
