#include "analysis/Period.h"

#include <algorithm>
#include <bit>

namespace velorin {

namespace {

// Lags found by the first block's return, besides the powers of two; more
// would only matter for signals made of a few repeated blocks.
constexpr int mostFoundLags = 16;

std::uint64_t mixed(std::uint64_t hash, double sample)
{
    // splitmix64's finaliser over the running hash and the sample's bits:
    // any change of a bit changes the block's hash.
    std::uint64_t z = hash ^ (std::bit_cast<std::uint64_t>(sample) + 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

} // namespace

std::vector<BlockHash> hashBlocks(const double* samples, std::int64_t count, int stride, std::int64_t prefixFrames)
{
    std::vector<BlockHash> blocks;
    for (std::int64_t start = 0; start < count; start += periodBlockFrames) {
        BlockHash block;
        const std::int64_t end = std::min(count, start + periodBlockFrames);
        for (std::int64_t i = start; i < end; ++i) {
            block.whole = mixed(block.whole, samples[i * stride]);
            if (i - start + 1 == prefixFrames)
                block.prefix = block.whole;
        }
        blocks.push_back(block);
    }
    return blocks;
}

PeriodFinder::PeriodFinder(std::int64_t totalFrames)
    : tailFrames_(totalFrames % periodBlockFrames),
      wholeBlocks_(totalFrames / periodBlockFrames),
      longestLagBlocks_(std::min(longestPeriodFrames, totalFrames / 2) / periodBlockFrames)
{
    recent_.resize(static_cast<std::size_t>(std::max<std::int64_t>(longestLagBlocks_, 1)));
    for (std::int64_t blocks = 1; blocks <= longestLagBlocks_; blocks *= 2)
        lags_.push_back({blocks, true});
}

void PeriodFinder::add(const std::vector<BlockHash>& blocks)
{
    for (const BlockHash& block : blocks) {
        if (block_ < wholeBlocks_)
            addWholeBlock(block);
        else
            tailHash_ = block.whole;
    }
}

void PeriodFinder::addWholeBlock(const BlockHash& block)
{
    const auto ring = static_cast<std::int64_t>(recent_.size());
    if (block_ > 0 && block_ <= longestLagBlocks_ && block.whole == recent_[0].whole && foundLags_ < mostFoundLags &&
        !std::has_single_bit(static_cast<std::uint64_t>(block_))) {
        lags_.push_back({block_, true});
        ++foundLags_;
    }
    for (Lag& lag : lags_)
        if (lag.holds && lag.blocks <= block_)
            lag.holds = recent_[static_cast<std::size_t>((block_ - lag.blocks) % ring)].whole == block.whole;
    recent_[static_cast<std::size_t>(block_ % ring)] = block;
    ++block_;
}

std::optional<std::int64_t> PeriodFinder::period() const
{
    const auto ring = static_cast<std::int64_t>(recent_.size());
    std::optional<std::int64_t> shortest;
    for (const Lag& lag : lags_) {
        // The partial block at the end stands lag.blocks after the start
        // of a block still in the ring.
        const bool tailHolds =
            tailFrames_ == 0 || recent_[static_cast<std::size_t>((block_ - lag.blocks) % ring)].prefix == tailHash_;
        const std::int64_t frames = lag.blocks * periodBlockFrames;
        if (lag.holds && tailHolds && (!shortest || frames < *shortest))
            shortest = frames;
    }
    return shortest;
}

} // namespace velorin
