#pragma once

#include <cstddef>

namespace velorin {

// PCM samples of `width` bytes (1 to 4), little-endian as WAV files hold
// them, as doubles with full scale 1.0: 8-bit unsigned about 128, the
// others signed.
void decodePcm(const unsigned char* bytes, std::size_t samples, int width, double* out);

} // namespace velorin
