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

struct BlockHash {
    std::uint64_t whole = 0;
    // Over the block's first (stream length mod periodBlockFrames) frames,
    // which the partial block at the end is held to.
    std::uint64_t prefix = 0;
};

// The hashes of consecutive blocks of one channel's samples, `stride`
// values apart, starting at a block boundary; the last block is partial
// when count is not a whole number of blocks.
std::vector<BlockHash> hashBlocks(const double* samples, std::int64_t count, int stride, std::int64_t prefixFrames);

class PeriodFinder {
public:
    explicit PeriodFinder(std::int64_t totalFrames);

    std::int64_t prefixFrames() const { return tailFrames_; }
    // Blocks in stream order, the partial one at the end last.
    void add(const std::vector<BlockHash>& blocks);
    // The shortest lag that held, in frames.
    std::optional<std::int64_t> period() const;

private:
    struct Lag {
        std::int64_t blocks;
        bool holds;
    };

    void addWholeBlock(const BlockHash& block);

    std::int64_t tailFrames_;
    std::int64_t wholeBlocks_;
    std::int64_t longestLagBlocks_;
    std::vector<BlockHash> recent_;
    std::vector<Lag> lags_;
    std::int64_t block_ = 0;
    std::uint64_t tailHash_ = 0;
    int foundLags_ = 0;
};

} // namespace velorin
