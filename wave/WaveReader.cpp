#include "wave/FileIo.h"
#include "wave/WaveFile.h"
#include "wave/WaveHeader.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>

namespace velorin {

namespace {

// Stores `size` bytes into `field` only when all of them arrived.
bool readStored(int fd, void* field, std::size_t size)
{
    unsigned char scratch[maxExtraFormatBytes];
    if (size > sizeof scratch || readFully(fd, scratch, size) != static_cast<long long>(size))
        return false;
    std::memcpy(field, scratch, size);
    return true;
}

// The identifier is stored even when it is wrong, so that a caller can see
// what the file held.
bool readIdentifier(int fd, char (&field)[4], const char (&expected)[5])
{
    return readStored(fd, field, sizeof field) && std::memcmp(field, expected, sizeof field) == 0;
}

bool readLongLong(int fd, std::uint64_t& value)
{
    unsigned char b[8];
    if (!readStored(fd, b, sizeof b))
        return false;
    value = 0;
    for (int i = 0; i < 8; ++i)
        value |= std::uint64_t{b[i]} << (8 * i);
    return true;
}

// The true sizes of an RF64 file. A table of further chunk sizes is not
// taken: no file of ours has one, and the header could not be written back.
bool readDs64Chunk(int fd)
{
    char id[4];
    std::int32_t size = 0;
    std::int32_t tableLength = 0;
    Rf64Sizes sizes{};
    if (!readIdentifier(fd, id, "ds64") || !readLong(fd, size) || size != ds64ChunkSize)
        return false;
    if (!readLongLong(fd, sizes.riffSize) || !readLongLong(fd, sizes.dataSize) ||
        !readLongLong(fd, sizes.sampleCount) || !readLong(fd, tableLength) || tableLength != 0)
        return false;
    WaveHeader.ds64 = sizes;
    return true;
}

bool readForm(int fd)
{
    if (!readStored(fd, WaveHeader.riffId, sizeof WaveHeader.riffId))
        return false;
    const bool rf64 = std::memcmp(WaveHeader.riffId, "RF64", 4) == 0;
    if (!rf64 && std::memcmp(WaveHeader.riffId, "RIFF", 4) != 0)
        return false;
    WaveHeader.isRf64 = rf64 ? 1 : 0;
    return readLong(fd, WaveHeader.chunkSize) && readIdentifier(fd, WaveHeader.waveId, "WAVE") &&
           (!rf64 || readDs64Chunk(fd));
}

// The size is read as the unsigned value the file means and checked before
// it is stored, so the record never holds a size whose extra bytes it
// cannot keep and the writer never meets one.
bool readFormatChunkSize(int fd)
{
    std::int32_t size = 0;
    if (!readLong(fd, size) || static_cast<std::uint32_t>(size) > maxFormatChunkSize)
        return false;
    WaveHeader.formatChunkSize = size;
    return true;
}

// All six are read even when the chunk size says there are fewer, as the
// writer always writes them.
bool readFormatFields(int fd)
{
    WaveHeaderRecord& h = WaveHeader;
    return readShort(fd, h.formatTag) && readShort(fd, h.numberOfChannels) && readLong(fd, h.sampleRate) &&
           readLong(fd, h.averageBytesPerSecond) && readShort(fd, h.blockAlign) && readShort(fd, h.sampleSize);
}

bool readExtraFormatBytes(int fd)
{
    const auto extra = static_cast<std::size_t>(extraFormatByteCount());
    return extra == 0 || readStored(fd, WaveHeader.extraFormatBytes, extra);
}

bool readFormatChunk(int fd)
{
    return readIdentifier(fd, WaveHeader.fmtId, "fmt ") && readFormatChunkSize(fd) && readFormatFields(fd) &&
           readExtraFormatBytes(fd);
}

// Only the data chunk may follow the format chunk.
bool readDataChunkHeader(int fd)
{
    return readIdentifier(fd, WaveHeader.dataId, "data") && readLong(fd, WaveHeader.dataSize);
}

// An RF64 file's 32-bit sizes must say that ds64 holds the sizes, and the
// form must be large enough to hold the data behind the header.
bool sizesAgree()
{
    if (!WaveHeader.isRf64)
        return true;
    const Rf64Sizes& sizes = WaveHeader.ds64;
    const auto headerAfterSizeField = static_cast<std::uint64_t>(waveHeaderLength() - 8);
    return static_cast<std::uint32_t>(WaveHeader.chunkSize) == rf64SizeMarker &&
           static_cast<std::uint32_t>(WaveHeader.dataSize) == rf64SizeMarker &&
           sizes.riffSize >= headerAfterSizeField && sizes.dataSize <= sizes.riffSize - headerAfterSizeField;
}

std::uint64_t dataBytes()
{
    return WaveHeader.isRf64 ? WaveHeader.ds64.dataSize : static_cast<std::uint32_t>(WaveHeader.dataSize);
}

// A negative channel count or sample size describes no samples, even when
// both are negative and their product is not.
std::uint64_t framesInData()
{
    const std::int32_t bytesPerSample = wholeBytesPerSample();
    if (WaveHeader.numberOfChannels <= 0 || bytesPerSample <= 0)
        return 0;
    const std::uint64_t frameBytes = static_cast<std::uint64_t>(WaveHeader.numberOfChannels) * bytesPerSample;
    return dataBytes() / frameBytes;
}

std::int32_t framesInDataCapped()
{
    constexpr std::uint64_t largest = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::min(framesInData(), largest));
}

// The canonical header read in sequence, as the record has always been
// filled.
bool readInSequence(int fd)
{
    return readForm(fd) && readFormatChunk(fd) && readDataChunkHeader(fd) && sizesAgree();
}

// A file whose chunks are laid out otherwise is taken when the record can
// hold what it says and the first sample's offset fits the result.
bool recordHolds(const WaveFileInfo& info)
{
    return info.formatChunkSize <= maxFormatChunkSize &&
           info.dataOffset <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
}

void storeIdentifier(char (&field)[4], const char* text) { std::memcpy(field, text, sizeof field); }

void storeForm(const WaveFileInfo& info)
{
    WaveHeaderRecord& h = WaveHeader;
    storeIdentifier(h.riffId, formIdentifier(info.form));
    h.chunkSize = static_cast<std::int32_t>(info.formSizeField);
    storeIdentifier(h.waveId, "WAVE");
    h.isRf64 = info.form == WaveForm::riff ? 0 : 1;
    if (h.isRf64)
        h.ds64 = {info.formSize, info.dataSize, info.ds64SampleCount};
}

void storeFormat(const WaveFileInfo& info)
{
    WaveHeaderRecord& h = WaveHeader;
    storeIdentifier(h.fmtId, "fmt ");
    h.formatChunkSize = static_cast<std::int32_t>(info.formatChunkSize);
    h.formatTag = static_cast<std::int16_t>(info.formatTag);
    h.numberOfChannels = static_cast<std::int16_t>(info.channels);
    h.sampleRate = static_cast<std::int32_t>(info.sampleRate);
    h.averageBytesPerSecond = static_cast<std::int32_t>(info.averageBytesPerSecond);
    h.blockAlign = static_cast<std::int16_t>(info.blockAlign);
    h.sampleSize = static_cast<std::int16_t>(info.bitsPerSample);
    std::copy(info.extraFormatBytes.begin(), info.extraFormatBytes.end(), h.extraFormatBytes);
}

void storeDataChunk(const WaveFileInfo& info)
{
    storeIdentifier(WaveHeader.dataId, "data");
    WaveHeader.dataSize = static_cast<std::int32_t>(info.dataSizeField);
}

// Chunks before, between or after the format and the data: the record
// gets what the file's chunks say, as if they stood in the canonical order.
bool readByChunks(int fd, std::int32_t& dataOffset)
{
    const WaveFileRead read = readWaveFile(fd);
    if (!read.info || !recordHolds(*read.info) || !seekFromStart(fd, read.info->dataOffset))
        return false;
    storeForm(*read.info);
    storeFormat(*read.info);
    storeDataChunk(*read.info);
    dataOffset = static_cast<std::int32_t>(read.info->dataOffset);
    return true;
}

std::int32_t unlessInvalid(std::int32_t value) { return WaveHeader.headerValid ? value : -1; }

unsigned long asUnsigned(std::int32_t value) { return static_cast<std::uint32_t>(value); }
unsigned asUnsigned(std::int16_t value) { return static_cast<std::uint16_t>(value); }

// The record's fields as the value the report prints.
WaveFileInfo recordAsInfo()
{
    const WaveHeaderRecord& h = WaveHeader;
    WaveFileInfo info{};
    info.formSize = h.isRf64 ? h.ds64.riffSize : asUnsigned(h.chunkSize);
    info.formatChunkSize = static_cast<std::uint32_t>(h.formatChunkSize);
    info.formatTag = static_cast<std::uint16_t>(h.formatTag);
    info.channels = static_cast<std::uint16_t>(h.numberOfChannels);
    info.sampleRate = static_cast<std::uint32_t>(h.sampleRate);
    info.averageBytesPerSecond = static_cast<std::uint32_t>(h.averageBytesPerSecond);
    info.blockAlign = static_cast<std::uint16_t>(h.blockAlign);
    info.bitsPerSample = static_cast<std::uint16_t>(h.sampleSize);
    info.dataSize = dataBytes();
    return info;
}

} // namespace

