#include "analysis/Period.h"

#include <algorithm>
#include <bit>
#include <cstring>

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

PeriodFinder::PeriodFinder(std::int64_t totalFrames)
    : totalFrames_(totalFrames),
      tailFrames_(totalFrames % periodBlockFrames),
      longestLagBlocks_(std::min(longestPeriodFrames, totalFrames / 2) / periodBlockFrames)
{
    const auto ring = static_cast<std::size_t>(std::max<std::int64_t>(longestLagBlocks_, 1));
    blockHashes_.resize(ring);
    prefixHashes_.resize(ring);
    for (std::int64_t blocks = 1; blocks <= longestLagBlocks_; blocks *= 2)
        lags_.push_back({blocks, true});
}

void PeriodFinder::add(const double* samples, std::int64_t count, int stride)
{
    for (std::int64_t i = 0; i < count; ++i) {
        hash_ = mixed(hash_, samples[i * stride]);
        if (++inBlock_ == tailFrames_)
            prefixHash_ = hash_;
        if (inBlock_ == periodBlockFrames)
            endBlock();
    }
}

void PeriodFinder::endBlock()
{
    const auto ring = static_cast<std::int64_t>(blockHashes_.size());
    if (block_ > 0 && block_ <= longestLagBlocks_ && hash_ == blockHashes_[0] && foundLags_ < mostFoundLags &&
        !std::has_single_bit(static_cast<std::uint64_t>(block_))) {
        lags_.push_back({block_, true});
        ++foundLags_;
    }
    for (Lag& lag : lags_)
        if (lag.holds && lag.blocks <= block_)
            lag.holds = blockHashes_[static_cast<std::size_t>((block_ - lag.blocks) % ring)] == hash_;
    blockHashes_[static_cast<std::size_t>(block_ % ring)] = hash_;
    prefixHashes_[static_cast<std::size_t>(block_ % ring)] = prefixHash_;
    ++block_;
    inBlock_ = 0;
    hash_ = 0;
}

std::optional<std::int64_t> PeriodFinder::period() const
{
    const auto ring = static_cast<std::int64_t>(blockHashes_.size());
    std::optional<std::int64_t> shortest;
    for (const Lag& lag : lags_) {
        const bool tailHolds =
            tailFrames_ == 0 ||
            prefixHashes_[static_cast<std::size_t>((block_ - lag.blocks) % ring)] == hash_;
        if (lag.holds && tailHolds && lag.blocks <= block_ && (!shortest || lag.blocks * periodBlockFrames < *shortest))
            shortest = lag.blocks * periodBlockFrames;
    }
    return shortest;
}

} // namespace velorin
