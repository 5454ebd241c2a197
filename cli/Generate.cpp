/*
 * Generates the noise and writes it to a file, a pipe or a standard stream, with an exit status
 * that tells how it went. generate settles the name, the terminal and the right to write before
 * any sample is made, then makes the period and writes the file from it. periodOrReport, which
 * describe uses as well, turns a failed period into a message and a status. A signal stops the
 * work through the progress callback or a Cancelled exception, and both end in the same report.
 */
#include "Commands.h"
#include "NoiseOptions.h"
#include "Signals.h"

#include "noise/NoiseGenerator.h"
#include "render/NoiseFileWriter.h"
#include "wave/FileNames.h"
#include "wave/SafeOutput.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <utility>

using namespace velorin;

namespace {

// Redraws the percentage on one terminal line whenever it changes.
class PercentShown {
public:
    explicit PercentShown(const std::string& path) : path_(path) {}
    ~PercentShown()
    {
        if (shown_ >= 0)
            std::fputc('\n', stderr);
    }
    PercentShown(const PercentShown&) = delete;
    PercentShown& operator=(const PercentShown&) = delete;

    bool update(std::uint64_t done, std::uint64_t total)
    {
        // Rounded down, so 999 of 1000 shows 99 and only a complete write shows 100; a total of 0
        // counts as complete instead of being divided by.
        const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
        if (percent != shown_) {
            shown_ = percent;
            // The carriage return goes back over the line, and the fixed width of the number
            // covers the one before it.
            std::fprintf(stderr, "\rWriting %s: %3d%%", path_.c_str(), percent);
            std::fflush(stderr);
        }
        return true;
    }

private:
    std::string path_;
    int shown_ = -1;
};

bool isFolder(const std::string& name)
{
    std::error_code ignored;
    // With the error_code overload a name that cannot be looked up counts as no folder, where the
    // other overload would throw.
    return std::filesystem::is_directory(name, ignored);
}

// The name as given and the one the extension rule makes must both name a
// file; a standard stream needs neither.
std::string outputNameProblem(const std::string& name, const std::string& path)
{
    if (standardStreamOf(name) != StandardStream::none)
        return {};
    // For "noise" the file written is "noise.wav", so a folder of either name has to be looked
    // for. A problem with the name as given is told first.
    std::string problem = fileNameProblem(name, isFolder(name));
    return problem.empty() ? fileNameProblem(path, isFolder(path)) : problem;
}

// Why a file cannot be written, said in the user's terms.
std::string refusalText(const std::string& path, const OutputCheck& check)
{
    switch (check.refusal) {
    case OutputRefusal::folderNotWritable:
        return "cannot write " + path + ": the folder " + check.folder + " needs write permission" +
               (check.replaces ? ", since the file is replaced by a new one" : "");
    case OutputRefusal::stickyFolder:
        return "cannot replace " + path + ": it is another user's file in " + check.folder +
               ", a shared folder where only a file's owner may replace it";
    case OutputRefusal::ownerNotKept:
        return "cannot replace " + path + ": its owner and group could not be kept (" + std::strerror(check.error) +
               ")";
    default:
        return "cannot write " + path + ": " + std::strerror(check.error);
    }
}

std::string streamText(StandardStream stream)
{
    // `none` would come out as standard error, so callers make sure of a real stream first.
    return stream == StandardStream::output ? "standard output" : "standard error";
}

bool isTerminal(StandardStream stream)
{
    return stream == StandardStream::output ? standardOutputIsTerminal() : standardErrorIsTerminal();
}

} // namespace