bool readLong(int fd, std::int32_t& value)
{
    unsigned char b[4];
    if (!readStored(fd, b, sizeof b))
        return false;
    value = static_cast<std::int32_t>(std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
                                      std::uint32_t{b[3]} << 24);
    return true;
}

bool readShort(int fd, std::int16_t& value)
{
    unsigned char b[2];
    if (!readStored(fd, b, sizeof b))
        return false;
    value = static_cast<std::int16_t>(b[0] | b[1] << 8);
    return true;
}

std::int32_t readWaveHeader(int fd)
{
    WaveHeader.headerValid = 0;
    std::int32_t dataOffset = 0;
    if (readInSequence(fd)) {
        dataOffset = waveHeaderLength();
    } else if (!readByChunks(fd, dataOffset)) {
        return -1;
    }
    WaveHeader.sampleCount = framesInDataCapped();
    WaveHeader.headerValid = 1;
    return dataOffset;
}

std::int32_t getSampleSize() { return unlessInvalid(WaveHeader.sampleSize); }
std::int32_t getSampleRate() { return unlessInvalid(WaveHeader.sampleRate); }
std::int32_t getSampleCount() { return unlessInvalid(framesInDataCapped()); }

std::int64_t getLongSampleCount()
{
    constexpr std::uint64_t largest = std::numeric_limits<std::int64_t>::max();
    return WaveHeader.headerValid ? static_cast<std::int64_t>(std::min(framesInData(), largest)) : -1;
}

const char* formatTagName(std::int16_t tag)
{
    const std::int32_t code = asUnsigned(tag);
    const FormatTagName* const last = std::end(formatTagNames) - 1;
    return std::find_if(std::begin(formatTagNames), last, [code](const FormatTagName& row) { return row.code == code; })
        ->text;
}

void printWaveHeader(std::FILE* out)
{
    printHeaderFields(recordAsInfo(), formatTagName(WaveHeader.formatTag), out);
}

} // namespace velorin
