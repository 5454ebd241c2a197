#pragma once

#include "playback/LoopMixer.h"

#include <memory>
#include <optional>
#include <string>

namespace velorin {

// Which speaker a mono sound plays on, for checking speakers one by one.
enum class ChannelChoice { both, left, right };

// "both", "left" or "right"; none for anything else.
std::optional<ChannelChoice> channelChoiceNamed(const std::string& name);
const char* channelChoiceName(ChannelChoice choice);

// A mono period as two channels with the sound on the chosen side and
// silence on the other; the period itself for both, or for a period that
// is not mono.
std::shared_ptr<const LoopPeriod> onChannel(std::shared_ptr<const LoopPeriod> period, ChannelChoice choice);

} // namespace velorin
