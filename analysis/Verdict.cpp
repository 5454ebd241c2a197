#include "analysis/Analysis.h"

#include <cmath>
#include <cstdio>

namespace velorin {

namespace {

constexpr double octaveDb = 3.010299956639812;

std::string formatted(const char* pattern, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

} // namespace

double fittedBandLevelDb(const ChannelAnalysis& channel, double centreHz)
{
    return channel.lineAtKiloHertzDb + (channel.slopeDbPerOctave + octaveDb) * std::log2(centreHz / 1000.0);
}

std::string frequencyText(double hz)
{
    if (hz >= 1000.0)
        return formatted("%.3g kHz", hz / 1000.0);
    return formatted("%.3g Hz", hz);
}

std::string verdictOf(const ChannelAnalysis& channel)
{
    std::string verdict;
    if (channel.colour == "none" || channel.thirdOctave.empty()) {
        verdict = "no spectrum to speak of";
    } else {
        verdict = channel.colour + ", " + formatted("%.2f", channel.slopeDbPerOctave) + " dB/octave, flat within " +
                  formatted("%.2f", channel.flatWithinDb) + " dB from " + frequencyText(channel.fitLowHz) + " to " +
                  frequencyText(channel.fitHighHz);
    }
    if (!channel.periodSamples)
        verdict += ", does not repeat";
    else if (channel.loopable)
        verdict += ", loops every " + std::to_string(*channel.periodSamples) + " samples";
    else
        verdict += ", repeats every " + std::to_string(*channel.periodSamples) +
                   " samples but ends within a period, so the end does not join the start";
    return verdict;
}

} // namespace velorin
