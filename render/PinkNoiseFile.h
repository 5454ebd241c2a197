#pragma once

#include "noise/PinkNoise.h"
#include "render/NoiseFileWriter.h"

#include <cstdint>

namespace velorin {

// The classic file: the pink block written repeatCount + 1 times behind a
// 16-bit mono 44.1 kHz WAV header from the module-level record.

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

} // namespace velorin
