#include "render/PinkNoiseFile.h"

#include "noise/RandomSource.h"
#include "noise/SpectralShaping.h"
#include "wave/WaveHeader.h"

#include <cerrno>

namespace velorin {

namespace {

int firstWriteError = 0;

std::uint64_t sampleDataBytes(int repeatCount)
{
    return std::uint64_t{blockBytes} * static_cast<std::uint64_t>(repeatCount + 1);
}

// A file that could not be opened still takes its block's draws, as in the
// classic program, which computed the block whatever the open gave: the
// next file is the one it would have been, not this one's block again.
void skipBlock()
{
    setRandomState(randomStateAfter(currentRandomState(), drawsPerChannel(Magnitudes::random, blockOrder)));
}

} // namespace

bool isSupportedRepeatCount(int repeatCount) { return repeatCount >= 0 && repeatCount <= maxRepeatCount; }

std::uint64_t pinkNoiseFileLength(int repeatCount)
{
    const std::uint64_t dataBytes = sampleDataBytes(repeatCount);
    return static_cast<std::uint64_t>(headerLengthOf(headerFormFor(dataBytes))) + dataBytes;
}

void describePinkNoiseHeader(int repeatCount)
{
    setSampleSize(16);
    setSampleRate(pinkSampleRate);
    setChannels(1);
    setLongSampleCount(static_cast<std::uint64_t>(repeatCount + 1) * blockLength);
    setFormatTag(1);
}

int lastWriteError() { return firstWriteError; }

int writePinkNoiseFile(const char* path, int repeatCount, const WriteProgress& progress)
{
    firstWriteError = 0;
    if (!isSupportedRepeatCount(repeatCount)) {
        firstWriteError = EFBIG;
        return writeFailed;
    }
    describePinkNoiseHeader(repeatCount);
    const auto headerBytes = static_cast<std::uint64_t>(waveHeaderLength());
    const auto writeHeader = [](int fd) { return writeWaveHeader(fd) >= 0; };
    PeriodResult block;
    bool made = false;
    const auto makeBlock = [&block, &made]() -> const NoisePeriod& {
        block = classicPeriod();
        made = true;
        return block.period;
    };
    const FileLayout layout{static_cast<std::int64_t>(repeatCount + 1) * blockLength, 0.0, 0.0};
    const WriteOutcome outcome = writeNoiseFileWith(path, writeHeader, headerBytes, makeBlock, layout, progress);
    if (!made)
        skipBlock();
    firstWriteError = outcome.error;
    return outcome.result;
}

} // namespace velorin
