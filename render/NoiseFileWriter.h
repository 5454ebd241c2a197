#pragma once

#include "noise/NoiseGenerator.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velorin {

// The room where noise becomes files: it takes the periods noise/ makes and
// writes them through wave/'s headers and safe output, so that neither of
// those knows the other. It owns the file writers, this settings-driven
// one and the classic one (render/PinkNoiseFile.h). Most callers make a
// period and call writeNoiseFile(path, period, fileLayoutOf(settings)).

// Told the bytes written so far and the file's full length; returning false
// stops the writing.
using WriteProgress = std::function<bool(std::uint64_t bytesWritten, std::uint64_t bytesTotal)>;

enum WriteResult : int { writeSucceeded = 0, writeFailed = 1, writeCancelled = 2 };

struct WriteOutcome {
    WriteResult result = writeSucceeded;
    // errno of the first file call that failed, 0 when none did.
    int error = 0;
    std::uint64_t bytesWritten = 0;
};

struct FileLayout {
    std::int64_t frames = 0;
    double fadeInSeconds = 0.0;
    double fadeOutSeconds = 0.0;
};

// Writes the header and period after period until layout.frames frames are
// out, fading the file's start and end; reserves the file's length before
// the first sample. The file goes through a SafeOutput: the previous file
// of that name stays until the new one is whole and on the disk, and
// nothing is left of a write that fails or is cancelled.
WriteOutcome writeNoiseFile(const std::string& path, const NoisePeriod& period, const FileLayout& layout,
                            const WriteProgress& progress = {});

FileLayout fileLayoutOf(const NoiseSettings& settings);

// Raised-cosine gains of the file's frames [first, first + count), or an
// empty list when no fade reaches them.
std::vector<double> fadeGains(const FileLayout& layout, int sampleRate, std::int64_t first, std::int64_t count);

// The writer with a header of the caller's and a period made only once the
// header is out, for the classic generator, whose header comes from the
// module-level record and whose block is computed after the file is
// created. writeHeader returns false when a write failed.
using HeaderWriter = std::function<bool(int fd)>;
using PeriodSource = std::function<const NoisePeriod&()>;
WriteOutcome writeNoiseFileWith(const std::string& path, const HeaderWriter& writeHeader, std::uint64_t headerBytes,
                                const PeriodSource& makePeriod, const FileLayout& layout,
                                const WriteProgress& progress);

// Bytes of the whole file the settings give, header included.
std::uint64_t noiseFileLength(const NoiseSettings& settings);

} // namespace velorin
