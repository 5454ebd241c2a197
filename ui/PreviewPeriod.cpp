#include "ui/PreviewPeriod.h"

using namespace velorin;

PreviewPeriod previewPeriodOf(const NoiseSettings& settings)
{
    if (periodFrames(settings) * settings.channels <= mostPreviewSamples)
        return {settings, false};
    NoiseSettings shorter = settings;
    shorter.periodOrder = periodOrderOf(settings);
    while (shorter.periodOrder > shortestPeriodOrder && periodFrames(shorter) * shorter.channels > mostPreviewSamples)
        --shorter.periodOrder;
    return {shorter, true};
}
