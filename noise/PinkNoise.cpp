#include "noise/PinkNoise.h"

#include "noise/RandomSource.h"
#include "noise/RealFftParts.h"
#include "noise/WhiteNoise.h"
#include "noise/WorkerPool.h"
#include "wave/FileIo.h"
#include "wave/SafeOutput.h"
#include "wave/WaveHeader.h"

#include <cerrno>
#include <cmath>

namespace velorin {

namespace {

constexpr int spectrumBins = blockLength / 2 + 1;

int firstWriteError = 0;

// Passes `ok` through, keeping errno of the first call that failed.
bool noted(bool ok)
{
    if (!ok && firstWriteError == 0)
        firstWriteError = errno != 0 ? errno : EIO;
    return ok;
}

double unnormalisedWeight(int k) { return 1.0 / std::sqrt(static_cast<double>(k)); }

// The factor that makes the weights of bins 1 … N/2 add up to N/2.
double weightNormaliser()
{
    double sum = 0.0;
    for (int k = 1; k < spectrumBins; ++k)
        sum += unnormalisedWeight(k);
    return blockLength / (2.0 * sum);
}

double pinkWeight(int k, double normaliser) { return k == 0 ? 0.0 : unnormalisedWeight(k) * normaliser; }

Complex weighted(Complex bin, double weight) { return {bin.re * weight, bin.im * weight}; }

// Between the two transforms each pair of elements k and N/2 − k goes
// through the forward split step, the weighting and the inverse split step
// without waiting for the other pairs, since none of the three steps mixes
// pairs.
void shapeSpectrum(double* data, const double* table, double normaliser, int first, int end)
{
    constexpr int halfSize = blockLength / 2;
    const double scale = std::ldexp(1.0, 1 - blockOrder);
    for (int k = first; k < end; ++k) {
        SplitPair pair = forwardSplitOfUnscaled(data, table, halfSize, k, scale);
        pair.low = weighted(pair.low, pinkWeight(k, normaliser));
        pair.high = weighted(pair.high, pinkWeight(halfSize - k, normaliser));
        storeSplitPair(data, halfSize, k, splitElements(pair.low, pair.high, table, halfSize, k, true));
    }
}

void advanceRandomSource(int whiteSamples)
{
    setRandomState(randomStateAfter(currentRandomState(), static_cast<std::uint64_t>(whiteSamples) * drawsPerWhiteSample));
}

// The white noise, the sine table and the weights' normaliser, which need
// nothing from each other, side by side.
double prepareBlock(double* data, double* table, WorkerPool& pool)
{
    const RandomState start = currentRandomState();
    const int pieces = 4 * pool.threadCount();
    const int sineCount = blockLength / 4 + 1;
    double normaliser = 0.0;
    const auto bound = [&](int total, int piece) { return static_cast<int>(static_cast<long long>(total) * piece / pieces); };
    pool.forEach(1 + 2 * pieces, [&](int task) {
        if (task == 0) {
            normaliser = weightNormaliser();
        } else if (task <= pieces) {
            whiteNoiseRange(data, start, bound(blockLength, task - 1), bound(blockLength, task));
        } else {
            const int piece = task - 1 - pieces;
            fillSineTableRange(table, blockOrder, bound(sineCount, piece), bound(sineCount, piece + 1));
        }
    });
    advanceRandomSource(blockLength);
    return normaliser;
}

BlockBuffer<double> pinkSignal(WorkerPool& pool)
{
    BlockBuffer<double> data(blockLength + 2);
    BlockBuffer<double> table(blockLength / 4 + 1);
    const double normaliser = prepareBlock(data.data(), table.data(), pool);
    complexTransform(data.data(), blockOrder, table.data(), false, pool);
    pool.forRanges(blockLength / 4 + 1,
                   [&](int first, int end) { shapeSpectrum(data.data(), table.data(), normaliser, first, end); });
    complexTransform(data.data(), blockOrder, table.data(), true, pool);
    return data;
}

// The scale that gives the block its fixed RMS.
double levelScale(const BlockBuffer<double>& signal)
{
    double sumOfSquares = 0.0;
    for (int k = 0; k < blockLength; ++k)
        sumOfSquares += signal[k] * signal[k];
    const double meanSquareTimesTwo = 2.0 * sumOfSquares / blockLength;
    const double peakOfEquivalentSine = std::sqrt(meanSquareTimesTwo);
    return fullScale * outputLevel / peakOfEquivalentSine;
}

std::vector<unsigned char> littleEndianBytes(const std::vector<std::int16_t>& samples)
{
    std::vector<unsigned char> bytes(2 * samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto v = static_cast<std::uint16_t>(samples[i]);
        bytes[2 * i] = static_cast<unsigned char>(v & 0xFFu);
        bytes[2 * i + 1] = static_cast<unsigned char>(v >> 8);
    }
    return bytes;
}

// Stops at the first failed write, so that nothing counts bytes that did
// not go out.
bool writeBlockInPieces(int fd, const std::vector<unsigned char>& block)
{
    for (int offset = 0; offset < blockBytes; offset += writePieceBytes)
        if (!noted(writeFully(fd, block.data() + offset, writePieceBytes) == writePieceBytes))
            return false;
    return true;
}

// Bytes of the samples of repeatCount + 1 blocks.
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

std::vector<double> pinkWeights()
{
    std::vector<double> w(spectrumBins);
    const double normaliser = weightNormaliser();
    for (int k = 0; k < spectrumBins; ++k)
        w[k] = pinkWeight(k, normaliser);
    return w;
}

void fillWhiteNoise(double* data, int count)
{
    whiteNoiseRange(data, currentRandomState(), 0, count);
    advanceRandomSource(count);
}

std::int16_t toSample(double scaled)
{
    const double truncated = std::trunc(scaled);
    if (truncated >= 32767.0)
        return 32767;
    if (truncated <= -32768.0)
        return -32768;
    return static_cast<std::int16_t>(truncated);
}

BlockBuffer<double> pinkSignal(int threadCount)
{
    WorkerPool pool(threadCount);
    return pinkSignal(pool);
}

std::vector<std::int16_t> makeNoiseBlock()
{
    WorkerPool pool(WorkerPool::suitableThreadCount());
    const BlockBuffer<double> signal = pinkSignal(pool);
    const double g = levelScale(signal);
    std::vector<std::int16_t> block(blockLength);
    pool.forRanges(blockLength, [&](int first, int end) {
        for (int l = first; l < end; ++l)
            block[l] = toSample(g * signal[l]);
    });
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
    SafeOutput output(path);
    if (!output.isOpen()) {
        firstWriteError = output.openError();
        return writeFailed;
    }
    const int fd = output.fd();
    const auto headerBytes = static_cast<std::uint64_t>(waveHeaderLength());
    const std::uint64_t total = headerBytes + sampleDataBytes(repeatCount);
    if (output.isSeekable() && !noted(reserveFileLength(fd, total) != Reservation::noSpace))
        return writeFailed;
    if (!noted(writeWaveHeader(fd) >= 0))
        return writeFailed;

    const std::vector<unsigned char> block = littleEndianBytes(makeNoiseBlock());
    const auto goOn = [&](std::uint64_t written) { return !progress || progress(written, total); };
    if (!goOn(headerBytes))
        return writeCancelled;
    for (int copy = 0; copy <= repeatCount; ++copy) {
        if (!writeBlockInPieces(fd, block))
            return writeFailed;
        // The last share is told once the bytes are on the disk, so that a
        // stop asked for during the flush still keeps the previous file.
        if (copy == repeatCount && !noted(output.flush()))
            return writeFailed;
        if (!goOn(headerBytes + sampleDataBytes(copy)))
            return writeCancelled;
    }
    return noted(output.commit()) ? writeSucceeded : writeFailed;
}

} // namespace velorin
