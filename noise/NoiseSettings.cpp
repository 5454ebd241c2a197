/*
 * Checks noise settings and works out from them how many frames the period and the whole file
 * have. settingProblems passes one growing list through the checks; later ones rely on values that
 * earlier ones have accepted, so their order matters. The checks use the same length and band
 * functions that the header offers to callers. No state is kept: each result depends on the
 * settings alone.
 */
#include "noise/NoiseSettings.h"

#include "noise/Loudness.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace velorin {

namespace {

// Five periods of 2^19 samples at 44.1 kHz last 59.44 s, just short of a minute. fileFrames adds
// one period to the total, so ten minutes give 51 periods or 606.32 s.
constexpr int classicPeriodOrder = 19;
constexpr int classicSampleRate = 44100;
constexpr int periodsPerClassicMinute = 5;

bool within(double value, double low, double high) { return std::isfinite(value) && value >= low && value <= high; }

// At most two decimals, as people read seconds and hertz: "606.32", "22050".
std::string number(double value)
{
    char digits[64];
    std::snprintf(digits, sizeof digits, "%.2f", value);
    std::string text = digits;
    // "%.2f" puts a point before the decimals, so trimming stops there at the latest: "22050.00"
    // becomes "22050." and then "22050". Without the point, whole numbers would lose zeros of
    // their own.
    text.erase(text.find_last_not_of('0') + 1);
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}

double nyquist(const NoiseSettings& s) { return s.sampleRate / 2.0; }

void checkColour(const NoiseSettings& s, std::vector<SettingProblem>& problems)
{
    if (!within(s.exponent, -2.0, 2.0))
        problems.push_back({SettingField::colour, "the exponent must be from -2 to 2"});
}

void checkBand(const NoiseSettings& s, std::vector<SettingProblem>& problems)
{
    const std::string range = "must be from 0 to below half the sample rate (" + number(nyquist(s)) + " Hz)";
    for (const double edge : {s.lowCutHz, s.highCutHz})
        if (!std::isfinite(edge) || edge < 0.0 || edge >= nyquist(s))
            problems.push_back({SettingField::band, "a band edge " + range});
    if (s.lowCutHz > 0.0 && s.highCutHz > 0.0 && s.lowCutHz >= s.highCutHz)
        problems.push_back({SettingField::band, "the low edge must lie below the high edge"});
    if (s.filterOrder != 0 && s.filterOrder != 2 && s.filterOrder != 4 && s.filterOrder != 8)
        problems.push_back({SettingField::filterOrder, "the order must be 0 (brick wall), 2, 4 or 8"});
    // With no notch the width goes unchecked. NaN differs from 0, so it gets in here and fails the
    // finite test.
    if (s.notchHz != 0.0) {
        if (!std::isfinite(s.notchHz) || s.notchHz < 0.0 || s.notchHz >= nyquist(s))
            problems.push_back({SettingField::notch, "the notch's centre " + range});
        if (!within(s.notchOctaves, 0.01, 4.0))
            problems.push_back({SettingField::notch, "the notch's width must be from 0.01 to 4 octaves"});
    }
}

// Significant digits for a figure that may be small, such as a bin spacing.
std::string figure(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", value);
    return text;
}

// The bins between the edges and outside the notch are intervals, so one of
// the edges' bins or a neighbour of the notch's is in the band if any is.
bool bandHoldsABin(const NoiseSettings& s)
{
    const std::int64_t length = periodFrames(s);
    const std::int64_t last = length / 2;
    const double spacing = static_cast<double>(s.sampleRate) / static_cast<double>(length);
    const auto binNear = [&](double hz) { return static_cast<std::int64_t>(std::floor(hz / spacing)); };
    const double halfWidth = std::exp2(s.notchOctaves / 2.0);
    // The last bin stands in for a missing high edge. At 44.1 kHz with 2^19 samples a low edge of
    // 20 Hz falls at bin 237, so bins 235 to 239 are tried; 238, at 20.02 Hz, is the first inside.
    const std::int64_t edges[] = {binNear(s.lowCutHz), s.highCutHz > 0.0 ? binNear(s.highCutHz) : last,
                                  binNear(s.notchHz / halfWidth), binNear(s.notchHz * halfWidth)};
    for (const std::int64_t edge : edges) {
        for (std::int64_t k = std::max<std::int64_t>(1, edge - 2); k <= std::min(last, edge + 2); ++k) {
            const double hz = static_cast<double>(k) * s.sampleRate / static_cast<double>(length);
            if (withinBandEdges(s, hz) && !withinNotch(s, hz))
                return true;
        }
    }
    return false;
}

void checkBandHoldsABin(const NoiseSettings& s, std::vector<SettingProblem>& problems)
{
    if (bandHoldsABin(s))
        return;
    const double spacing = static_cast<double>(s.sampleRate) / static_cast<double>(periodFrames(s));
    const std::string apart = "; the period's frequencies are " + figure(spacing) + " Hz apart";
    // Trying again without the notch tells which setting to blame. At 384 kHz with 2^16 samples
    // the bins lie 5.859 Hz apart, so a band of 20 to 22 Hz falls between 17.58 and 23.44 Hz and
    // the band is reported, notch or no notch.
    NoiseSettings withoutNotch = s;
    withoutNotch.notchHz = 0.0;
    if (s.notchHz != 0.0 && bandHoldsABin(withoutNotch))
        problems.push_back({SettingField::notch, "the notch covers every frequency of the band" + apart});
    else
        problems.push_back({SettingField::band, "no frequency of the period lies in the band" + apart});
}

void checkLevel(const NoiseSettings& s, std::vector<SettingProblem>& problems)
{
    switch (s.levelTarget) {
    case LevelTarget::rms:
        if (!within(s.levelDb, -120.0, 0.0))
            problems.push_back({SettingField::level, "the RMS level must be from -120 to 0 dBFS"});
        break;
    case LevelTarget::peak:
        if (!within(s.levelDb, -120.0, 0.0))
            problems.push_back({SettingField::level, "the peak must be from -120 to 0 dBFS"});
        break;
    case LevelTarget::loudness:
        if (!within(s.levelDb, -70.0, 0.0))
            problems.push_back({SettingField::level, "the loudness must be from -70 to 0 LUFS"});
        break;
    }
    if (s.crestDb && !within(*s.crestDb, 6.0, 30.0))
        problems.push_back({SettingField::crest, "the crest factor must be from 6 to 30 dB"});
}

void checkRateAndPeriod(const NoiseSettings& s, std::vector<SettingProblem>& problems)
{
    if (s.sampleRate < fewestSampleRate || s.sampleRate > mostSampleRate)
        problems.push_back({SettingField::sampleRate, "the sample rate must be from 8000 to 384000 Hz"});
    if (s.periodOrder != 0 && (s.periodOrder < shortestPeriodOrder || s.periodOrder > longestPeriodOrder))
        problems.push_back({SettingField::period, "the period must be from " +
                                                      std::to_string(std::int64_t{1} << shortestPeriodOrder) + " to " +
                                                      std::to_string(std::int64_t{1} << longestPeriodOrder) + " samples"});
    const double longest = std::ldexp(1.0, longestPeriodOrder) / s.sampleRate;
    // Written as a negated range so that NaN, which fails each comparison, is reported. The limit
    // shown is rounded down: at 96 kHz it is 349.525 s, and "349.53" would name a length that is
    // refused.
    if (s.periodOrder == 0 && !(s.periodSeconds > 0.0 && s.periodSeconds <= longest))
        problems.push_back({SettingField::period, "the period must last more than 0 and at most " +
                                                      number(std::floor(longest * 100.0) / 100.0) + " s (" +
                                                      std::to_string(std::int64_t{1} << longestPeriodOrder) +
                                                      " samples)"});
}

void checkChannels(const NoiseSettings& s, std::vector<SettingProblem>& problems)
{
    if (s.channels < 1 || s.channels > mostChannels) {
        problems.push_back({SettingField::channels, "there must be 1 to 8 channels"});
        return;
    }
    // Two channels can be exact opposites, but of three, two that both oppose the third are alike,
    // so -1 cannot hold for every pair.
    const double lowest = s.channels == 2 ? -1.0 : 0.0;
    if (!within(s.correlation, lowest, 1.0))
        problems.push_back({SettingField::correlation, s.channels == 2 ? "the correlation must be from -1 to 1"
                                                                       : "the correlation must be from 0 to 1"});
}

void checkFormat(const NoiseSettings& s, std::vector<SettingProblem>& problems)
{
    if (s.format == SampleFormat::float32 && s.dither != Dither::none)
        problems.push_back({SettingField::format, "dither applies to PCM formats only"});
}

void checkLength(const NoiseSettings& s, std::vector<SettingProblem>& problems)
{
    if (s.durationSeconds) {
        if (!(*s.durationSeconds > 0.0 && *s.durationSeconds <= longestDurationSeconds))
            problems.push_back({SettingField::length, "the duration must be more than 0 and at most 24 hours"});
    } else if (s.minutes < fewestMinutes || s.minutes > mostMinutes) {
        problems.push_back({SettingField::length, "minutes must be a whole number from 1 to 1000"});
    }
    if (!(s.fadeInSeconds >= 0.0 && s.fadeOutSeconds >= 0.0))
        problems.push_back({SettingField::fades, "fades must last 0 s or more"});
}

void checkFadesFit(const NoiseSettings& s, std::vector<SettingProblem>& problems)
{
    // Measures the file as it will be, not as asked: 30 s at the default settings become 3
    // periods, 35.67 s, unless cutExactly is set.
    const double seconds = static_cast<double>(fileFrames(s)) / s.sampleRate;
    if (s.fadeInSeconds + s.fadeOutSeconds > seconds)
        problems.push_back({SettingField::fades, "the fades together must not last longer than the file (" +
                                                     number(std::floor(seconds * 100.0) / 100.0) + " s)"});
}

// frames stays a double, so a fraction of a frame past a whole period counts as one more period.
// The periods passed in are powers of two, so a whole multiple divides exactly.
std::int64_t ceilDiv(double frames, std::int64_t period)
{
    return static_cast<std::int64_t>(std::ceil(frames / static_cast<double>(period)));
}

} // namespace

