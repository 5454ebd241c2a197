#include "FuzzRule.h"
#include "analysis/WaveAnalysis.h"
#include "wave/FileIo.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>
#include <vector>

using namespace velorin;

// Feeds each input to the analyser's file entry through a descriptor, as a
// file would arrive, on one thread so that a finding replays the same way.
// Whatever the bytes, it measures or refuses; a measurement holds what a
// measurement must. A broken rule aborts, which the fuzzer reports like a
// crash.

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const FileDescriptor input(memfd_create("analysed", 0));
    require(input.isOpen());
    require(writeFully(input.get(), data, size) == static_cast<long long>(size));
    const WaveSamplesRead samples = readWaveSamples(input.get());
    require(samples.samples || !samples.problem.empty());
    require(!samples.samples || samples.samples->interleaved.size() * sizeof(double) <= 8 * size);
    const WaveSampleFileOpen opened = openWaveSampleFile(input.get());
    require(opened.file || !opened.problem.empty());
    if (opened.file) {
        const WaveSampleFile& file = *opened.file;
        require(file.frames > 0 && static_cast<std::uint64_t>(file.frames) * file.channels <= size);
        std::vector<double> channel(static_cast<std::size_t>(file.frames));
        for (int c = 0; c < file.channels; ++c)
            if (readChannelFrames(file, c, 0, channel).empty())
                for (const double value : channel)
                    require(std::isfinite(value));
    }
    const FileAnalysis result = analyseWaveFile(input.get(), {}, 1);
    if (!result.analysis) {
        require(!result.problem.empty());
        return 0;
    }
    const Analysis& analysis = *result.analysis;
    require(analysis.frames > 0 && analysis.channels > 0);
    require(analysis.perChannel.size() == static_cast<std::size_t>(analysis.channels));
    require(static_cast<std::uint64_t>(analysis.frames) * static_cast<std::uint64_t>(analysis.channels) <= size);
    require(!std::isnan(analysis.loudnessLufs) || !analysis.loudnessNote.empty());
    for (const ChannelAnalysis& channel : analysis.perChannel) {
        require(!(channel.peakDbfs > channel.truePeakDbtp + 1e-9));
        require(channel.clipped >= 0 && channel.clipped <= analysis.frames);
        require(!channel.periodSamples || (*channel.periodSamples > 0 && *channel.periodSamples * 2 <= analysis.frames));
        require(!channel.loopable || channel.periodSamples);
        require(channel.tones.empty() || channel.colour == "tones");
        for (const Tone& tone : channel.tones)
            require(tone.frequencyHz > 0.0 && tone.frequencyHz <= analysis.sampleRate / 2.0 && std::isfinite(tone.levelDbfs));
    }
    return 0;
}
