/*
 * Makes one block of pink noise as 16-bit samples in plain loops. makeNoiseBlock takes its signal
 * from pinkSignal, which draws white noise, transforms it to a half spectrum, weights the bins and
 * transforms them back, all in one buffer of blockLength + 2 doubles. levelScale then finds the
 * factor for the level, and toSample converts. The sine table is filled by realFft on entry, so a
 * caller provides its space, a quarter of the length plus one. Drawing moves the library's random
 * source on, so its state before the call decides the block.
 */
#include "PlainPinkNoise.h"

#include "noise/PinkNoise.h"
#include "noise/RandomSource.h"

#include <cmath>
#include <numbers>
#include <utility>

using namespace velorin;

namespace plain {
namespace {

constexpr int spectrumBins = blockLength / 2 + 1;

void fillSineTable(double* table, int n)
{
    // The table holds a quarter wave with both ends, n / 4 + 1 values; cosines are read from it
    // backwards, as table[quarter - p].
    const int quarter = n / 4;
    const double delta = 2.0 * std::numbers::pi / n;
    for (int i = 0; i <= quarter; ++i)
        table[i] = std::sin(i * delta);
}

void bitReversePermutation(double* data, int halfSize, int bitCount)
{
    for (int i = 0; i < halfSize; ++i) {
        const int r = bitReverse(i, bitCount);
        // Swaps from the lower index, or the second visit would undo the first. With 3 bits, 1
        // swaps with 4 and 2 stays.
        if (r > i) {
            std::swap(data[2 * i], data[2 * r]);
            std::swap(data[2 * i + 1], data[2 * r + 1]);
        }
    }
}

void butterflyStages(double* data, int n, const double* table, bool inverse)
{
    const int halfSize = n / 2;
    const int quarter = n / 4;
    for (int distance = 1; distance < halfSize; distance *= 2) {
        const int stride = n / (2 * distance);
        for (int j = 0; j < distance; ++j) {
            double c;
            double s;
            if (2 * j < distance) {
                const int p = j * stride;
                c = table[quarter - p];
                s = table[p];
            } else {
                // From 90 degrees on the angle is mirrored into the table and the cosine negated:
                // distance 4 and j = 3 give 135 degrees, read as 45.
                const int p = (distance - j) * stride;
                c = -table[quarter - p];
                s = table[p];
            }
            if (inverse)
                s = -s;
            for (int i = j; i < halfSize; i += 2 * distance) {
                double* a = data + 2 * i;
                double* b = data + 2 * (i + distance);
                const double tr = b[0] * c + b[1] * s;
                const double ti = b[1] * c - b[0] * s;
                // b goes first, because it needs the old a.
                b[0] = a[0] - tr;
                b[1] = a[1] - ti;
                a[0] = a[0] + tr;
                a[1] = a[1] + ti;
            }
        }
    }
}

void applyWeights(std::vector<double>& spectrum, const std::vector<double>& weights)
{
    for (int k = 0; k < spectrumBins; ++k) {
        spectrum[2 * k] = spectrum[2 * k] * weights[k];
        spectrum[2 * k + 1] = spectrum[2 * k + 1] * weights[k];
    }
}

double levelScale(const std::vector<double>& signal)
{
    double sumOfSquares = 0.0;
    for (int k = 0; k < blockLength; ++k)
        sumOfSquares += signal[k] * signal[k];
    const double meanSquareTimesTwo = 2.0 * sumOfSquares / blockLength;
    // The scaled RMS is fullScale * outputLevel / sqrt(2), that of a sine with peak fullScale *
    // outputLevel.
    return fullScale * outputLevel / std::sqrt(meanSquareTimesTwo);
}

} // namespace

std::vector<double> pinkWeights()
{
    std::vector<double> w(spectrumBins);
    w[0] = 0.0;
    double sum = 0.0;
    for (int i = 1; i < spectrumBins; ++i) {
        w[i] = 1.0 / std::sqrt(static_cast<double>(i));
        sum += w[i];
    }
    // Makes the weights above bin 0 average 1: their sum becomes blockLength / 2, which is also
    // their number.
    const double normaliser = blockLength / (2.0 * sum);
    for (int i = 1; i < spectrumBins; ++i)
        w[i] = w[i] * normaliser;
    return w;
}

int bitReverse(int index, int count)
{
    unsigned value = static_cast<unsigned>(index);
    unsigned result = 0;
    for (int i = 0; i < count; ++i) {
        result = (result << 1) | (value & 1u);
        value >>= 1;
    }
    return static_cast<int>(result);
}

int realFftSplit(double* data, const double* table, int M, int inverse)
{
    const int quarter = M / 2;
    if (!inverse) {
        // Bin 0 needs a partner at index M, hence the two extra doubles.
        data[2 * M] = data[0];
        data[2 * M + 1] = data[1];
    }
    for (int k = 0; k <= quarter; ++k) {
        double* a = data + 2 * k;
        double* b = data + 2 * (M - k);
        // At k = quarter a and b are the same bin, so it is read before it is written.
        const double ar = a[0], ai = a[1], br = b[0], bi = b[1];
        const double sr = ar + br;
        const double dr = ar - br;
        const double si = ai + bi;
        const double di = ai - bi;
        const double s = table[k];
        const double c = inverse ? -table[quarter - k] : table[quarter - k];
        const double u = si * s + dr * c;
        const double v = si * c - dr * s;
        a[1] = (di - u) * 0.5;
        b[1] = (di + u) * (-0.5);
        a[0] = (sr + v) * 0.5;
        b[0] = (sr - v) * 0.5;
    }
    return 0;
}

int realFft(double* data, int m, double* table, int inverse)
{
    const int n = 1 << m;
    const int halfSize = n / 2;
    fillSineTable(table, n);
    if (inverse)
        realFftSplit(data, table, halfSize, 1);
    bitReversePermutation(data, halfSize, m - 1);
    butterflyStages(data, n, table, inverse != 0);
    if (!inverse) {
        // For m = 3 this is 1/4, one over the 4 complex points; the inverse stays unscaled.
        const double scale = std::ldexp(1.0, 1 - m);
        for (int i = 0; i < n; ++i)
            data[i] *= scale;
        realFftSplit(data, table, halfSize, 0);
    }
    return 0;
}

void fillWhiteNoise(double* data, int count)
{
    for (int j = 0; j < count; ++j) {
        std::int32_t sum = 0;
        for (int d = 0; d < drawsPerWhiteSample; ++d) {
            // Keeps 15 bits, so u - 16384 runs from -16384 to 16383.
            const std::int32_t u = (nextRandom() & 0x7FFFFFFF) >> 16;
            sum += u - 16384;
        }
        data[j] = sum * 0.1;
    }
}

std::vector<double> pinkSignal()
{
    std::vector<double> data(blockLength + 2);
    const std::vector<double> weights = pinkWeights();
    std::vector<double> table(blockLength / 4 + 1);
    fillWhiteNoise(data.data(), blockLength);
    realFft(data.data(), blockOrder, table.data(), 0);
    applyWeights(data, weights);
    realFft(data.data(), blockOrder, table.data(), 1);
    return data;
}

std::vector<std::int16_t> makeNoiseBlock()
{
    const std::vector<double> data = pinkSignal();
    const double g = levelScale(data);
    std::vector<std::int16_t> block(blockLength);
    for (int l = 0; l < blockLength; ++l)
        block[l] = toSample(g * data[l]);
    return block;
}

} // namespace plain
