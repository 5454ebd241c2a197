#pragma once

#include "noise/BlockBuffer.h"
#include "wave/NoiseFileWriter.h"

#include <cstdint>
#include <vector>

namespace velorin {

// The pink-noise file generator: one block of 2^19 samples shaped to a 1/f
// spectrum, written repeatCount + 1 times behind a 16-bit mono 44.1 kHz
// WAV header.

inline constexpr int blockOrder = 19;
inline constexpr int blockLength = 1 << blockOrder;
inline constexpr int blockBytes = 2 * blockLength;
inline constexpr int writePieceBytes = 32768;
inline constexpr int pinkSampleRate = 44100;
inline constexpr int drawsPerWhiteSample = 10;
// A sine 15 dB below full scale has the block's RMS.
inline constexpr double outputLevel = 0.1778279410038923;
inline constexpr double fullScale = 32768.0;

// Five blocks (59.4 s) for each minute the user asks for.
inline constexpr int repeatsPerMinute = 5;
// 1000 minutes; from 4095 on the file is written as RF64.
inline constexpr int maxRepeatCount = 5000;
bool isSupportedRepeatCount(int repeatCount);
// Bytes of the whole file, header included.
std::uint64_t pinkNoiseFileLength(int repeatCount);
// Fills the header record for repeatCount + 1 blocks.
void describePinkNoiseHeader(int repeatCount);

// Writes the whole file as writeNoiseFile does: the previous file of that
// name stays as it was until the new one is complete and on the disk, and
// nothing is left when the writing does not finish. Returns writeSucceeded,
// writeFailed when the file could not be created, the disk has no room for
// it or any write, the flush or the replacing failed, or writeCancelled when
// progress asked to stop. Throws std::bad_alloc when the working storage
// cannot be had.
int writePinkNoiseFile(const char* path, int repeatCount, const WriteProgress& progress = {});
// The system's error number (errno) of the first file call that failed in
// the last writePinkNoiseFile, so that callers can name the reason; EFBIG
// for a count outside 0 … maxRepeatCount, 0 when nothing failed.
int lastWriteError();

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

} // namespace velorin
