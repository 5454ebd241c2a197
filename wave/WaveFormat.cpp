/*
 * Builds in memory the WAV header that goes before the samples, low byte first, from a format and
 * a frame count. Sizes are worked out before any byte is appended, because the RIFF size and the
 * choice of RF64 stand ahead of the chunks they describe. Those sizes come from constants, not
 * from counting the bytes appended, so a field added to a chunk must be added to its constant too.
 */
#include "wave/WaveFormat.h"

#include "wave/WaveHeader.h"

#include <array>

namespace velorin {

namespace {

constexpr std::uint16_t formatPcm = 1;
constexpr std::uint16_t formatIeeeFloat = 3;
constexpr std::uint16_t formatExtensible = 0xFFFE;
constexpr std::uint32_t extensibleFormatChunkSize = 40;
constexpr std::uint32_t floatFormatChunkSize = 18;
// Counts the chunk's 8-byte identifier and size as well as its 4-byte body, unlike the two format
// sizes above, which are bodies only.
constexpr std::uint32_t factChunkBytes = 12;

// The speaker positions Microsoft assigns to the usual layouts of 1 to 8
// channels: mono centre, stereo, 3.0, quad, 5.0, 5.1, 6.1, 7.1.
constexpr std::array<std::uint32_t, mostChannels + 1> channelMasks{0,     0x4,   0x3,   0x7,  0x33,
                                                    0x37,  0x3F,  0x70F, 0x63F};

// The sub-format GUID's tail shared by every KSDATAFORMAT_SUBTYPE_* of a
// WAVE format tag; its first two bytes are the tag.
constexpr std::array<unsigned char, 14> guidTail{0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

class Bytes {
public:
    void text(const char (&id)[5]) { out_.insert(out_.end(), id, id + 4); }
    void u16(std::uint32_t v) { little(v, 2); }
    void u32(std::uint32_t v) { little(v, 4); }
    void u64(std::uint64_t v)
    {
        little(static_cast<std::uint32_t>(v), 4);
        little(static_cast<std::uint32_t>(v >> 32), 4);
    }
    void raw(const unsigned char* p, std::size_t n) { out_.insert(out_.end(), p, p + n); }
    // Moves the buffer out, so this comes last.
    std::vector<unsigned char> take() { return std::move(out_); }

private:
    void little(std::uint32_t v, int count)
    {
        for (int b = 0; b < count; ++b)
            out_.push_back(static_cast<unsigned char>((v >> (8 * b)) & 0xFFu));
    }
    std::vector<unsigned char> out_;
};

bool isFloat(const WaveFormat& f) { return f.format == SampleFormat::float32; }
bool needsExtensible(const WaveFormat& f)
{
    // The conditional covers the whole right side: channel count and width matter for PCM only, so
    // six-channel float stays plain when floatNamesSpeakers is false.
    return isFloat(f) ? f.floatNamesSpeakers : f.channels > 2 || bitsPerSample(f.format) > 16;
}

std::uint32_t formatChunkSize(const WaveFormat& f)
{
    if (needsExtensible(f))
        return extensibleFormatChunkSize;
    return isFloat(f) ? floatFormatChunkSize : pcmFormatChunkSize;
}

void formatChunk(Bytes& b, const WaveFormat& f)
{
    const auto blockAlign = static_cast<std::uint32_t>(f.channels * bytesPerSample(f.format));
    const std::uint16_t plainTag = isFloat(f) ? formatIeeeFloat : formatPcm;
    b.text("fmt ");
    b.u32(formatChunkSize(f));
    b.u16(needsExtensible(f) ? formatExtensible : plainTag);
    b.u16(static_cast<std::uint32_t>(f.channels));
    b.u32(static_cast<std::uint32_t>(f.sampleRate));
    b.u32(static_cast<std::uint32_t>(f.sampleRate) * blockAlign);
    b.u16(blockAlign);
    b.u16(static_cast<std::uint32_t>(bitsPerSample(f.format)));
    if (needsExtensible(f)) {
        // Counts what follows it: 2 valid bits, 4 mask, 2 tag and 14 tail bytes. With these 2
        // bytes and the first 16 that makes 40.
        b.u16(22);
        b.u16(static_cast<std::uint32_t>(bitsPerSample(f.format)));
        // The count indexes the table unchecked, so it must not exceed mostChannels.
        b.u32(channelMasks[static_cast<std::size_t>(f.channels)]);
        b.u16(plainTag);
        b.raw(guidTail.data(), guidTail.size());
    } else if (isFloat(f)) {
        // An empty extension, whose size field brings the chunk to 18 bytes.
        b.u16(0);
    }
}

} // namespace

std::uint64_t waveDataBytes(const WaveFormat& format, std::uint64_t frames)
{
    return frames * static_cast<std::uint64_t>(format.channels * bytesPerSample(format.format));
}

std::vector<unsigned char> waveHeaderBytes(const WaveFormat& f, std::uint64_t frames)
{
    const std::uint64_t data = waveDataBytes(f, frames);
    const std::uint64_t pad = data % 2;
    const std::uint32_t fact = isFloat(f) ? factChunkBytes : 0;
    const bool rf64 = headerFormFor(data + pad, static_cast<std::int32_t>(formatChunkSize(f) + fact)) == HeaderForm::rf64;
    // The pad counts here but not in the data chunk's size. One frame of 24-bit mono gives 4 + 8 +
    // 40 + 8 + 3 + 1 = 64.
    const std::uint64_t riffSize = 4 + (rf64 ? 8 + ds64ChunkSize : 0) + 8 + formatChunkSize(f) + fact + 8 + data + pad;
    Bytes b;
    b.text(rf64 ? "RF64" : "RIFF");
    b.u32(rf64 ? rf64SizeMarker : static_cast<std::uint32_t>(riffSize));
    b.text("WAVE");
    if (rf64) {
        b.text("ds64");
        b.u32(ds64ChunkSize);
        b.u64(riffSize);
        b.u64(data);
        b.u64(frames);
        // No table of further chunk sizes follows; this count completes the 28 bytes.
        b.u32(0);
    }
    formatChunk(b, f);
    if (fact != 0) {
        b.text("fact");
        b.u32(4);
        b.u32(rf64 || frames > rf64SizeMarker ? rf64SizeMarker : static_cast<std::uint32_t>(frames));
    }
    b.text("data");
    b.u32(rf64 ? rf64SizeMarker : static_cast<std::uint32_t>(data));
    return b.take();
}

} // namespace velorin
