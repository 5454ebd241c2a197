#include "analysis/PcmDecoding.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace velorin {

namespace {

// One loop a width, so that the compiler can turn each into vector
// instructions: 16 and 32 bits as the integers they are, 24 assembled from
// their bytes into the top of 32 and shifted back down with their sign.
template <int width>
void decodeWidth(const unsigned char* bytes, std::size_t samples, double* out)
{
    const double scale = std::ldexp(1.0, -(8 * width - 1));
    for (std::size_t i = 0; i < samples; ++i) {
        const unsigned char* b = bytes + i * width;
        std::int32_t sample = 0;
        if constexpr (width == 1) {
            // 8-bit PCM is unsigned, with its middle at 128.
            sample = static_cast<std::int32_t>(b[0]) - 128;
        } else if constexpr (width == 2) {
            std::int16_t value;
            std::memcpy(&value, b, sizeof value);
            sample = value;
        } else if constexpr (width == 3) {
            const std::uint32_t top = std::uint32_t{b[0]} << 8 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 24;
            sample = static_cast<std::int32_t>(top) >> 8;
        } else {
            std::memcpy(&sample, b, sizeof sample);
        }
        out[i] = static_cast<double>(sample) * scale;
    }
}

using Bytes = unsigned char __attribute__((vector_size(16)));
using Words = std::int32_t __attribute__((vector_size(16)));
using Doubles = double __attribute__((vector_size(32)));

// 24-bit samples four at a time, which the compiler does not find alone:
// twelve bytes shuffled into the tops of four words, each shifted back down
// with its sign, the same doubles as one at a time.
VELORIN_WIDE_WHERE_POSSIBLE void decode24(const unsigned char* bytes, std::size_t samples, double* out)
{
    const double scale = std::ldexp(1.0, -23);
    std::size_t i = 0;
    // Each step reads sixteen bytes, four past its samples.
    for (; 3 * i + sizeof(Bytes) <= 3 * samples; i += 4) {
        Bytes read;
        std::memcpy(&read, bytes + 3 * i, sizeof read);
        // Index 16 is the first of the zeros that fill each word's low byte.
        const auto words = reinterpret_cast<Words>(__builtin_shufflevector(read, Bytes{}, 16, 0, 1, 2, 16, 3, 4, 5, 16,
                                                                           6, 7, 8, 16, 9, 10, 11)) >>
                           8;
        const Doubles values = __builtin_convertvector(words, Doubles) * scale;
        std::memcpy(out + i, &values, sizeof values);
    }
    decodeWidth<3>(bytes + 3 * i, samples - i, out + i);
}

} // namespace

void decodePcm(const unsigned char* bytes, std::size_t samples, int width, double* out)
{
    switch (width) {
    case 1:
        decodeWidth<1>(bytes, samples, out);
        break;
    case 2:
        decodeWidth<2>(bytes, samples, out);
        break;
    case 3:
        decode24(bytes, samples, out);
        break;
    default:
        decodeWidth<4>(bytes, samples, out);
        break;
    }
}

} // namespace velorin
