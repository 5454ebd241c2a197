#include "Commands.h"

#include "wave/SafeOutput.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

bool isTerminal(std::FILE* stream)
{
#ifdef _WIN32
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

// Why standard output failed. A failure seen earlier, by a flush along the
// way, has lost its errno since; the stream is broken anyway, so one more
// byte is tried to learn the reason again.
int standardOutputError()
{
    errno = 0;
    if (std::fflush(stdout) != 0 && errno != 0)
        return errno;
    std::clearerr(stdout);
    errno = 0;
    if ((std::fputc('\n', stdout) == EOF || std::fflush(stdout) != 0) && errno != 0)
        return errno;
    return EIO;
}

} // namespace

bool standardErrorIsTerminal() { return isTerminal(stderr); }

bool standardOutputIsTerminal() { return isTerminal(stdout); }

bool isPipeOrDevice(const std::string& name)
{
    std::error_code ignored;
    const std::filesystem::file_status status = std::filesystem::status(name, ignored);
    return std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
           !std::filesystem::is_directory(status);
}

bool refusedAsInput(const std::string& path)
{
    if (!isPipeOrDevice(path))
        return false;
    reportError(path + ": cannot read a pipe or device: give a file");
    return true;
}

std::string jsonString(const std::string& text)
{
    std::string json = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            json += escaped;
        } else {
            json += c;
        }
    }
    return json + '"';
}

std::string besideTheReportProblem(const std::string& option, const std::string& path)
{
    if (path.empty() || !velorin::reachesStandardOutput(path))
        return {};
    return option + " " + path + ": that is standard output, where the report goes; give a file name";
}

std::string clockText(std::uint64_t frames, std::uint64_t rate)
{
    // Whole seconds first, so that no count of frames overflows.
    const std::uint64_t ms = frames / rate * 1000 + (frames % rate * 1000 + rate / 2) / rate;
    char text[48];
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu.%03llu", static_cast<unsigned long long>(ms / 3600000),
                  static_cast<unsigned long long>(ms / 60000 % 60), static_cast<unsigned long long>(ms / 1000 % 60),
                  static_cast<unsigned long long>(ms % 1000));
    return text;
}

// Text that never reached its reader (a full disk, /dev/full, a closed
// pipe) is a failure like any other write's.
int withStandardOutputChecked(int status)
{
    std::cout.flush();
    if (std::cout.good() && std::fflush(stdout) == 0 && !std::ferror(stdout))
        return status;
    reportSystemError("cannot write standard output", standardOutputError());
    return status == exitSuccess ? exitFileFailed : status;
}

void leaveWithoutTeardown(int status)
{
    const int checked = withStandardOutputChecked(status);
    std::fflush(nullptr);
    std::_Exit(checked);
}

bool writeOutputFiles(const std::vector<OutputFile>& files)
{
    for (const OutputFile& file : files) {
        if (file.path.empty())
            continue;
        if (const std::string problem = file.save(); !problem.empty()) {
            reportError(problem);
            return false;
        }
    }
    return true;
}
