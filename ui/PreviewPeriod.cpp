/*
 * Lowers the period order by one until the samples over all channels fit; at the shortest order it
 * stops, even if they still do not.
 */
#include "ui/PreviewPeriod.h"

using namespace velorin;

PreviewPeriod previewPeriodOf(const NoiseSettings& settings, std::int64_t mostSamples)
{
    if (periodFrames(settings) * settings.channels <= mostSamples)
        return {settings, false};
    NoiseSettings shorter = settings;
    shorter.periodOrder = periodOrderOf(settings);
    while (shorter.periodOrder > shortestPeriodOrder && periodFrames(shorter) * shorter.channels > mostSamples)
        --shorter.periodOrder;
    return {shorter, true};
}
