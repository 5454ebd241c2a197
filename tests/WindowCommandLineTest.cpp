#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>

namespace {

struct WindowRun {
    int status;
    std::string out;
};

// The window program started with no display to connect to and no
// platform chosen, as on a server or in a plain terminal session.
WindowRun runWithoutDisplay(const std::string& argument)
{
    TempDir dir;
    const std::string out = dir.file("stdout");
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + quoted(VELORIN_WINDOW) + " " +
                                argument + " >" + quoted(out) + " 2>/dev/null";
    const int raw = std::system(command.c_str());
    const auto bytes = readBytes(out);
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, std::string(bytes.begin(), bytes.end())};
}

TEST(WindowCommandLineTest, HelpAndVersionNeedNoDisplay)
{
    const WindowRun help = runWithoutDisplay("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: ")) << help.out;
    EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;

    const WindowRun version = runWithoutDisplay("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "velorin 1.0.0\n");
}

} // namespace
