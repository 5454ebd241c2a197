/*
 * Draws the classic pink block by running the general noise code with default settings on the
 * process-wide random state. Each drawing function reads that state and stores it moved on, so the
 * next call continues the stream and calls must not overlap.
 */
#include "noise/PinkNoise.h"

#include "noise/NoiseGenerator.h"
#include "noise/RandomSource.h"
#include "noise/SpectralShaping.h"
#include "noise/WhiteNoise.h"
#include "noise/WorkerPool.h"

namespace velorin {

namespace {

void advanceRandomSource(int whiteSamples)
{
    setRandomState(randomStateAfter(currentRandomState(), static_cast<std::uint64_t>(whiteSamples) * drawsPerWhiteSample));
}

} // namespace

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

PeriodResult classicPeriod()
{
    // Works on a copy and stores it after the synthesis, so an exception leaves the module's state
    // as it was.
    RandomState state = currentRandomState();
    PeriodResult result = synthesisePeriod(NoiseSettings{}, state);
    setRandomState(state);
    return result;
}

std::vector<std::int16_t> makeNoiseBlock()
{
    const PeriodResult result = classicPeriod();
    const std::vector<unsigned char>& bytes = result.period.bytes;
    std::vector<std::int16_t> block(blockLength);
    // Joins little-endian byte pairs whatever the machine's own order: 0x34, 0x12 gives 0x1234,
    // and 0xFF, 0xFF gives -1.
    for (int l = 0; l < blockLength; ++l)
        block[l] = static_cast<std::int16_t>(bytes[2 * l] | (bytes[2 * l + 1] << 8));
    return block;
}

} // namespace velorin
