#pragma once

#include "noise/NoiseGenerator.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The tool's subcommands and what they share. Each command returns the
// process's exit status.

// exitDataCutShort: inspect or analyze read every file, but a data chunk
// runs past the end of its file.
enum ExitStatus : int { exitSuccess = 0, exitFileFailed = 1, exitBadUsage = 2, exitDataCutShort = 3 };

// Of two files' statuses, the one to end with: a file that could not be
// read outweighs one cut short.
inline int worseStatus(int a, int b)
{
    const auto rank = [](int status) { return status == exitFileFailed ? 2 : status == exitDataCutShort ? 1 : 0; };
    return rank(a) >= rank(b) ? a : b;
}

// What a report says of a file whose data chunk runs past its end.
inline std::string cutShortText(std::uint64_t missingBytes)
{
    return "cut short: the file ends " + std::to_string(missingBytes) +
           " bytes before its data chunk does; measured as far as it goes";
}

inline constexpr const char* programName = "velorin-cli";

// Writes `name` with the extension ".wav" holding the noise of the settings.
int generate(const std::string& name, const velorin::NoiseSettings& settings);
// Prints what generate would write, and writes nothing.
int describe(const velorin::NoiseSettings& settings);
// The settings' first period, or none after reporting why it cannot be
// written, with the exit status that says so. A crest factor that could
// not be lowered and samples clipped as allowed are reported as warnings.
struct PeriodOrStatus {
    std::optional<velorin::PeriodResult> result;
    int status;
};
PeriodOrStatus periodOrReport(const velorin::NoiseSettings& settings,
                              velorin::PeriodBytes bytes = velorin::PeriodBytes::encoded);
// Prints the header report and the duration of each file.
int inspect(const std::vector<std::string>& paths, bool withLoudness = false);

// "velorin-cli: <what>: <the system's text for errorNumber>" on standard error.
void reportSystemError(const std::string& what, int errorNumber);
void reportError(const std::string& message);

// A file a command writes besides its report: where, and what writes it,
// returning what went wrong or an empty text.
struct OutputFile {
    const std::string& path;
    std::function<std::string()> save;
};
// Writes, in order, each file whose path was given; false after reporting
// the first that failed.
bool writeOutputFiles(const std::vector<OutputFile>& files);

bool standardErrorIsTerminal();
bool standardOutputIsTerminal();

// Whether `name` is there and is neither a regular file nor a folder: a
// FIFO, a pipe (/dev/fd/N), a device, a socket.
bool isPipeOrDevice(const std::string& name);
// Reports and returns true when `path` is a pipe or device: the readers
// read the header from the start again, which a stream cannot give, and a
// FIFO would hold the open until a writer came.
bool refusedAsInput(const std::string& path);

// `text` as a JSON string, quoted, with its quotes, backslashes and control
// characters escaped.
std::string jsonString(const std::string& text);

// Why the output `path` of `option` cannot be written beside a report on
// standard output, or "" when it can: it is standard output too, where the
// two would be mixed or the file would be renamed over the report.
std::string besideTheReportProblem(const std::string& option, const std::string& path);

// "H:MM:SS.mmm" of `frames` at `rate` frames a second, rounded to the
// nearest millisecond; rate must not be 0.
std::string clockText(std::uint64_t frames, std::uint64_t rate);

// Qt 6.4 tears its PulseAudio engine down at exit while the engine's thread
// may still be dispatching a message from the server, which aborts inside
// libpulse. The commands that used a sound device have closed everything of
// their own by the end, so they leave without the libraries' exit handlers.
// They, too, fail when standard output did not take their text.
[[noreturn]] void leaveWithoutTeardown(int status);

// `status`, or exit 1 after saying so when text never reached standard
// output (a full disk, /dev/full, a closed pipe), as any other write's
// failure.
int withStandardOutputChecked(int status);
