#pragma once

#include <cstdint>
#include <vector>

// The block synthesis written plainly, one loop per step in the order the
// algorithm states it: the transform's loop orders, a bit reversal by a loop
// per index, the white noise drawn one value after another. Tests and
// benchmarks hold the library's fast code against it, bit for bit.
namespace plain {

int realFft(double* data, int m, double* table, int inverse);
int realFftSplit(double* data, const double* table, int M, int inverse);
int bitReverse(int index, int count);

std::vector<double> pinkWeights();

// Draws from the library's random source one value at a time; the samples
// are converted by the library's toSample.
void fillWhiteNoise(double* data, int count);
// The N + 2 doubles the inverse transform leaves.
std::vector<double> pinkSignal();
std::vector<std::int16_t> makeNoiseBlock();

} // namespace plain