std::vector<SettingProblem> settingProblems(const NoiseSettings& s)
{
    std::vector<SettingProblem> problems;
    checkColour(s, problems);
    checkRateAndPeriod(s, problems);
    // The band is judged against the sample rate and the period's bins, so a bad rate or period,
    // and a bad exponent too, holds these checks back.
    if (problems.empty())
        checkBand(s, problems);
    // Needs finite edges as well, because it converts bin positions to integers.
    if (problems.empty())
        checkBandHoldsABin(s, problems);
    checkLevel(s, problems);
    checkChannels(s, problems);
    checkFormat(s, problems);
    checkLength(s, problems);
    // fileFrames needs a valid rate, period and length, so this waits until nothing else is wrong.
    if (problems.empty())
        checkFadesFit(s, problems);
    return problems;
}

bool withinBandEdges(const NoiseSettings& s, double hz)
{
    return !(s.lowCutHz > 0.0 && hz < s.lowCutHz) && !(s.highCutHz > 0.0 && hz > s.highCutHz);
}

bool withinNotch(const NoiseSettings& s, double hz)
{
    if (s.notchHz <= 0.0)
        return false;
    // The width is split evenly in octaves, not in hertz: 1000 Hz and a third of an octave give a
    // factor of 2^(1/6) = 1.122 and so 890.9 to 1122.5 Hz.
    const double halfWidth = std::exp2(s.notchOctaves / 2.0);
    return hz >= s.notchHz / halfWidth && hz <= s.notchHz * halfWidth;
}

