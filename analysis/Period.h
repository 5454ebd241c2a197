#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace velorin {

// Finds the shortest lag at which one channel repeats exactly, in memory
// that does not grow with the stream. The stream is cut into blocks of
// periodBlockFrames frames and each block is hashed; a lag of c blocks holds
// when every block equals the one c blocks before and the partial block at
// the end equals the start of the block c before it. The lags tried are the
// powers of two and the first few at which the first block comes back, up
// to longestPeriodFrames, with at least one whole repeat in the stream.
inline constexpr std::int64_t periodBlockFrames = 1024;
inline constexpr std::int64_t longestPeriodFrames = std::int64_t{1} << 25;

class PeriodFinder {
public:
    explicit PeriodFinder(std::int64_t totalFrames);

    // One channel's samples, in order, with `stride` values between them.
    void add(const double* samples, std::int64_t count, int stride);
    // The shortest lag that held, in frames.
    std::optional<std::int64_t> period() const;

private:
    struct Lag {
        std::int64_t blocks;
        bool holds;
    };

    void endBlock();
    void tryLag(std::int64_t blocks);

    std::int64_t totalFrames_;
    std::int64_t tailFrames_;
    std::int64_t longestLagBlocks_;
    std::vector<std::uint64_t> blockHashes_;
    std::vector<std::uint64_t> prefixHashes_;
    std::vector<Lag> lags_;
    std::int64_t block_ = 0;
    std::int64_t inBlock_ = 0;
    std::uint64_t hash_ = 0;
    std::uint64_t prefixHash_ = 0;
    int foundLags_ = 0;
};

} // namespace velorin
