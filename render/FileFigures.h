#pragma once

#include "noise/Cancel.h"
#include "noise/NoiseGenerator.h"
#include "render/NoiseFileWriter.h"

#include <optional>
#include <vector>

namespace velorin {

// The figures of a whole file as a reader will find it: every frame the
// writer puts out, the cut and the fades included, which make a file's
// level differ from its period's. Most callers take
// measureNoiseFile(period, fileLayoutOf(settings)).

struct FileFigures {
    // RMS, sample peak and crest factor of each channel.
    std::vector<ChannelFigures> channels;
    // The integrated loudness of the file, where the build measures it.
    std::optional<double> loudnessLufs;
};

// Throws Cancelled when `cancel` asks to stop.
FileFigures measureNoiseFile(const NoisePeriod& period, const FileLayout& layout, const CancelCheck& cancel = {});

// Frames [first, first + count) of the file, interleaved at full scale 1.0.
void readNoiseFileFrames(const NoisePeriod& period, const FileLayout& layout, std::int64_t first, std::int64_t count,
                         double* out);

} // namespace velorin
