#include "analysis/Period.h"

#include <algorithm>
#include <bit>
#include <iterator>

namespace velorin {

namespace {

// Hashes are polynomials in `base` modulo the Mersenne prime 2^61 - 1 over
// the samples' bits, so that the hash of a stretch follows from prefix
// hashes and two stretches with equal hashes are, but for a chance of
// about one in 2^61 per comparison, equal.
constexpr std::uint64_t modulus = (std::uint64_t{1} << 61) - 1;
constexpr std::uint64_t base = 0x1d3c5b7a9e2f4681ULL % modulus;
// Returns of the anchor followed up; more would only matter for streams
// whose anchor comes back often inside one period.
constexpr std::size_t mostCandidates = 64;

__extension__ using Wide = unsigned __int128;

std::uint64_t reduced(Wide value)
{
    const std::uint64_t folded = static_cast<std::uint64_t>(value & modulus) + static_cast<std::uint64_t>(value >> 61);
    const std::uint64_t once = (folded & modulus) + (folded >> 61);
    return once >= modulus ? once - modulus : once;
}

std::uint64_t multiplyAdd(std::uint64_t a, std::uint64_t b, std::uint64_t c)
{
    return reduced(static_cast<Wide>(a) * b + c);
}

std::uint64_t power(std::uint64_t x, std::int64_t exponent)
{
    std::uint64_t result = 1;
    for (auto e = static_cast<std::uint64_t>(exponent); e > 0; e >>= 1) {
        if (e & 1)
            result = multiplyAdd(result, x, 0);
        x = multiplyAdd(x, x, 0);
    }
    return result;
}

std::uint64_t inverse(std::uint64_t x) { return power(x, static_cast<std::int64_t>(modulus - 2)); }

std::uint64_t minus(std::uint64_t a, std::uint64_t b) { return a >= b ? a - b : a + modulus - b; }

std::uint64_t bitsOf(double sample) { return std::bit_cast<std::uint64_t>(sample); }

// A sample's bits as a term: multiplyAdd reduces them with the product.
std::uint64_t term(double sample) { return bitsOf(sample); }

// The hash of frames [first, end): the frame at i weighs base^(end - 1 - i).
// Interleaved sums keep several multiplications in flight.
std::uint64_t stretchHash(const ChannelFrames& frames, std::int64_t first, std::int64_t end)
{
    constexpr int lanes = 8;
    const std::uint64_t step = power(base, lanes);
    std::uint64_t sums[lanes] = {};
    std::int64_t i = first;
    for (; i + lanes <= end; i += lanes)
        for (int lane = 0; lane < lanes; ++lane)
            sums[lane] = multiplyAdd(sums[lane], step, term(frames.at(i + lane)));
    std::uint64_t hash = 0;
    for (const std::uint64_t sum : sums)
        hash = multiplyAdd(hash, base, sum);
    for (; i < end; ++i)
        hash = multiplyAdd(hash, base, term(frames.at(i)));
    return hash;
}

} // namespace

PeriodFinder::PeriodFinder(std::int64_t totalFrames) : total_(totalFrames) {}

void PeriodFinder::look(const ChannelFrames& frames, std::int64_t first, std::int64_t end)
{
    if (first == 0 && end > 0)
        leadBits_ = bitsOf(frames.at(0));
    for (std::int64_t i = std::max(looked_, first); !anchor_ && i < end; ++i)
        if (bitsOf(frames.at(i)) != leadBits_)
            anchor_ = i;
    looked_ = end;
    if (anchor_ && anchorBits_.empty() && *anchor_ + periodAnchorFrames <= end) {
        for (std::int64_t i = *anchor_; i < *anchor_ + periodAnchorFrames; ++i)
            anchorBits_.push_back(bitsOf(frames.at(i)));
        anchorHash_ = stretchHash(frames, *anchor_, *anchor_ + periodAnchorFrames);
    }
}

PeriodPiece PeriodFinder::measure(const ChannelFrames& frames, std::int64_t first, std::int64_t end) const
{
    PeriodPiece piece{first, end, hashesMatter() ? stretchHash(frames, first, end) : 0, {}};
    if (anchorBits_.empty())
        return piece;
    const std::uint64_t lastBits = anchorBits_.back();
    for (std::int64_t t = std::max(first, *anchor_ + periodAnchorFrames); t < std::min(end, lastReturnEnd() + 1); ++t) {
        if (bitsOf(frames.at(t)) != lastBits)
            continue;
        bool same = true;
        for (int k = 1; same && k < periodAnchorFrames; ++k)
            same = bitsOf(frames.at(t - k)) == anchorBits_[static_cast<std::size_t>(periodAnchorFrames - 1 - k)];
        if (same)
            piece.returnEnds.push_back(t);
    }
    return piece;
}

// Once the stream is past the last place a return could end and none gave
// a candidate, nothing can repeat, and the hashes of the rest are not
// needed: a stream that does not repeat is hashed for its first half only.
bool PeriodFinder::hashesMatter() const
{
    return !anchor_ || !candidates_.empty() || hashed_ <= lastReturnEnd();
}

// A return ending at t stands for the lag t - (W - 1) - anchor, which must
// leave two whole periods after the anchor.
std::int64_t PeriodFinder::lastReturnEnd() const
{
    return *anchor_ + (total_ - *anchor_) / 2 + periodAnchorFrames - 1;
}

PeriodPiece PeriodFinder::repeated(const PeriodPiece& same, const ChannelFrames& frames, std::int64_t first,
                                   std::int64_t end) const
{
    // Returns are looked for from the anchor on, and the anchor is known
    // by the time the stream reaches it: only a piece measured wholly past
    // it was searched throughout.
    if (!anchorBits_.empty() && same.first < *anchor_ + periodAnchorFrames)
        return measure(frames, first, end);
    PeriodPiece piece{first, end, same.hash, {}};
    const std::int64_t shift = first - same.first;
    for (const std::int64_t t : same.returnEnds)
        if (t + shift <= lastReturnEnd())
            piece.returnEnds.push_back(t + shift);
    return piece;
}

std::uint64_t PeriodFinder::prefixHash(const ChannelFrames& frames, const std::vector<Boundary>& known,
                                       std::int64_t frame) const
{
    // Before the first boundary only in the few frames kept from the stretch
    // before: taken back from it.
    if (frame < known.front().frame) {
        const Boundary& after = known.front();
        return multiplyAdd(minus(after.hash, stretchHash(frames, frame, after.frame)),
                           inverse(power(base, after.frame - frame)), 0);
    }
    const auto from = std::prev(std::upper_bound(known.begin(), known.end(), frame,
                                                 [](std::int64_t f, const Boundary& b) { return f < b.frame; }));
    return multiplyAdd(from->hash, power(base, frame - from->frame), stretchHash(frames, from->frame, frame));
}

bool PeriodFinder::leadingRunBefore(const ChannelFrames& frames, std::int64_t returnStart, std::int64_t lag) const
{
    for (std::int64_t i = returnStart - 1; i >= std::max(lag, frames.start); --i)
        if (bitsOf(frames.at(i)) != leadBits_)
            return false;
    return lag >= frames.start || lastOffLeadBeforeStart_ < lag;
}

void PeriodFinder::add(const ChannelFrames& frames, const std::vector<PeriodPiece>& pieces, std::int64_t nextStart)
{
    std::vector<Boundary> known{{hashed_, hash_}};
    for (const PeriodPiece& piece : pieces) {
        hash_ = multiplyAdd(hash_, power(base, piece.end - piece.first), piece.hash);
        hashed_ = piece.end;
        known.push_back({hashed_, hash_});
    }
    if (anchor_ && !hashBeforeAnchor_ && *anchor_ <= hashed_)
        hashBeforeAnchor_ = prefixHash(frames, known, *anchor_);
    for (const PeriodPiece& piece : pieces)
        for (const std::int64_t end : piece.returnEnds) {
            const std::int64_t start = end - (periodAnchorFrames - 1);
            const std::int64_t lag = start - *anchor_;
            if (candidates_.size() < mostCandidates && leadingRunBefore(frames, start, lag))
                candidates_.push_back({lag, prefixHash(frames, known, end + 1), std::nullopt});
        }
    for (Candidate& candidate : candidates_)
        if (!candidate.hashBeforeLastLag && total_ - candidate.lag <= hashed_)
            candidate.hashBeforeLastLag = prefixHash(frames, known, total_ - candidate.lag);
    // Where the next stretch's frames start, what lies before them is known
    // only by its last frame off the leading value.
    for (std::int64_t i = std::min(nextStart, hashed_) - 1; i >= frames.start; --i)
        if (bitsOf(frames.at(i)) != leadBits_) {
            lastOffLeadBeforeStart_ = i;
            break;
        }
}

std::optional<std::int64_t> PeriodFinder::period() const
{
    if (hashed_ != total_ || !hashBeforeAnchor_)
        return std::nullopt;
    const std::int64_t anchor = *anchor_;
    for (const Candidate& c : candidates_) {
        // Frames [anchor, total - lag) against [anchor + lag, total): the
        // latter is the anchor's return followed by the rest of the stream.
        const std::int64_t length = total_ - c.lag - anchor;
        const std::uint64_t fromAnchor =
            minus(*c.hashBeforeLastLag, multiplyAdd(*hashBeforeAnchor_, power(base, length), 0));
        const std::int64_t afterReturn = total_ - (anchor + c.lag + periodAnchorFrames);
        const std::uint64_t tail = minus(hash_, multiplyAdd(c.hashAfterReturn, power(base, afterReturn), 0));
        const std::uint64_t fromReturn = multiplyAdd(anchorHash_, power(base, afterReturn), tail);
        if (fromAnchor == fromReturn)
            return c.lag;
    }
    return std::nullopt;
}

std::optional<std::int64_t> PeriodFinder::likelyPeriod() const
{
    const auto shortest = std::min_element(candidates_.begin(), candidates_.end(),
                                           [](const Candidate& a, const Candidate& b) { return a.lag < b.lag; });
    return shortest == candidates_.end() ? std::nullopt : std::optional<std::int64_t>(shortest->lag);
}

} // namespace velorin