int periodOrderOf(const NoiseSettings& s)
{
    if (s.periodOrder != 0)
        return s.periodOrder;
    const double frames = s.periodSeconds * s.sampleRate;
    int order = shortestPeriodOrder;
    // Ten seconds at 44.1 kHz are 441000 frames: 2^18 = 262144 is too short and 2^19 = 524288
    // holds them, so the order is 19. Very short periods get 16, and the search stops at 25.
    while (order < longestPeriodOrder && std::ldexp(1.0, order) < frames)
        ++order;
    return order;
}

std::int64_t periodFrames(const NoiseSettings& s) { return std::int64_t{1} << periodOrderOf(s); }

std::int64_t fileFrames(const NoiseSettings& s)
{
    const std::int64_t period = periodFrames(s);
    if (s.durationSeconds) {
        const double frames = *s.durationSeconds * s.sampleRate;
        // A duration under half a frame would round to an empty file, hence the minimum of one.
        if (s.cutExactly)
            return std::max<std::int64_t>(1, std::llround(frames));
        return ceilDiv(frames, period) * period;
    }
    if (periodOrderOf(s) == classicPeriodOrder && s.sampleRate == classicSampleRate)
        return (std::int64_t{periodsPerClassicMinute} * s.minutes + 1) * period;
    // Starting from 60.0 keeps the product in floating point; 1000 minutes at 384 kHz would
    // overflow an int. One minute at 48 kHz is 2880000 frames, 5.49 periods of 2^19, so 6 are
    // counted.
    return ceilDiv(60.0 * s.minutes * s.sampleRate, period) * period;
}

} // namespace velorin
