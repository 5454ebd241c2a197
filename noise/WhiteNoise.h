#pragma once

#include "noise/RandomSource.h"

namespace velorin {

// Samples [first, end) of the white noise drawn from the stream that starts
// after `start`: sample j is the sum of the fields (bits 16 to 30, less
// 16384) of draws 10j + 1 … 10j + 10, times 0.1. Leaves the random source
// alone, so that separate ranges can be made side by side.
void whiteNoiseRange(double* data, RandomState start, int first, int end);

} // namespace velorin
