/*
 * Keeps the fields of one shared WAV header record consistent with each other and writes that
 * record out as little-endian bytes. The setters store a value and recompute sizes derived from
 * it, all through the same 32-bit product. Size and channel setters come before the sample count,
 * because among the setters only the two count setters work out chunkSize and choose between the
 * RIFF and RF64 forms. writeWaveHeader then emits an opening for that form, the format chunk and
 * the data chunk header, and its result reports a failure of any write.
 */
#include "wave/WaveHeader.h"

#include "wave/FileIo.h"

namespace velorin {

WaveHeaderRecord WaveHeader{};

namespace {

// Header arithmetic wraps in 32 bits; unsigned operands make that defined.
std::uint32_t bits(std::int32_t v) { return static_cast<std::uint32_t>(v); }

// Channels times value times whole bytes per sample, the product behind all three derived fields.
// With 2 channels of 16 bits, a value of 1 gives a blockAlign of 4 and a value of 44100 gives
// 176400 bytes per second.
std::int32_t channelsTimes(std::int32_t value)
{
    return static_cast<std::int32_t>(bits(WaveHeader.numberOfChannels) * bits(value) * bits(wholeBytesPerSample()));
}

void updateAverageBytesPerSecond() { WaveHeader.averageBytesPerSecond = channelsTimes(WaveHeader.sampleRate); }
void updateBlockAlign() { WaveHeader.blockAlign = static_cast<std::int16_t>(channelsTimes(1)); }
void updateDataSize() { WaveHeader.dataSize = channelsTimes(WaveHeader.sampleCount); }

// The array type admits only four-character literals; their terminating null is not written.
bool writeText(int fd, const char (&id)[5]) { return writeFully(fd, id, 4) == 4; }

// A zero size, as in a record never filled, stands for the plain 16-byte chunk, since the six
// format fields are written in any case.
std::int32_t effectiveFormatChunkSize(std::int32_t size) { return size == 0 ? pcmFormatChunkSize : size; }

// Every field is written even after a failure, so that the bytes land where
// they would have landed; the result reports the failure.
bool writeRiffOpening(int fd)
{
    bool ok = writeText(fd, "RIFF");
    ok &= writeLong(fd, WaveHeader.chunkSize) == 4;
    // The call stands left of && so that an earlier failure cannot short-circuit it away.
    return writeText(fd, "WAVE") && ok;
}

bool writeRf64Opening(int fd)
{
    const Rf64Sizes& sizes = WaveHeader.ds64;
    bool ok = writeText(fd, "RF64");
    ok &= writeLong(fd, WaveHeader.chunkSize) == 4;
    ok &= writeText(fd, "WAVE");
    ok &= writeText(fd, "ds64");
    ok &= writeLong(fd, ds64ChunkSize) == 4;
    ok &= writeLongLong(fd, sizes.riffSize) == 8;
    ok &= writeLongLong(fd, sizes.dataSize) == 8;
    ok &= writeLongLong(fd, sizes.sampleCount) == 8;
    // The ds64 chunk ends with a table length of zero, which completes its 28 bytes: 8 + 8 + 8 +
    // 4. readDs64Chunk refuses any other length.
    return writeLong(fd, 0) == 4 && ok;
}

bool writeFormatChunk(int fd)
{
    const WaveHeaderRecord& h = WaveHeader;
    bool ok = writeText(fd, "fmt ");
    ok &= writeLong(fd, h.formatChunkSize) == 4;
    ok &= writeShort(fd, h.formatTag) == 2;
    ok &= writeShort(fd, h.numberOfChannels) == 2;
    ok &= writeLong(fd, h.sampleRate) == 4;
    ok &= writeLong(fd, h.averageBytesPerSecond) == 4;
    ok &= writeShort(fd, h.blockAlign) == 2;
    ok &= writeShort(fd, h.sampleSize) == 2;
    const std::int32_t extra = extraFormatByteCount();
    if (extra > 0)
        ok &= writeFully(fd, h.extraFormatBytes, static_cast<std::size_t>(extra)) == extra;
    return ok;
}

} // namespace

std::int32_t wholeBytesPerSample() { return WaveHeader.sampleSize / 8; }

// Counted without wrapping, so that a very negative chunk size never turns
// into a huge count, and never more than the record holds.
std::int32_t extraFormatByteCount()
{
    const std::int64_t extra = std::int64_t{WaveHeader.formatChunkSize} - pcmFormatChunkSize;
    if (extra <= 0)
        return 0;
    return extra < maxExtraFormatBytes ? static_cast<std::int32_t>(extra) : maxExtraFormatBytes;
}

void setSampleSize(std::int16_t bitsPerSample)
{
    WaveHeader.sampleSize = bitsPerSample;
    updateAverageBytesPerSecond();
    updateBlockAlign();
    updateDataSize();
}

void setChannels(std::int16_t channels)
{
    WaveHeader.numberOfChannels = channels;
    updateAverageBytesPerSecond();
    updateBlockAlign();
}

void setSampleRate(std::int32_t framesPerSecond)
{
    WaveHeader.sampleRate = framesPerSecond;
    updateAverageBytesPerSecond();
}

void setSampleCount(std::int32_t framesPerChannel)
{
    WaveHeader.isRf64 = 0;
    WaveHeader.sampleCount = framesPerChannel;
    updateDataSize();
    WaveHeader.formatChunkSize = effectiveFormatChunkSize(WaveHeader.formatChunkSize);
    // The 20 bytes are "WAVE" and the id and size of the format and data chunks. For 1000 mono
    // 16-bit frames this gives 2000 + 16 + 20 = 2036, the whole length less the first 8 bytes.
    WaveHeader.chunkSize = static_cast<std::int32_t>(bits(WaveHeader.dataSize) + bits(WaveHeader.formatChunkSize) + 20u);
}

void setFormatTag(std::int16_t tag) { WaveHeader.formatTag = tag; }

HeaderForm headerFormFor(std::uint64_t dataBytes, std::int32_t formatChunkSize)
{
    // Summed in 64 bits so the limit can be tested: with a 16-byte format chunk, 4294967259 data
    // bytes still fit RIFF and one more needs RF64.
    const std::uint64_t riffSize = dataBytes + static_cast<std::uint64_t>(effectiveFormatChunkSize(formatChunkSize)) + 20u;
    return riffSize <= 0xFFFFFFFFu ? HeaderForm::riffWave : HeaderForm::rf64;
}

void setLongSampleCount(std::uint64_t framesPerChannel)
{
    const std::int64_t frameBytes = std::int64_t{WaveHeader.numberOfChannels} * wholeBytesPerSample();
    const std::uint64_t dataBytes = frameBytes > 0 ? framesPerChannel * static_cast<std::uint64_t>(frameBytes) : 0;
    if (headerFormFor(dataBytes, WaveHeader.formatChunkSize) == HeaderForm::riffWave) {
        // A count past 2^31 turns negative here, but the unsigned product keeps the right low 32
        // bits: 3000000000 mono 8-bit frames still give that dataSize when read as unsigned.
        setSampleCount(static_cast<std::int32_t>(framesPerChannel));
        return;
    }
    WaveHeader.formatChunkSize = effectiveFormatChunkSize(WaveHeader.formatChunkSize);
    WaveHeader.isRf64 = 1;
    // Everything after the form's own size field.
    const std::uint64_t riffSize = std::uint64_t{rf64HeaderLength - 8} + static_cast<std::uint64_t>(extraFormatByteCount()) + dataBytes;
    WaveHeader.ds64 = {riffSize, dataBytes, framesPerChannel};
    WaveHeader.chunkSize = static_cast<std::int32_t>(rf64SizeMarker);
    // A later setSampleSize would overwrite this marker with a computed size, so the count has to
    // be set last.
    WaveHeader.dataSize = static_cast<std::int32_t>(rf64SizeMarker);
    WaveHeader.sampleCount = static_cast<std::int32_t>(rf64SizeMarker);
}

long long writeLong(int fd, std::int32_t value)
{
    const std::uint32_t v = bits(value);
    const unsigned char bytes[4] = {static_cast<unsigned char>(v & 0xFFu), static_cast<unsigned char>((v >> 8) & 0xFFu),
                                    static_cast<unsigned char>((v >> 16) & 0xFFu),
                                    static_cast<unsigned char>((v >> 24) & 0xFFu)};
    return writeFully(fd, bytes, sizeof bytes);
}

long long writeLongLong(int fd, std::uint64_t value)
{
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFFu);
    return writeFully(fd, bytes, sizeof bytes);
}

long long writeShort(int fd, std::int16_t value)
{
    const auto v = static_cast<std::uint16_t>(value);
    const unsigned char bytes[2] = {static_cast<unsigned char>(v & 0xFFu), static_cast<unsigned char>((v >> 8) & 0xFFu)};
    return writeFully(fd, bytes, sizeof bytes);
}

std::int32_t waveHeaderLength()
{
    return headerLengthOf(WaveHeader.isRf64 ? HeaderForm::rf64 : HeaderForm::riffWave) + extraFormatByteCount();
}

std::int32_t writeWaveHeader(int fd)
{
    // Settled before writing, or a zero size would announce an empty format chunk ahead of its 16
    // bytes.
    WaveHeader.formatChunkSize = effectiveFormatChunkSize(WaveHeader.formatChunkSize);
    bool ok = WaveHeader.isRf64 ? writeRf64Opening(fd) : writeRiffOpening(fd);
    ok &= writeFormatChunk(fd);
    ok &= writeText(fd, "data");
    ok &= writeLong(fd, WaveHeader.dataSize) == 4;
    return ok ? waveHeaderLength() : -1;
}

} // namespace velorin
