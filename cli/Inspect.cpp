/*
 * Prints what each WAV file's header says and, on request, its loudness. Each file is opened, its
 * header read and its fields, duration and details printed, all through one descriptor that the
 * loudness pass then reads again. A file that fails is reported and the next one still gets its
 * turn; the worst status met becomes the command's.
 */
#include "Commands.h"
#include "Signals.h"

#include "analysis/WaveAnalysis.h"
#include "wave/FileIo.h"
#include "wave/WaveFile.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>

using namespace velorin;

namespace {

void printDuration(const WaveFileInfo& info)
{
    const std::uint64_t rate = info.sampleRate;
    const std::optional<std::uint64_t> frames = frameCount(info);
    // Checked first, since a duration divides by the rate.
    if (rate == 0) {
        std::printf("Duration = unknown, the sample rate is 0\n");
        return;
    }
    // Tests for a missing count, not for a count of 0.
    if (!frames) {
        std::printf("Duration = unknown, the format gives no sample count\n");
        return;
    }
    std::printf("Duration = %s\n", clockText(*frames, rate).c_str());
}

// Reads every sample, so only when asked for.
void printLoudness(int fd)
{
    const FileLoudness loudness = waveFileLoudness(fd, cancelOnSignal());
    // A failure here only changes the printed line, never the exit status.
    if (loudness.figures)
        std::printf("Loudness = %.2f LUFS (integrated), range %.2f LU\n", loudness.figures->integratedLufs,
                    loudness.figures->rangeLu);
    else
        std::printf("Loudness = unknown, %s\n", loudness.whyNone.c_str());
}

ExitStatus inspectOne(const std::string& path, bool withLoudness)
{
    if (refusedAsInput(path))
        return exitFileFailed;
    FileDescriptor file(openForReading(path.c_str()));
    if (!file.isOpen()) {
        reportSystemError("cannot open " + path, errno);
        return exitFileFailed;
    }
    const WaveFileRead read = readWaveFile(file.get());
    if (read.errorNumber != 0) {
        reportSystemError("cannot read " + path, read.errorNumber);
        return exitFileFailed;
    }
    // The read itself worked, but the bytes are no header it accepts.
    if (!read.info) {
        reportError(path + ": not a WAV header this tool reads: " + read.problem);
        return exitFileFailed;
    }
    printHeaderFields(*read.info, formatName(*read.info), stdout);
    printDuration(*read.info);
    printFileDetails(*read.info, stdout);
    if (withLoudness)
        printLoudness(file.get());
    // A file cut short is still printed in full; only the status tells.
    return read.info->missingDataBytes > 0 ? exitDataCutShort : exitSuccess;
}

} // namespace

int inspect(const std::vector<std::string>& paths, bool withLoudness)
{
    int status = exitSuccess;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (paths.size() > 1)
            std::printf("%s==> %s <==\n", i == 0 ? "" : "\n", paths[i].c_str());
        // Puts the heading out before any message that goes to another stream.
        std::fflush(stdout);
        status = worseStatus(status, inspectOne(paths[i], withLoudness));
    }
    return status;
}
