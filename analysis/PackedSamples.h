#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velorin {

// Samples kept in the fewest bytes that give them back bit for bit: those
// that 16- or 24-bit PCM decodes to (full scale 1.0) as the integers they
// came from, others as floats where that loses nothing, the rest as they
// are. So a repeating file's frames are kept for comparing in a third of
// the memory of doubles.
class PackedSamples {
public:
    explicit PackedSamples(std::span<const double> samples);

    std::size_t size() const { return size_; }
    std::size_t bytes() const { return bytes_.size(); }
    // Whether samples[i] equals kept sample first + i, bit for bit, for
    // every i in [0, count); first + count must not pass size().
    bool equals(std::size_t first, std::size_t count, const double* samples) const;

private:
    void unpack(std::size_t first, std::size_t count, double* out) const;

    int width_ = 8;
    std::size_t size_ = 0;
    std::vector<unsigned char> bytes_;
};

} // namespace velorin
