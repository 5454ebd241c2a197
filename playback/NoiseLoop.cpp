#include "playback/NoiseLoop.h"

#include "noise/SampleCoding.h"
#include "noise/WorkerPool.h"

#include <cstdio>

namespace velorin {

std::shared_ptr<const LoopPeriod> loopPeriodOf(const NoisePeriod& period)
{
    WorkerPool pool(WorkerPool::suitableThreadCount());
    return std::make_shared<const LoopPeriod>(LoopPeriod{quantisedValues(period, pool), period.sampleRate, period.channels});
}

std::string clippingText(const PeriodFigures& figures)
{
    char text[120];
    std::snprintf(text, sizeof text, "%lld samples would clip; lower the level by at least %.2f dB",
                  static_cast<long long>(figures.clippedSamples), figures.clipExcessDb + 0.01);
    return text;
}

LoopPeriodOrProblem makeLoopPeriod(const NoiseSettings& settings)
{
    const PeriodResult result = NoiseGenerator(settings).nextPeriod();
    if (result.status == PeriodStatus::wouldClip)
        return {nullptr, clippingText(result.figures)};
    return {loopPeriodOf(result.period), {}};
}

bool worthAStandIn(const NoiseSettings& settings) { return periodOrderOf(settings) > longestPeriodOrderMadeAtOnce; }

NoiseSettings standInSettings(NoiseSettings settings)
{
    settings.periodOrder = shortestPeriodOrder;
    return settings;
}

} // namespace velorin
