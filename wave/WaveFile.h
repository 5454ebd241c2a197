#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace velorin {

// The room of WAV files: their layout, headers, reading and safe output
// (wave/SafeOutput.h), and the sample formats they hold
// (wave/SampleFormat.h); it knows nothing of noise. Most readers call
// readWaveFile(fd).

// Reading any WAV file as a value: its chunks walked as RIFF lays them out,
// what its format chunk says, and where its samples are. Nothing here reads
// or writes the module-level header record.

enum class WaveForm { riff, rf64, bw64 };
// "RIFF", "RF64" or "BW64", as the file begins.
const char* formIdentifier(WaveForm form);

using ChunkId = std::array<char, 4>;

struct ChunkPlace {
    ChunkId id;
    // Where the chunk's identifier stands, and the size of its body: the
    // 64-bit one from "ds64" where the 32-bit field defers to it.
    std::uint64_t offset;
    std::uint64_t size;
};

using Guid = std::array<std::uint8_t, 16>;

// The part of a WAVE_FORMAT_EXTENSIBLE format beyond the first 16 bytes.
struct ExtensibleFormat {
    std::uint16_t validBitsPerSample;
    std::uint32_t channelMask;
    Guid subFormat;
};

struct WaveFileInfo {
    WaveForm form;
    // The form's size as its field holds it, and its true size (from
    // "ds64" in RF64 and BW64).
    std::uint32_t formSizeField;
    std::uint64_t formSize;
    std::uint32_t formatChunkSize;
    std::uint16_t formatTag;
    std::uint16_t channels;
    std::uint32_t sampleRate;
    std::uint32_t averageBytesPerSecond;
    std::uint16_t blockAlign;
    std::uint16_t bitsPerSample;
    // The format chunk's bytes after its first 16.
    std::vector<std::uint8_t> extraFormatBytes;
    std::optional<ExtensibleFormat> extensible;
    // Frames per channel as the "fact" chunk gives them (from "ds64" where
    // its field defers to it).
    std::optional<std::uint64_t> factSampleCount;
    // The sample count that "ds64" holds, 0 in a RIFF file.
    std::uint64_t ds64SampleCount;
    // The first sample byte, the data chunk's size field and its true size.
    std::uint64_t dataOffset;
    std::uint32_t dataSizeField;
    std::uint64_t dataSize;
    // How many of the data chunk's bytes lie beyond the end of the file.
    std::uint64_t missingDataBytes;
    // Every chunk after "WAVE", in file order.
    std::vector<ChunkPlace> chunks;
};

struct WaveFileRead {
    std::optional<WaveFileInfo> info;
    // Why the file was refused, naming what was found and where.
    std::string problem;
    // The system's error number when a read failed, else 0.
    int errorNumber = 0;
};

// Reads the file from its first byte, whatever the descriptor's position,
// which it leaves anywhere. A data chunk that runs past the end of the file
// is accepted and its missing bytes counted; everything else that cannot be
// read as a WAV file is refused.
WaveFileRead readWaveFile(int fd);

enum class SampleEncoding { pcm, ieeeFloat, aLaw, muLaw, other };
// The format tag, or for WAVE_FORMAT_EXTENSIBLE the sub-format.
SampleEncoding sampleEncoding(const WaveFileInfo& info);
const char* sampleEncodingName(SampleEncoding encoding);

// Interleaved samples of one encoding, each in whole bytes, low byte first;
// 8-bit PCM is unsigned, wider PCM two's complement.
struct SampleLayout {
    SampleEncoding encoding;
    int bytesPerSample;
    int channels;
};
// Present when the data holds plain samples a reader can decode: PCM of 1
// to 4 bytes, float of 4 or 8, a-law or mu-law of 1, and a block align of
// exactly one sample per channel.
std::optional<SampleLayout> sampleLayout(const WaveFileInfo& info);

// Frames per channel that the data chunk's size describes: its size over
// the block align for plain samples, else the "fact" count if any.
std::optional<std::uint64_t> frameCount(const WaveFileInfo& info);

// The text the report gives beside the format tag.
std::string formatName(const WaveFileInfo& info);

// The header report's ten lines, with `formatText` beside the tag.
void printHeaderFields(const WaveFileInfo& info, const std::string& formatText, std::FILE* out);
// What a file holds beyond those lines: the extensible format's fields,
// the fact count, the chunks other than "ds64", "fmt " and "data", and the
// data's missing bytes. Nothing for a plain file of ours.
void printFileDetails(const WaveFileInfo& info, std::FILE* out);

} // namespace velorin
