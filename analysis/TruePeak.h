#pragma once

#include <cstdint>

namespace velorin {

// The largest magnitude of one channel's samples after 4x oversampling
// with the interpolating filter of ITU-R BS.1770-4 (Annex 2), or of the
// samples themselves where they are larger. Linear, 1.0 is 0 dBTP.
//
// Each output depends only on the last truePeakHistory samples, so a stretch
// measured after that many samples before it gives what one pass over the
// whole stream would; the stream's own start is preceded by silence.
inline constexpr int truePeakHistory = 12;

// samples[i * stride] for i from -lead to count - 1 must be readable.
double truePeak(const double* samples, std::int64_t count, int stride, int lead);
// The same of the filtered outputs alone, for a caller that knows the
// samples' own peak.
double oversampledPeak(const double* samples, std::int64_t count, int stride, int lead);

} // namespace velorin
