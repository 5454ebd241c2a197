/*
 * Derives sample widths, full scales and code ranges from the width bytesPerSample() gives, and
 * brings values to steps within them.
 */
#include "wave/SampleFormat.h"

#include <algorithm>
#include <cmath>

namespace velorin {

int bytesPerSample(SampleFormat format)
{
    switch (format) {
    case SampleFormat::pcm16:
        return 2;
    case SampleFormat::pcm24:
        return 3;
    case SampleFormat::pcm32:
    case SampleFormat::float32:
        return 4;
    }
    return 2;
}

int bitsPerSample(SampleFormat format) { return 8 * bytesPerSample(format); }

double formatFullScale(SampleFormat format)
{
    return format == SampleFormat::float32 ? 1.0
                                           : static_cast<double>(std::uint64_t{1} << (bitsPerSample(format) - 1));
}

double largestCode(SampleFormat format)
{
    return format == SampleFormat::float32 ? 1.0 : formatFullScale(format) - 1.0;
}

std::int64_t quantiseSteps(double steps, double dither, SampleFormat format, Dither how)
{
    const double v = how == Dither::tpdf ? std::floor(steps + dither + 0.5) : std::trunc(steps);
    // Clamped while still a double, because converting one that the integer type cannot hold is
    // undefined. In pcm16, 40000 steps become 32767 and -40000 become -32768.
    return static_cast<std::int64_t>(std::clamp(v, -formatFullScale(format), largestCode(format)));
}

} // namespace velorin
