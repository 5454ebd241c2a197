#pragma once

namespace velorin {

// The pieces of realFft, for callers that run them on several threads or
// fuse steps of two transforms: every piece writes only its own part of the
// data, so the results are those of realFft whatever the number of threads.

class WorkerPool;

struct Complex {
    double re;
    double im;
};

// Fills entries [first, end) of the quarter-wave sines of a 2^m-point
// transform.
void fillSineTableRange(double* table, int m, int first, int end);

// The complex transform of the 2^(m-1) elements of data: the bit-reversal
// permutation, then every butterfly stage; table already filled.
void complexTransform(double* data, int m, const double* table, bool inverse, WorkerPool& pool);

// The split step's work on elements k and M - k, given their values: the new
// values of both. For k = M/2 both are the same element, and the value
// written last, that for M - k, holds.
struct SplitPair {
    Complex low;
    Complex high;
};
SplitPair splitElements(Complex low, Complex high, const double* table, int M, int k, bool inverse);

// The forward split step's values for elements k and M - k, 0 <= k <= M/2,
// of a complex transform's result still to be scaled by `scale` (2/N):
// scaling each value as it is read gives the doubles of a scaling pass
// first, and element M is taken as the copy of element 0. For k = M/2 both
// values are those left in the element.
// Stores pair.low into element k and then pair.high into element M - k, so
// that for k = M/2 the value for M - k holds.
void storeSplitPair(double* data, int M, int k, const SplitPair& pair);

SplitPair forwardSplitOfUnscaled(const double* data, const double* table, int M, int k, double scale);

// The split step on the pairs k in [first, end), 0 <= first <= end <=
// M/2 + 1, in place: each k as forwardSplitOfUnscaled with `scale` (or, for
// the inverse, which does not scale, splitElements of elements k and M - k)
// and storeSplitPair would leave it, several pairs at a time.
void splitRange(double* data, const double* table, int M, bool inverse, double scale, int first, int end);

} // namespace velorin
