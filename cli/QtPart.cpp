/*
 * Finds the companion Qt program beside the running binary or at its installed place and replaces
 * this process with it.
 */
#include "QtPart.h"

#include "Commands.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace {

// Beside the tool in the build folder; in its own folder once installed.
std::filesystem::path qtPartPath()
{
    // With an error code these calls do not throw. Reading the link gives the real binary's folder
    // even when the tool was started through a symlink.
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::filesystem::path folder = self.parent_path();
    const std::filesystem::path beside = folder / "velorin-cli-qt";
    if (std::filesystem::exists(beside, error))
        return beside;
    return (folder / VELORIN_QT_PART).lexically_normal();
}

} // namespace

int runQtPart(char** argv)
{
    const std::filesystem::path path = qtPartPath();
    execv(path.c_str(), argv);
    reportSystemError("cannot start " + path.string(), errno);
    return exitFileFailed;
}
