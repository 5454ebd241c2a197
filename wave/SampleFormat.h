#pragma once

#include <cstdint>

namespace velorin {

// How a file holds its samples: the sample formats and channel counts the
// files name, and the arithmetic of their steps. Values are at full scale
// 1.0; PCM steps are 2^-(bits-1) of full scale. Knows nothing of where the
// values come from.

enum class SampleFormat { pcm16, pcm24, pcm32, float32 };
// How a value is brought to a PCM step: truncated, or rounded after
// triangular dither.
enum class Dither { none, tpdf };

// The most channels a file names speaker positions for (up to 7.1).
inline constexpr int mostChannels = 8;

int bytesPerSample(SampleFormat format);
int bitsPerSample(SampleFormat format);

// 2^(bits-1) for PCM, 1 for float.
double formatFullScale(SampleFormat format);
// The largest positive code: one step below full scale for PCM.
double largestCode(SampleFormat format);

// A PCM value in steps: truncated toward zero, or rounded to the nearest
// step after adding the dither; saturated to the format's range.
std::int64_t quantiseSteps(double steps, double dither, SampleFormat format, Dither how);

} // namespace velorin
