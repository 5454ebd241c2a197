#pragma once

#include "noise/BlockBuffer.h"
#include "noise/NoiseGenerator.h"

#include <cstdint>
#include <vector>

namespace velorin {

// The classic pink-noise block: 2^19 samples shaped to a 1/f spectrum,
// drawn from the module-level random source. The classic file that repeats
// it is render/PinkNoiseFile's.

inline constexpr int blockOrder = 19;
inline constexpr int blockLength = 1 << blockOrder;
inline constexpr int blockBytes = 2 * blockLength;
inline constexpr int pinkSampleRate = 44100;
inline constexpr int drawsPerWhiteSample = 10;
// A sine 15 dB below full scale has the block's RMS.
inline constexpr double outputLevel = 0.1778279410038923;
inline constexpr double fullScale = 32768.0;

// The stages of one block. fillWhiteNoise advances the random source by 10
// draws a sample, as a generation does.
std::vector<double> pinkWeights();
void fillWhiteNoise(double* data, int count);
// g × v truncated toward zero and saturated to the 16-bit range, since a
// wrapped sample would be a loud click.
std::int16_t toSample(double scaled);
// The pink signal v of the next block before its level is set: the N + 2
// doubles the inverse transform leaves, worked out by threadCount threads
// (the calling one included), the same doubles for every count.
BlockBuffer<double> pinkSignal(int threadCount);
// The next block's samples: its signal scaled to the fixed RMS, on as many
// threads as suit the machine.
std::vector<std::int16_t> makeNoiseBlock();
// The classic period, drawn from the module-level random source, which it
// advances as the classic program always has.
PeriodResult classicPeriod();

} // namespace velorin
