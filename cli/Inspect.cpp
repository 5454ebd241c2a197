#include "Commands.h"

#include "wave/FileIo.h"
#include "wave/WaveHeader.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>

using namespace velorin;

namespace {

// Hours, minutes, seconds and milliseconds, rounded to the nearest
// millisecond.
void printDuration()
{
    const auto frames = static_cast<std::uint64_t>(getLongSampleCount());
    const std::uint64_t rate = static_cast<std::uint32_t>(getSampleRate());
    if (rate == 0) {
        std::printf("Duration = unknown, the sample rate is 0\n");
        return;
    }
    // Whole seconds first, so that no count of frames overflows.
    const std::uint64_t ms = frames / rate * 1000 + (frames % rate * 1000 + rate / 2) / rate;
    std::printf("Duration = %llu:%02llu:%02llu.%03llu\n", static_cast<unsigned long long>(ms / 3600000),
                static_cast<unsigned long long>(ms / 60000 % 60), static_cast<unsigned long long>(ms / 1000 % 60),
                static_cast<unsigned long long>(ms % 1000));
}

bool inspectOne(const std::string& path)
{
    FileDescriptor file(openForReading(path.c_str()));
    if (!file.isOpen()) {
        reportSystemError("cannot open " + path, errno);
        return false;
    }
    // A failed read leaves its reason in errno; the end of the file or a
    // wrong identifier leaves none.
    errno = 0;
    if (readWaveHeader(file.get()) < 0) {
        if (errno != 0)
            reportSystemError("cannot read " + path, errno);
        else
            reportError(path + ": not a WAV header this tool reads (\"RIFF\", \"WAVE\", a \"fmt \" chunk of at most "
                               "272 bytes, then \"data\")");
        return false;
    }
    printWaveHeader();
    printDuration();
    return true;
}

} // namespace

int inspect(const std::vector<std::string>& paths)
{
    int status = exitSuccess;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (paths.size() > 1)
            std::printf("%s==> %s <==\n", i == 0 ? "" : "\n", paths[i].c_str());
        std::fflush(stdout);
        if (!inspectOne(paths[i]))
            status = exitFileFailed;
    }
    return status;
}
