#include "FuzzRule.h"
#include "wave/FileIo.h"
#include "wave/WaveFile.h"
#include "wave/WaveHeader.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <vector>

using namespace velorin;

// Feeds each input to both readers, the record's and the chunk walker,
// through a descriptor, as a file would arrive, and checks what must hold
// whatever the bytes are. A broken rule aborts, which the fuzzer reports
// like a crash.

namespace {


int descriptorHolding(const std::uint8_t* data, std::size_t size)
{
    const int fd = memfd_create("wave-header", 0);
    require(fd >= 0);
    require(writeFully(fd, data, size) == static_cast<long long>(size));
    require(seekFromStart(fd, 0));
    return fd;
}

std::vector<std::uint8_t> writtenBack()
{
    FileDescriptor out(memfd_create("written", 0));
    require(out.isOpen());
    const std::int32_t length = writeWaveHeader(out.get());
    require(length > 0 && seekFromStart(out.get(), 0));
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    require(readFully(out.get(), bytes.data(), bytes.size()) == length);
    return bytes;
}

std::FILE* nowhere()
{
    static std::FILE* const devNull = std::fopen("/dev/null", "w");
    require(devNull != nullptr);
    return devNull;
}

bool isChunk(const ChunkPlace& chunk, const char* id) { return std::equal(chunk.id.begin(), chunk.id.end(), id); }

void checkWalk(const WaveFileRead& read, std::size_t size)
{
    require(read.errorNumber == 0);
    if (!read.info) {
        require(!read.problem.empty());
        return;
    }
    const WaveFileInfo& info = *read.info;
    require(read.problem.empty());
    require(info.formatChunkSize >= 16 && info.extraFormatBytes.size() == info.formatChunkSize - 16);
    require(!info.extensible || info.formatTag == 0xFFFE);
    require(info.dataOffset <= size);
    const std::uint64_t present = size - info.dataOffset;
    require(info.missingDataBytes == (info.dataSize > present ? info.dataSize - present : 0));
    const auto data = std::find_if(info.chunks.begin(), info.chunks.end(), [](auto& c) { return isChunk(c, "data"); });
    require(data != info.chunks.end() && data->offset + 8 == info.dataOffset && data->size == info.dataSize);
    for (std::size_t i = 0; i < info.chunks.size(); ++i)
        require(info.chunks[i].offset + 8 <= size && (i == 0 || info.chunks[i - 1].offset < info.chunks[i].offset));
    if (const auto layout = sampleLayout(info))
        require(layout->bytesPerSample * layout->channels == info.blockAlign);
    frameCount(info);
    printHeaderFields(info, formatName(info), nowhere());
    printFileDetails(info, nowhere());
}

// Where both readers take a file whose format chunk has no pad byte, they
// read the same chunks, so the record holds what the walker found.
void checkRecordAgrees(const WaveFileInfo& info, std::int32_t length)
{
    const WaveHeaderRecord& h = WaveHeader;
    require(static_cast<std::uint64_t>(length) == info.dataOffset);
    require(static_cast<std::uint32_t>(h.formatChunkSize) == info.formatChunkSize);
    require(static_cast<std::uint16_t>(h.formatTag) == info.formatTag);
    require(static_cast<std::uint16_t>(h.numberOfChannels) == info.channels);
    require(static_cast<std::uint32_t>(h.sampleRate) == info.sampleRate);
    require(static_cast<std::uint32_t>(h.averageBytesPerSecond) == info.averageBytesPerSecond);
    require(static_cast<std::uint16_t>(h.blockAlign) == info.blockAlign);
    require(static_cast<std::uint16_t>(h.sampleSize) == info.bitsPerSample);
    require(static_cast<std::uint32_t>(h.dataSize) == info.dataSizeField);
    require((h.isRf64 ? h.ds64.dataSize : info.dataSizeField) == info.dataSize);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Every input starts from the program's initial record, so that a
    // finding replays on its own.
    WaveHeader = WaveHeaderRecord{};
    const FileDescriptor input(descriptorHolding(data, size));
    const std::int32_t length = readWaveHeader(input.get());

    require(static_cast<std::uint32_t>(WaveHeader.formatChunkSize) <= maxFormatChunkSize);
    require(waveHeaderLength() <= rf64HeaderLength + maxExtraFormatBytes);
    const std::int32_t count = getSampleCount();
    const std::int64_t longCount = getLongSampleCount();
    getSampleSize();
    getSampleRate();
    printWaveHeader(nowhere());
    const WaveFileRead walked = readWaveFile(input.get());
    checkWalk(walked, size);
    const bool recordHolds = walked.info && walked.info->formatChunkSize <= maxFormatChunkSize &&
                             walked.info->dataOffset <= static_cast<std::uint64_t>(INT32_MAX);
    if (length < 0) {
        require(length == -1 && WaveHeader.headerValid == 0 && count == -1 && longCount == -1);
        require(!recordHolds);
        return 0;
    }
    if (walked.info && walked.info->formatChunkSize % 2 == 0)
        checkRecordAgrees(*walked.info, length);
    require(WaveHeader.headerValid == 1 && length >= waveHeaderLength());
    require(static_cast<std::size_t>(length) <= size);
    require(count >= 0 && count == WaveHeader.sampleCount);
    require(longCount >= count && (longCount == count || count == INT32_MAX));
    // Other chunks move the first sample further on.
    if (length > waveHeaderLength())
        return 0;
    // What was read, written again, is the header the file began with, but
    // for a format chunk size of 0, which the writer takes as not yet set,
    // and for "BW64", which it writes as "RF64".
    std::vector<std::uint8_t> expected(data, data + length);
    const std::size_t formatChunkSizeOffset = WaveHeader.isRf64 ? 16 + 8 + ds64ChunkSize : 16;
    if (WaveHeader.formatChunkSize == 0)
        expected[formatChunkSizeOffset] = pcmFormatChunkSize;
    if (std::equal(expected.begin(), expected.begin() + 4, "BW64"))
        std::copy_n("RF64", 4, expected.begin());
    require(writtenBack() == expected);
    return 0;
}
