#pragma once

#include "noise/NoiseSettings.h"
#include "playback/LoopMixer.h"

#include <memory>

namespace velorin {

// The first period a file of these settings would hold, ready to loop.
std::shared_ptr<const LoopPeriod> makeLoopPeriod(const NoiseSettings& settings);

} // namespace velorin
