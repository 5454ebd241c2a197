#pragma once

namespace velorin {

// In-place real FFT of N = 2^m doubles, built on a radix-2 complex FFT of
// N/2 points and a split step.
//
// data holds N + 2 doubles. Forward (inverse == 0): reads N reals and leaves
// the packed spectrum, bins 0 … N/2 as (real, imaginary) pairs scaled by 2/N.
// Inverse: takes that layout back to N reals, unscaled, so that the inverse
// of a forward result is the input.
// table holds at least N/4 + 1 doubles; it is filled with the quarter-wave
// sines on every call, so its earlier content does not matter.
int realFft(double* data, int m, double* table, int inverse);

// The split step over the M + 1 complex elements of data, table entries
// 0 … M/2 being sines of multiples of 2π/(2M).
int realFftSplit(double* data, const double* table, int M, int inverse);

// The lowest `count` bits of index in reverse order.
int bitReverse(int index, int count);

} // namespace velorin
