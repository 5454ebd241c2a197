/*
 * Turns one channel's finished figures into a single line of text: first what its spectrum is,
 * then whether it repeats. Numbers become text through one bounded formatting helper. The same
 * octave arithmetic gives the fitted line's level in a band.
 */
#include "analysis/Analysis.h"

#include <cmath>
#include <algorithm>
#include <cstdio>

namespace velorin {

namespace {

// 10·log10(2): a band twice as wide gathers this much more power from a flat density.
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
    // A slope of -3.01 cancels the bands' widening, so every band has the 1 kHz level; a slope of
    // 0 puts 2000 Hz 3.01 dB above it.
    return channel.lineAtKiloHertzDb + (channel.slopeDbPerOctave + octaveDb) * std::log2(centreHz / 1000.0);
}

std::string frequencyText(double hz)
{
    // From where three digits of hertz would round to 1000.
    if (hz >= 999.5)
        return formatted("%.3g kHz", hz / 1000.0);
    // 999.4 gives "999 Hz", while 1250 takes the branch above and gives "1.25 kHz".
    return formatted("%.3g Hz", hz);
}

namespace {

// Lines named in a verdict; more are counted.
constexpr std::size_t mostNamedTones = 4;

std::string tonesText(const std::vector<Tone>& tones)
{
    std::string text = tones.size() == 1 ? "a tone: " : "tones: ";
    for (std::size_t i = 0; i < std::min(tones.size(), mostNamedTones); ++i)
        text += (i > 0 ? ", " : "") + frequencyText(tones[i].frequencyHz) + " at " +
                formatted("%.2f", tones[i].levelDbfs) + " dBFS";
    // Six tones give four names and "and 2 more".
    if (tones.size() > mostNamedTones)
        text += " and " + std::to_string(tones.size() - mostNamedTones) + " more";
    return text;
}

} // namespace

std::string verdictOf(const ChannelAnalysis& channel)
{
    // Zero power has a level of minus infinity, so silence ends here.
    if (!std::isfinite(channel.rmsDbfs))
        return "silence";
    std::string verdict;
    if (!channel.tones.empty()) {
        verdict = tonesText(channel.tones);
    } else if (channel.colour == "none" || channel.thirdOctave.empty()) {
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
