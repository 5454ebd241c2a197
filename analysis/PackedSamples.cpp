/*
 * Packs a run of doubles at one width for the whole run: two or three bytes as PCM integers, four
 * as floats, or eight as they are. The constructor tries the widths from the narrowest up and
 * takes the first that gives back the bits of all samples, so one odd sample widens the whole run.
 * Comparing goes the other way, unpacking a stretch of kept samples at a time into doubles and
 * matching raw bytes.
 */
#include "analysis/PackedSamples.h"

#include "analysis/PcmDecoding.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace velorin {

namespace {

// Compared a stretch at a time, so that a piece unlike the kept one is
// told after a few samples.
constexpr std::size_t stretchSamples = 256;

bool sameBits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Whether every sample is k / 2^(8 width - 1) for an integer k that `width`
// bytes hold; the sign of a zero counts, as PCM gives none.
bool onPcmGrid(std::span<const double> samples, int width)
{
    const double steps = std::ldexp(1.0, 8 * width - 1);
    return std::all_of(samples.begin(), samples.end(), [&](double x) {
        const double k = x * steps;
        // The range is tested before the cast, which is undefined for a value no int32 holds; a
        // NaN fails here too. At width 2, -1.0 gives k = -32768 and fits, while 1.0 gives 32768
        // and does not.
        return std::abs(k) <= steps && k < steps &&
               sameBits(static_cast<double>(static_cast<std::int32_t>(k)) / steps, x);
    });
}

bool floatsHold(std::span<const double> samples)
{
    return std::all_of(samples.begin(), samples.end(),
                       [](double x) { return sameBits(static_cast<double>(static_cast<float>(x)), x); });
}

int narrowestWidth(std::span<const double> samples)
{
    for (const int width : {2, 3})
        if (onPcmGrid(samples, width))
            return width;
    return floatsHold(samples) ? 4 : 8;
}

} // namespace

PackedSamples::PackedSamples(std::span<const double> samples)
    : width_(narrowestWidth(samples)), size_(samples.size()), bytes_(samples.size() * static_cast<std::size_t>(width_))
{
    const auto width = static_cast<std::size_t>(width_);
    const double steps = std::ldexp(1.0, 8 * width_ - 1);
    for (std::size_t i = 0; i < size_; ++i) {
        unsigned char* to = bytes_.data() + i * width;
        if (width_ == 8) {
            std::memcpy(to, &samples[i], width);
        } else if (width_ == 4) {
            const auto value = static_cast<float>(samples[i]);
            std::memcpy(to, &value, width);
        } else {
            // Exact, as onPcmGrid found the product to be an integer: at width 2, 0.25 becomes
            // 8192.
            const auto value = static_cast<std::int32_t>(samples[i] * steps);
            std::memcpy(to, &value, width); // the low bytes, little-endian
        }
    }
}

void PackedSamples::unpack(std::size_t first, std::size_t count, double* out) const
{
    const unsigned char* from = bytes_.data() + first * static_cast<std::size_t>(width_);
    if (width_ == 8) {
        std::memcpy(out, from, count * sizeof(double));
    } else if (width_ == 4) {
        for (std::size_t i = 0; i < count; ++i) {
            float value;
            std::memcpy(&value, from + 4 * i, sizeof value);
            out[i] = value;
        }
    } else {
        decodePcm(from, count, width_, out);
    }
}

bool PackedSamples::equals(std::size_t first, std::size_t count, const double* samples) const
{
    double kept[stretchSamples];
    for (std::size_t done = 0; done < count;) {
        const std::size_t n = std::min(stretchSamples, count - done);
        unpack(first + done, n, kept);
        // Bits, not values: 0.0 and -0.0 differ here, and a NaN matches one of the same bits.
        if (std::memcmp(kept, samples + done, n * sizeof(double)) != 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace velorin
