#pragma once

#include <cstdint>
#include <cstdio>

// The one WAV header record of the program, its setters and its writer,
// and the reader, queries and text report that fill it from a file.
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

// Reading. Every number is read low byte first. A read that gets fewer
// bytes than it asks for stores nothing and answers false, so no field
// ever holds bytes the file did not supply.
bool readLong(int fd, std::int32_t& value);
bool readShort(int fd, std::int16_t& value);

// The largest format chunk whose extra bytes the record can hold.
constexpr std::uint32_t maxFormatChunkSize = pcmFormatChunkSize + maxExtraFormatBytes;

// Reads a RIFF/WAVE header strictly in sequence from the descriptor's
// position and returns the offset of the first sample byte, where the
// descriptor then stands. Returns -1 and leaves headerValid 0 when the
// header is refused: a wrong identifier, a format chunk larger than
// maxFormatChunkSize, or a file that ends inside the header. Fields read
// before the refusal keep the file's bytes, the others their old values.
std::int32_t readWaveHeader(int fd);

// The queries answer -1 while headerValid is 0; a field that holds -1
// answers the same.
std::int32_t getSampleSize();
std::int32_t getSampleRate();
// Sample frames in the data, from the current fields: dataSize read as
// unsigned divided by numberOfChannels times the whole bytes per sample,
// truncated. 0 unless both factors are positive, and capped at INT32_MAX
// when the count exceeds what the signed result holds (8-bit data past
// 2 GiB).
std::int32_t getSampleCount();

struct FormatTagName {
    std::int32_t code;
    const char* text;
};
constexpr int formatTagNameCount = 105;
// Ascending by code; the last row, 0xFFFF, names every tag no other row has.
extern const FormatTagName formatTagNames[formatTagNameCount];
// The tag is looked up as the unsigned 16-bit value the file holds.
const char* formatTagName(std::int16_t tag);

// Prints the record's fields as ten texts, whatever headerValid holds. The
// 32-bit sizes and rates and the format tag are printed unsigned, as the
// file means them; the other 16-bit fields with their sign.
void printWaveHeader(std::FILE* out = stdout);
