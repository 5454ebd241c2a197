#include "Commands.h"
#include "Signals.h"

#include "noise/Loudness.h"
#include "noise/NoiseGenerator.h"
#include "render/NoiseFileWriter.h"

#include <cstdio>
#include <string>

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
    return "";
}

void printChannelFigures(const PeriodFigures& figures)
{
    for (std::size_t ch = 0; ch < figures.channels.size(); ++ch) {
        const ChannelFigures& c = figures.channels[ch];
        const std::string which = figures.channels.size() > 1 ? " (channel " + std::to_string(ch + 1) + ")" : "";
        std::printf("RMS%s = %.2f dBFS (sine reference), %.2f dBFS (square reference)\n", which.c_str(), c.rmsDbfs,
                    c.rmsDbfs - 3.0103);
        std::printf("Peak%s = %.2f dBFS\n", which.c_str(), c.peakDbfs);
        std::printf("Crest factor%s = %.2f dB\n", which.c_str(), c.crestDb);
    }
}

} // namespace

int describe(const NoiseSettings& s)
{
    std::optional<PeriodResult> result = periodOrReport(s);
    if (!result)
        return exitFileFailed;
    // Nothing is written, and the loudness is measured on the samples: the
    // bytes of a long period would only add to the memory it holds.
    result->period.bytes = std::vector<unsigned char>();
    const NoisePeriod& p = result->period;
    const std::int64_t frames = fileFrames(s);
    std::printf("Format = %s, %d channel%s, %d Hz\n", formatName(s.format), s.channels, s.channels == 1 ? "" : "s",
                s.sampleRate);
    std::printf("Period = %lld samples (%s)\n", static_cast<long long>(p.frames),
                clockText(static_cast<std::uint64_t>(p.frames), static_cast<std::uint64_t>(s.sampleRate)).c_str());
    std::printf("Length = %lld frames (%s), %s\n", static_cast<long long>(frames),
                clockText(static_cast<std::uint64_t>(frames), static_cast<std::uint64_t>(s.sampleRate)).c_str(),
                frames % p.frames == 0 ? (std::to_string(frames / p.frames) + " whole periods").c_str()
                                       : "cut inside a period");
    std::printf("Bytes = %llu\n", static_cast<unsigned long long>(noiseFileLength(s)));
    printChannelFigures(result->figures);
    const std::optional<double> measured = result->figures.loopedLufs;
    if (const std::optional<double> lufs = measured ? measured : loopedLoudness(p, cancelOnSignal()))
        std::printf("Loudness = %.2f LUFS (integrated, looped)\n", *lufs);
    return exitSuccess;
}
