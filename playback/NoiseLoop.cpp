#include "playback/NoiseLoop.h"

#include "noise/PinkNoise.h"

namespace velorin {

// Until the generator of settings is in the engine, every setting plays the
// classic block.
std::shared_ptr<const LoopPeriod> makeLoopPeriod(const NoiseSettings&)
{
    const std::vector<std::int16_t> block = makeNoiseBlock();
    auto period = std::make_shared<LoopPeriod>();
    period->sampleRate = pinkSampleRate;
    period->channels = 1;
    period->samples.reserve(block.size());
    for (const std::int16_t sample : block)
        period->samples.push_back(sample / fullScale);
    return period;
}

} // namespace velorin
