/*
 * Prints what the file of the given settings holds: format, lengths, bytes, levels and loudness.
 * The period is generated once and brings its own figures, while the file's are measured from that
 * period and the layout, so that a cut or a fade shows in them. Where the file is not a run of
 * whole, unfaded periods, a second block gives the looped period's figures through the same
 * printing code, with a prefix on the labels.
 */
#include "Commands.h"
#include "Signals.h"

#include "noise/Loudness.h"
#include "noise/NoiseGenerator.h"
#include "render/FileFigures.h"
#include "render/NoiseFileWriter.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace velorin;

namespace {

const char* formatName(SampleFormat f)
{
    switch (f) {
    case SampleFormat::pcm16:
        return "16-bit PCM";
    case SampleFormat::pcm24:
        return "24-bit PCM";
    case SampleFormat::pcm32:
        return "32-bit PCM";
    case SampleFormat::float32:
        return "32-bit float";
    }
    // Reached only by a value outside the enumerators; with no default label, compilers can warn
    // when a new format lacks its case.
    return "";
}

// A level in dB for a person: silence has no level in dB.
std::string decibels(double db, const char* unit)
{
    // Zero amplitude gives minus infinity in dB, and a NaN takes the same way out.
    if (!std::isfinite(db))
        return "silent";
    char text[120];
    std::snprintf(text, sizeof text, "%.2f %s", db, unit);
    return text;
}

// "RMS", "Period RMS", "RMS (channel 2)", "Period RMS (channel 2)".
std::string label(const char* what, const std::string& prefix, std::size_t channel, std::size_t channels)
{
    std::string text = prefix.empty() ? std::string(what) : prefix + " " + what;
    // "Period peak" but "Period RMS".
    const std::size_t word = prefix.empty() ? 0 : prefix.size() + 1;
    // The second letter tells a word from an abbreviation: the "e" of "Peak" is lower case, so its
    // "P" is lowered, while the "M" of "RMS" leaves that label alone.
    if (!prefix.empty() && std::islower(static_cast<unsigned char>(text[word + 1])))
        text[word] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[word])));
    return channels > 1 ? text + " (channel " + std::to_string(channel + 1) + ")" : text;
}

void printChannelFigures(const std::vector<ChannelFigures>& figures, const std::string& prefix)
{
    for (std::size_t ch = 0; ch < figures.size(); ++ch) {
        const ChannelFigures& c = figures[ch];
        const auto line = [&](const char* what, const std::string& value) {
            std::printf("%s = %s\n", label(what, prefix, ch, figures.size()).c_str(), value.c_str());
        };
        // A full-scale sine has an RMS 3.0103 dB below a full-scale square's, so the same level
        // reads lower against the square: -20.00 dBFS on the sine reference is -23.01 on the
        // other.
        line("RMS", std::isfinite(c.rmsDbfs) ? decibels(c.rmsDbfs, "dBFS (sine reference), ") +
                                                   decibels(c.rmsDbfs - 3.0103, "dBFS (square reference)")
                                             : "silent: every sample is 0");
        if (c.noiseRmsDbfs && c.ditherRmsDbfs) {
            line("Noise RMS", decibels(*c.noiseRmsDbfs, "dBFS (sine reference), the level without the dither"));
            line("Dither RMS", decibels(*c.ditherRmsDbfs, "dBFS (sine reference), TPDF dither and rounding"));
        }
        line("Peak", decibels(c.peakDbfs, "dBFS"));
        // Silence has no ratio of peak to RMS, so a crest factor that isn't finite is given as
        // none.
        line("Crest factor", std::isfinite(c.crestDb) ? decibels(c.crestDb, "dB") : "none");
    }
}

// The file differs from its period where it is cut inside one or faded.
bool fileIsWholePeriods(const FileLayout& layout, std::int64_t periodFrames)
{
    // periodFrames must not be 0. With a period of 131072 frames and no fades, 262144 frames pass
    // as two whole periods, while 300000 leave 37856 over and fail.
    return layout.frames % periodFrames == 0 && layout.fadeInSeconds == 0.0 && layout.fadeOutSeconds == 0.0;
}

// Dither is told of the period: the file holds the same noise and dither.
void withDitherFigures(std::vector<ChannelFigures>& file, const std::vector<ChannelFigures>& period)
{
    for (std::size_t ch = 0; ch < file.size() && ch < period.size(); ++ch) {
        file[ch].noiseRmsDbfs = period[ch].noiseRmsDbfs;
        file[ch].ditherRmsDbfs = period[ch].ditherRmsDbfs;
    }
}

} // namespace

int describe(const NoiseSettings& s)
{
    const PeriodOrStatus made = periodOrReport(s, PeriodBytes::leftOut);
    if (!made.result)
        return made.status;
    const PeriodResult& result = *made.result;
    const NoisePeriod& p = result.period;
    const FileLayout layout = fileLayoutOf(s);
    const std::int64_t frames = layout.frames;
    std::printf("Format = %s, %d channel%s, %d Hz\n", formatName(s.format), s.channels, s.channels == 1 ? "" : "s",
                s.sampleRate);
    std::printf("Period = %lld samples (%s)\n", static_cast<long long>(p.frames),
                clockText(static_cast<std::uint64_t>(p.frames), static_cast<std::uint64_t>(s.sampleRate)).c_str());
    // Rounded down, so it counts the whole periods only when nothing is left over; the text below
    // tests the remainder first.
    const std::int64_t periods = frames / p.frames;
    std::printf("Length = %lld frames (%s), %s\n", static_cast<long long>(frames),
                clockText(static_cast<std::uint64_t>(frames), static_cast<std::uint64_t>(s.sampleRate)).c_str(),
                frames % p.frames != 0 ? "cut inside a period"
                : periods == 1         ? "1 whole period"
                                       : (std::to_string(periods) + " whole periods").c_str());
    std::printf("Bytes = %llu\n", static_cast<unsigned long long>(noiseFileLength(s)));
    if (!s.shape.empty())
        std::printf("Shape = %s: played through that system, it measures as its colour, with the phases of the "
                    "unshaped noise of the same settings and seed\n",
                    s.shapeName.c_str());
    FileFigures file = measureNoiseFile(p, layout, cancelOnSignal());
    // Must come before the printing, which shows the noise and dither lines only where both values
    // are set.
    withDitherFigures(file.channels, result.figures.channels);
    const bool periodDiffers = !fileIsWholePeriods(layout, p.frames);
    if (periodDiffers)
        std::printf("The file's figures, its cut and fades included:\n");
    printChannelFigures(file.channels, "");
    std::printf("Loudness = %s\n", file.loudnessLufs && std::isfinite(*file.loudnessLufs)
                                        ? decibels(*file.loudnessLufs, "LUFS (integrated)").c_str()
                                        : "none: the file holds no 400 ms block above the gate");
    if (result.figures.clippedSamples > 0)
        std::printf("Clipped = %lld %s of each period, saturated at full scale\n",
                    static_cast<long long>(result.figures.clippedSamples),
                    result.figures.clippedSamples == 1 ? "sample" : "samples");
    if (periodDiffers) {
        std::printf("The period's figures, looped:\n");
        printChannelFigures(result.figures.channels, "Period");
        // A loudness that came with the period's figures is used as it is; otherwise the period is
        // measured here, and with no value from either the line is left out.
        const std::optional<double> measured = result.figures.loopedLufs;
        if (const std::optional<double> lufs = measured ? measured : loopedLoudness(p, cancelOnSignal()))
            std::printf("Period loudness = %s\n", decibels(*lufs, "LUFS (integrated, looped)").c_str());
    }
    return exitSuccess;
}
