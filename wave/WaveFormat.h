#pragma once

#include "wave/SampleFormat.h"

#include <cstdint>
#include <vector>

namespace velorin {

// The header of a file of any of the formats the generator writes, made as
// bytes from values: WAVE_FORMAT_PCM for 16-bit PCM with one or two
// channels, WAVE_FORMAT_EXTENSIBLE for more channels or more than 16 bits,
// IEEE float with a "fact" chunk, and RF64 whenever the sizes pass 32 bits.
// Touches no module-level record.
struct WaveFormat {
    int sampleRate = 44100;
    int channels = 1;
    SampleFormat format = SampleFormat::pcm16;
    // Whether a float header names its channels' speakers, which takes the
    // extensible form. sox warns of every extensible float header it reads,
    // and a recording's channels are inputs, not speakers, so the measuring
    // files take the plain float form with its extension size instead, as
    // sox writes it for any number of channels.
    bool floatNamesSpeakers = true;
};

std::vector<unsigned char> waveHeaderBytes(const WaveFormat& format, std::uint64_t frames);
// The data chunk's bytes; an odd count is followed by a pad byte in the file.
std::uint64_t waveDataBytes(const WaveFormat& format, std::uint64_t frames);

} // namespace velorin
