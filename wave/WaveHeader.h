#pragma once

#include <cstdint>
#include <cstdio>

namespace velorin {

// The one WAV header record of the program, its setters and its writer,
// and the reader, queries and text report that fill it from a file.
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
// What an RF64 file holds in its 32-bit size fields.
constexpr std::uint32_t rf64SizeMarker = 0xFFFFFFFFu;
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
// Bytes before the first sample with a 16-byte format chunk.
constexpr std::int32_t headerLengthOf(HeaderForm form)
{
    return form == HeaderForm::rf64 ? rf64HeaderLength : canonicalHeaderLength;
}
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

// The format chunk's bytes after its first 16, at most 256.
std::int32_t extraFormatByteCount();

// 44 (80 for RF64) plus the extra format bytes that writeWaveHeader writes.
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

// Reads a WAV file's header and returns the offset of the first sample
// byte, where the descriptor then stands. A canonical RIFF/WAVE or RF64
// header (the format chunk right after "WAVE" or "ds64", the data chunk
// right after it) is read strictly in sequence from the descriptor's
// position, as the record has always been filled. Any other file that
// readWaveFile accepts (reading from the file's first byte) fills the
// record as its canonical header would, when its format chunk is at most
// maxFormatChunkSize bytes and its first sample lies within 2^31 bytes.
// Otherwise returns -1 and leaves headerValid 0: a wrong identifier, a
// format chunk larger than maxFormatChunkSize, an RF64 "ds64" chunk that
// is missing, short or disagrees with the 32-bit sizes, a file without a
// format and a data chunk, or a file that ends inside the header. Then the
// fields read in sequence before the refusal keep the file's bytes, the
// others their old values.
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
// The same count uncapped, as RF64 files need; -1 while headerValid is 0.
std::int64_t getLongSampleCount();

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
// file means them, and an RF64 file's sizes as its true 64-bit values; the
// other 16-bit fields with their sign.
void printWaveHeader(std::FILE* out = stdout);

} // namespace velorin
