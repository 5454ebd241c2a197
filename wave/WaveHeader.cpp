#include "wave/WaveHeader.h"

#include "wave/FileIo.h"

WaveHeaderRecord WaveHeader{};

namespace {

// Header arithmetic wraps in 32 bits; unsigned operands make that defined.
std::uint32_t bits(std::int32_t v) { return static_cast<std::uint32_t>(v); }

std::int32_t channelsTimes(std::int32_t value)
{
    return static_cast<std::int32_t>(bits(WaveHeader.numberOfChannels) * bits(value) * bits(wholeBytesPerSample()));
}

void updateAverageBytesPerSecond() { WaveHeader.averageBytesPerSecond = channelsTimes(WaveHeader.sampleRate); }
void updateBlockAlign() { WaveHeader.blockAlign = static_cast<std::int16_t>(channelsTimes(1)); }
void updateDataSize() { WaveHeader.dataSize = channelsTimes(WaveHeader.sampleCount); }

// Counted without wrapping, so that a very negative chunk size never turns
// into a huge count, and never more than the record holds.
std::int32_t extraFormatByteCount()
{
    const std::int64_t extra = std::int64_t{WaveHeader.formatChunkSize} - pcmFormatChunkSize;
    if (extra <= 0)
        return 0;
    return extra < maxExtraFormatBytes ? static_cast<std::int32_t>(extra) : maxExtraFormatBytes;
}

bool writeText(int fd, const char (&id)[5]) { return writeFully(fd, id, 4) == 4; }

} // namespace

std::int32_t wholeBytesPerSample() { return WaveHeader.sampleSize / 8; }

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
    WaveHeader.sampleCount = framesPerChannel;
    updateDataSize();
    if (WaveHeader.formatChunkSize == 0)
        WaveHeader.formatChunkSize = pcmFormatChunkSize;
    WaveHeader.chunkSize = static_cast<std::int32_t>(bits(WaveHeader.dataSize) + bits(WaveHeader.formatChunkSize) + 20u);
}

void setFormatTag(std::int16_t tag) { WaveHeader.formatTag = tag; }

long long writeLong(int fd, std::int32_t value)
{
    const std::uint32_t v = bits(value);
    const unsigned char bytes[4] = {static_cast<unsigned char>(v & 0xFFu), static_cast<unsigned char>((v >> 8) & 0xFFu),
                                    static_cast<unsigned char>((v >> 16) & 0xFFu),
                                    static_cast<unsigned char>((v >> 24) & 0xFFu)};
    return writeFully(fd, bytes, sizeof bytes);
}

long long writeShort(int fd, std::int16_t value)
{
    const auto v = static_cast<std::uint16_t>(value);
    const unsigned char bytes[2] = {static_cast<unsigned char>(v & 0xFFu), static_cast<unsigned char>((v >> 8) & 0xFFu)};
    return writeFully(fd, bytes, sizeof bytes);
}

std::int32_t waveHeaderLength() { return canonicalHeaderLength + extraFormatByteCount(); }

std::int32_t writeWaveHeader(int fd)
{
    if (WaveHeader.formatChunkSize == 0)
        WaveHeader.formatChunkSize = pcmFormatChunkSize;
    const WaveHeaderRecord& h = WaveHeader;
    // Every field is written even after a failure, so that the bytes land
    // where they would have landed; the result reports the failure.
    bool ok = writeText(fd, "RIFF");
    ok &= writeLong(fd, h.chunkSize) == 4;
    ok &= writeText(fd, "WAVE");
    ok &= writeText(fd, "fmt ");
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
    ok &= writeText(fd, "data");
    ok &= writeLong(fd, h.dataSize) == 4;
    return ok ? waveHeaderLength() : -1;
}
