#include "wave/FileIo.h"
#include "wave/WaveHeader.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <vector>

using namespace velorin;

// Feeds each input to the header reader through a descriptor, as a file
// would arrive, and checks what must hold whatever the bytes are. A broken
// rule aborts, which the fuzzer reports like a crash.

namespace {

void require(bool rule)
{
    if (!rule)
        std::abort();
}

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
    if (length < 0) {
        require(length == -1 && WaveHeader.headerValid == 0 && count == -1 && longCount == -1);
        return 0;
    }
    require(WaveHeader.headerValid == 1 && length == waveHeaderLength());
    require(static_cast<std::size_t>(length) <= size);
    require(count >= 0 && count == WaveHeader.sampleCount);
    require(longCount >= count && (longCount == count || count == INT32_MAX));
    // What was read, written again, is the header the file began with, but
    // for a format chunk size of 0, which the writer takes as not yet set.
    std::vector<std::uint8_t> expected(data, data + length);
    const std::size_t formatChunkSizeOffset = WaveHeader.isRf64 ? 16 + 8 + ds64ChunkSize : 16;
    if (WaveHeader.formatChunkSize == 0)
        expected[formatChunkSizeOffset] = pcmFormatChunkSize;
    require(writtenBack() == expected);
    return 0;
}
