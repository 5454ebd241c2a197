#pragma once

#include <cstdint>

// The one WAV header record of the program, its setters and its writer.
// Values carry over from one file to the next; nothing resets the record.

// The true sizes of an RF64 file, whose 32-bit size fields hold 0xFFFFFFFF.
struct Rf64Sizes {
    std::uint64_t riffSize;
    std::uint64_t dataSize;
    std::uint64_t sampleCount;
};

struct WaveHeaderRecord {
    unsigned char extraFormatBytes[256];
    char riffId[4];
    std::int32_t chunkSize;
    char waveId[4];
    char fmtId[4];
    std::int32_t formatChunkSize;
    std::int16_t formatTag;
    std::int16_t numberOfChannels;
    std::int32_t sampleRate;
    std::int32_t averageBytesPerSecond;
    std::int16_t blockAlign;
    std::int16_t sampleSize;
    char dataId[4];
    std::int32_t dataSize;
    std::int32_t sampleCount;
    std::int32_t headerValid;
    // 1 while the record describes an RF64 file; then ds64 holds its sizes.
    std::int32_t isRf64;
    Rf64Sizes ds64;
};

extern WaveHeaderRecord WaveHeader;

constexpr std::int32_t canonicalHeaderLength = 44;
// "RF64", size, "WAVE", a 28-byte "ds64" chunk, the format and data chunk
// headers.
constexpr std::int32_t rf64HeaderLength = 80;
constexpr std::int32_t ds64ChunkSize = 28;
constexpr std::int32_t pcmFormatChunkSize = 16;
constexpr std::int32_t maxExtraFormatBytes = 256;

// Bits per sample divided by 8, truncated toward zero; every derived size
// uses this same value.
std::int32_t wholeBytesPerSample();

void setSampleSize(std::int16_t bitsPerSample);
void setChannels(std::int16_t channels);
void setSampleRate(std::int32_t framesPerSecond);
void setSampleCount(std::int32_t framesPerChannel);
void setFormatTag(std::int16_t tag);

enum class HeaderForm { riffWave, rf64 };
// The one place that decides which header a file needs: the classic one
// while its RIFF size fits in 32 bits, RF64 beyond.
HeaderForm headerFormFor(std::uint64_t dataBytes, std::int32_t formatChunkSize = pcmFormatChunkSize);
// Like setSampleCount, for counts of any length: a file that the classic
// header cannot describe is described as RF64.
void setLongSampleCount(std::uint64_t framesPerChannel);

// Each writes its value low byte first in a single write and returns what
// the write returned: the byte count, or -1.
long long writeLong(int fd, std::int32_t value);
long long writeShort(int fd, std::int16_t value);
long long writeLongLong(int fd, std::uint64_t value);

// 44 (80 for RF64) plus the extra format bytes that writeWaveHeader writes.
std::int32_t waveHeaderLength();

// Writes the record at the descriptor's position and returns the header's
// length, the offset of the first sample byte; -1 when any write failed.
std::int32_t writeWaveHeader(int fd);
