#include "Commands.h"

#include "noise/NoiseGenerator.h"
#include "wave/FileNames.h"
#include "wave/NoiseFileWriter.h"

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

std::optional<PeriodResult> periodOrReport(const NoiseSettings& settings)
{
    PeriodResult result = NoiseGenerator(settings).nextPeriod();
    if (result.status == PeriodStatus::wouldClip) {
        char message[200];
        std::snprintf(message, sizeof message,
                      "%lld samples would clip; lower the level by at least %.2f dB, or give --allow-clipping",
                      static_cast<long long>(result.figures.clippedSamples), result.figures.clipExcessDb + 0.01);
        reportError(message);
        return std::nullopt;
    }
    return result;
}

int generate(const std::string& name, const NoiseSettings& settings)
{
    const std::string path = changeFileExt(name, ".wav");
    const std::optional<PeriodResult> result = periodOrReport(settings);
    if (!result)
        return exitFileFailed;
    std::optional<PercentShown> percent;
    WriteProgress progress;
    if (standardErrorIsTerminal()) {
        percent.emplace(path);
        progress = [&percent](std::uint64_t done, std::uint64_t total) { return percent->update(done, total); };
    }
    const WriteOutcome outcome = writeNoiseFile(path, result->period, fileLayoutOf(settings), progress);
    if (outcome.result == writeSucceeded)
        return exitSuccess;
    reportSystemError("cannot write " + path, outcome.error);
    return exitFileFailed;
}
