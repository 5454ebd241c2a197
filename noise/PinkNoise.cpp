#include "noise/PinkNoise.h"

#include "noise/NoiseGenerator.h"
#include "noise/RandomSource.h"
#include "noise/SampleCoding.h"
#include "noise/SpectralShaping.h"
#include "noise/WhiteNoise.h"
#include "noise/WorkerPool.h"
#include "wave/FileIo.h"
#include "wave/WaveHeader.h"

#include <cerrno>

namespace velorin {

namespace {

int firstWriteError = 0;

void advanceRandomSource(int whiteSamples)
{
    setRandomState(randomStateAfter(currentRandomState(), static_cast<std::uint64_t>(whiteSamples) * drawsPerWhiteSample));
}

// The classic period, drawn from the module-level random source, which it
// advances as the classic program always has.
PeriodResult classicPeriod()
{
    RandomState state = currentRandomState();
    PeriodResult result = synthesisePeriod(NoiseSettings{}, state);
    setRandomState(state);
    return result;
}

std::uint64_t sampleDataBytes(int repeatCount)
{
    return std::uint64_t{blockBytes} * static_cast<std::uint64_t>(repeatCount + 1);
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

std::vector<double> pinkWeights() { return binWeights(NoiseSettings{}, blockOrder); }

void fillWhiteNoise(double* data, int count)
{
    whiteNoiseRange(data, currentRandomState(), 0, count);
    advanceRandomSource(count);
}

std::int16_t toSample(double scaled)
{
    return static_cast<std::int16_t>(quantiseSteps(scaled, 0.0, SampleFormat::pcm16, Dither::none));
}

BlockBuffer<double> pinkSignal(int threadCount)
{
    WorkerPool pool(threadCount);
    BlockBuffer<double> signal = shapedWhiteNoise(blockOrder, currentRandomState(), pinkWeights(), pool);
    advanceRandomSource(blockLength);
    return signal;
}

std::vector<std::int16_t> makeNoiseBlock()
{
    const PeriodResult result = classicPeriod();
    const std::vector<unsigned char>& bytes = result.period.bytes;
    std::vector<std::int16_t> block(blockLength);
    for (int l = 0; l < blockLength; ++l)
        block[l] = static_cast<std::int16_t>(bytes[2 * l] | (bytes[2 * l + 1] << 8));
    return block;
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
    const auto makeBlock = [&block]() -> const NoisePeriod& {
        block = classicPeriod();
        return block.period;
    };
    const FileLayout layout{static_cast<std::int64_t>(repeatCount + 1) * blockLength, 0.0, 0.0};
    const WriteOutcome outcome = writeNoiseFileWith(path, writeHeader, headerBytes, makeBlock, layout, progress);
    firstWriteError = outcome.error;
    return outcome.result;
}

} // namespace velorin
