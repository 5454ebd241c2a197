#include "noise/PinkNoise.h"

#include "noise/RandomSource.h"
#include "noise/RealFft.h"
#include "wave/FileIo.h"
#include "wave/WaveHeader.h"

#include <cerrno>
#include <cmath>
#include <cstdio>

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

void applyWeights(std::vector<double>& spectrum, const std::vector<double>& weights)
{
    for (int k = 0; k < spectrumBins; ++k) {
        spectrum[2 * k] = spectrum[2 * k] * weights[k];
        spectrum[2 * k + 1] = spectrum[2 * k + 1] * weights[k];
    }
}

// The scale that gives the block its fixed RMS.
double levelScale(const std::vector<double>& signal)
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

bool writeBlockInPieces(int fd, const std::vector<unsigned char>& block)
{
    bool ok = true;
    for (int offset = 0; offset < blockBytes; offset += writePieceBytes)
        ok &= noted(writeFully(fd, block.data() + offset, writePieceBytes) == writePieceBytes);
    return ok;
}

} // namespace

bool isSupportedRepeatCount(int repeatCount) { return repeatCount >= 0 && repeatCount <= maxRepeatCount; }

std::uint64_t sampleDataBytes(int repeatCount)
{
    return std::uint64_t{blockBytes} * static_cast<std::uint64_t>(repeatCount + 1);
}

std::uint64_t pinkNoiseFileLength(int repeatCount)
{
    const std::uint64_t dataBytes = sampleDataBytes(repeatCount);
    const bool rf64 = headerFormFor(dataBytes) == HeaderForm::rf64;
    return (rf64 ? rf64HeaderLength : canonicalHeaderLength) + dataBytes;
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
    w[0] = 0.0;
    double sum = 0.0;
    for (int i = 1; i < spectrumBins; ++i) {
        w[i] = 1.0 / std::sqrt(static_cast<double>(i));
        sum += w[i];
    }
    const double normaliser = blockLength / (2.0 * sum);
    for (int i = 1; i < spectrumBins; ++i)
        w[i] = w[i] * normaliser;
    return w;
}

void fillWhiteNoise(double* data, int count)
{
    for (int j = 0; j < count; ++j) {
        std::int32_t sum = 0;
        for (int d = 0; d < drawsPerWhiteSample; ++d) {
            const std::int32_t u = (nextRandom() & 0x7FFFFFFF) >> 16;
            sum += u - 16384;
        }
        data[j] = sum * 0.1;
    }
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

std::vector<std::int16_t> makeNoiseBlock()
{
    std::vector<double> data(blockLength + 2);
    const std::vector<double> weights = pinkWeights();
    std::vector<double> table(blockLength / 4 + 1);
    fillWhiteNoise(data.data(), blockLength);
    realFft(data.data(), blockOrder, table.data(), 0);
    applyWeights(data, weights);
    realFft(data.data(), blockOrder, table.data(), 1);
    const double g = levelScale(data);
    std::vector<std::int16_t> block(blockLength);
    for (int l = 0; l < blockLength; ++l)
        block[l] = toSample(g * data[l]);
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
    FileDescriptor file(openForWriting(path));
    if (!noted(file.isOpen()))
        return writeFailed;
    const int fd = file.get();
    const auto headerBytes = static_cast<std::uint64_t>(waveHeaderLength());
    bool ok = noted(writeWaveHeader(fd) >= 0);
    ok &= noted(seekFromStart(fd, headerBytes));

    const std::vector<unsigned char> block = littleEndianBytes(makeNoiseBlock());
    const std::uint64_t total = headerBytes + sampleDataBytes(repeatCount);
    if (!noted(reserveFileLength(fd, total) != Reservation::noSpace)) {
        truncateTo(fd, headerBytes);
        return writeFailed;
    }
    const auto goOn = [&](std::uint64_t written) { return !progress || progress(written, total); };
    bool cancelled = !goOn(headerBytes);
    for (int copy = 0; copy <= repeatCount && !cancelled; ++copy) {
        ok &= writeBlockInPieces(fd, block);
        cancelled = !goOn(headerBytes + sampleDataBytes(copy));
    }
    ok &= noted(file.close());
    if (cancelled) {
        std::remove(path);
        return writeCancelled;
    }
    return ok ? writeSucceeded : writeFailed;
}
