/*
 * Turns channel names into choices and back, and builds the one-sided stereo copy of a mono period
 * for playback.
 */
#include "playback/ChannelChoice.h"

namespace velorin {

std::optional<ChannelChoice> channelChoiceNamed(const std::string& name)
{
    // Comparing with channelChoiceName() keeps the spellings in one place; a choice missing from
    // this list could not be named.
    for (const ChannelChoice choice : {ChannelChoice::both, ChannelChoice::left, ChannelChoice::right})
        if (name == channelChoiceName(choice))
            return choice;
    return std::nullopt;
}

const char* channelChoiceName(ChannelChoice choice)
{
    switch (choice) {
    case ChannelChoice::left:
        return "left";
    case ChannelChoice::right:
        return "right";
    case ChannelChoice::both:
        break;
    }
    return "both";
}

std::shared_ptr<const LoopPeriod> onChannel(std::shared_ptr<const LoopPeriod> period, ChannelChoice choice)
{
    if (choice == ChannelChoice::both || period->channels != 1)
        return period;
    auto stereo = std::make_shared<LoopPeriod>();
    stereo->sampleRate = period->sampleRate;
    stereo->channels = 2;
    stereo->samples.assign(period->samples.size() * 2, 0.0);
    // Left is the first sample of each pair: for the right side, sample 3 lands at index 7 and
    // index 6 stays 0.
    const std::size_t side = choice == ChannelChoice::left ? 0 : 1;
    for (std::size_t i = 0; i < period->samples.size(); ++i)
        stereo->samples[2 * i + side] = period->samples[i];
    return stereo;
}

} // namespace velorin
