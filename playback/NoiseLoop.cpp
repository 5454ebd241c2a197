#include "playback/NoiseLoop.h"

#include "noise/SampleCoding.h"
#include "noise/WorkerPool.h"

namespace velorin {

std::shared_ptr<const LoopPeriod> loopPeriodOf(const NoisePeriod& period)
{
    WorkerPool pool(WorkerPool::suitableThreadCount());
    return std::make_shared<const LoopPeriod>(LoopPeriod{quantisedValues(period, pool), period.sampleRate, period.channels});
}

LoopPeriodOrProblem makeLoopPeriod(const NoiseSettings& settings)
{
    const PeriodResult result = NoiseGenerator(settings).nextPeriod({}, PeriodBytes::leftOut);
    if (result.status != PeriodStatus::made)
        return {nullptr, periodProblem(settings, result)};
    return {loopPeriodOf(result.period), {}};
}

bool worthAStandIn(const NoiseSettings& settings) { return periodOrderOf(settings) > longestPeriodOrderMadeAtOnce; }

// Works on its own copy, so the caller keeps the settings for the long period.
NoiseSettings standInSettings(NoiseSettings settings)
{
    settings.periodOrder = shortestPeriodOrder;
    return settings;
}

} // namespace velorin
