#pragma once

#include "noise/NoiseSettings.h"

#include <cstdint>

// Previews (the Options dialog's figures, the spectrum) make and measure a
// whole period in memory, some 19 bytes a sample all told (300 MB for 2^24
// samples, 625 MB for 2^25). Periods of more samples than this, over all
// channels, are previewed on a shorter period of the same settings, which
// keeps a preview well below 1 GB and within seconds.
inline constexpr std::int64_t mostPreviewSamples = std::int64_t(1) << 24;

struct PreviewPeriod {
    velorin::NoiseSettings settings;
    // A shorter period than the settings' own.
    bool standIn = false;
};

// `mostSamples` is the limit, over all channels.
PreviewPeriod previewPeriodOf(const velorin::NoiseSettings& settings, std::int64_t mostSamples = mostPreviewSamples);