// Makes the period, or reports why it cannot be used and gives the status to exit with; the result
// is set only with exitSuccess. Warnings leave the status alone.
PeriodOrStatus periodOrReport(const NoiseSettings& settings, PeriodBytes bytes)
{
    PeriodResult result = NoiseGenerator(settings).nextPeriod(cancelOnSignal(), bytes);
    switch (result.status) {
    case PeriodStatus::made:
        break;
    case PeriodStatus::wouldClip:
        reportError(periodProblem(settings, result) + ", or give --allow-clipping");
        return {std::nullopt, exitFileFailed};
    case PeriodStatus::tooQuiet:
    case PeriodStatus::loudnessUnreached:
        reportError(std::string(optionOf(SettingField::level, settings)) + ": " + periodProblem(settings, result));
        return {std::nullopt, exitBadUsage};
    }
    char note[200];
    // The text reads settings.crestDb as well, so ownCrestDb may be set only where that is set
    // too.
    if (result.figures.ownCrestDb) {
        std::snprintf(note, sizeof note,
                      "warning: --crest: the period's own crest factor, %.2f dB, is not above %.2f dB; nothing was "
                      "lowered",
                      *result.figures.ownCrestDb, *settings.crestDb);
        reportError(note);
    }
    if (result.figures.clippedSamples > 0) {
        std::snprintf(note, sizeof note, "warning: %lld %s clipped, saturated at full scale (--allow-clipping)",
                      static_cast<long long>(result.figures.clippedSamples),
                      result.figures.clippedSamples == 1 ? "sample" : "samples");
        reportError(note);
    }
    return {std::move(result), exitSuccess};
}

int generate(const std::string& name, const NoiseSettings& settings)
{
    const StandardStream stream = standardStreamOf(name);
    const bool toStream = stream != StandardStream::none;
    // A FIFO or a device keeps its name: the ".wav" rule would make a
    // regular file beside it. Written in place and in order, what a stop
    // leaves there is cut short.
    const bool inPlace = toStream || isPipeOrDevice(name);
    const std::string path = inPlace ? name : changeFileExt(name, ".wav");
    if (const std::string problem = outputNameProblem(name, path); !problem.empty()) {
        reportError(problem);
        return exitBadUsage;
    }
    // Megabytes of samples are no text to show.
    if (toStream && isTerminal(stream)) {
        reportError(streamText(stream) + " is a terminal; redirect it to a file or a pipe, or give a file name");
        return exitBadUsage;
    }
    // Asked before any sample is made: a file that cannot be replaced
    // would otherwise fail only after all of it was written.
    if (const OutputCheck check = checkOutput(path); check.refusal != OutputRefusal::none) {
        reportError(refusalText(path, check));
        return exitFileFailed;
    }
    const std::string shownName = toStream ? streamText(stream) : path;
    // Drawn only on a terminal, as a log would collect every redrawing. It cannot mix with samples
    // sent to standard error, since a terminal there has already been refused.
    std::optional<PercentShown> percent;
    if (standardErrorIsTerminal())
        percent.emplace(shownName);
    // Returning false asks the writer to stop. The signal is looked at first, so the percentage is
    // not redrawn after one.
    const WriteProgress progress = [&percent](std::uint64_t done, std::uint64_t total) {
        return interruptingSignal() == 0 && (!percent || percent->update(done, total));
    };
    WriteOutcome outcome;
    try {
        const PeriodOrStatus made = periodOrReport(settings);
        if (!made.result)
            return made.status;
        outcome = writeNoiseFile(path, made.result->period, fileLayoutOf(settings), progress);
    } catch (const std::bad_alloc&) {
        // No outcome was returned, so the error is set by hand to select the out-of-memory message
        // below.
        outcome.result = writeFailed;
        outcome.error = ENOMEM;
    } catch (const Cancelled&) {
        outcome.result = writeCancelled;
    }
    // Tested before the signal: one that arrives after the last write does not turn a complete
    // file into a failure.
    if (outcome.result == writeSucceeded)
        return exitSuccess;
    // A message of its own line, not joined to the percentage.
    percent.reset();
    if (const int signal = interruptingSignal()) {
        // Only a target written in place is told as cut short, and only once bytes have gone out
        // to it.
        const bool cutShort = inPlace && outcome.bytesWritten > 0;
        reportError("interrupted; " + shownName + (cutShort ? " was cut short" : " was not written"));
        return exitStatusAfterSignal(signal);
    }
    if (outcome.error == ENOMEM)
        reportError("out of memory; " + shownName + " was not written");
    else
        reportSystemError("cannot write " + shownName, outcome.error);
    return exitFileFailed;
}
