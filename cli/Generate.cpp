#include "Commands.h"

#include "noise/PinkNoise.h"
#include "wave/FileNames.h"

#include <cstdint>
#include <cstdio>
#include <optional>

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
        const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
        if (percent != shown_) {
            shown_ = percent;
            std::fprintf(stderr, "\rWriting %s: %3d%%", path_.c_str(), percent);
            std::fflush(stderr);
        }
        return true;
    }

private:
    std::string path_;
    int shown_ = -1;
};

} // namespace

int generate(const std::string& name, int minutes)
{
    const std::string path = changeFileExt(name, ".wav");
    std::optional<PercentShown> percent;
    WriteProgress progress;
    if (standardErrorIsTerminal()) {
        percent.emplace(path);
        progress = [&percent](std::uint64_t done, std::uint64_t total) { return percent->update(done, total); };
    }
    const int result = writePinkNoiseFile(path.c_str(), repeatsPerMinute * minutes, progress);
    if (result == writeSucceeded)
        return exitSuccess;
    reportSystemError("cannot write " + path, lastWriteError());
    return exitFileFailed;
}
