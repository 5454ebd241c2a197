#pragma once

#include <cstdint>

// The one WAV header record of the program, its setters and its writer.
// Values carry over from one file to the next; nothing resets the record.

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
};

extern WaveHeaderRecord WaveHeader;

constexpr std::int32_t canonicalHeaderLength = 44;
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

// Each writes its value low byte first in a single write and returns what
// the write returned: the byte count, or -1.
long long writeLong(int fd, std::int32_t value);
long long writeShort(int fd, std::int16_t value);

// 44 plus the extra format bytes that writeWaveHeader writes.
std::int32_t waveHeaderLength();

// Writes the record at the descriptor's position and returns the header's
// length, the offset of the first sample byte; -1 when any write failed.
std::int32_t writeWaveHeader(int fd);
