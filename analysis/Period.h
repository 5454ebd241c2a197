#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace velorin {

// Finds the shortest lag p at which one channel repeats exactly (x[i] equals
// x[i + p] for every i, bit for bit), at any lag with two whole periods in
// the stream, in memory that does not grow with it.
//
// The stream's leading run of its first value is passed over; the few
// samples after it form an anchor, and every later place where the anchor
// comes back gives a candidate lag. A candidate holds when the run before
// the return is as long as the leading run and a polynomial hash of the
// stream from the anchor on equals that of the stream from the return on.
// A stream that never leaves its first value (silence, a constant) has no
// period.
inline constexpr int periodAnchorFrames = 16;

// Frames of one channel from `start` on, `stride` values apart.
struct ChannelFrames {
    const double* samples = nullptr;
    std::int64_t start = 0;
    int stride = 1;
    double at(std::int64_t frame) const { return samples[(frame - start) * stride]; }
};

// What one piece of the stream, measured on its own, tells the finder.
struct PeriodPiece {
    std::int64_t first = 0;
    std::int64_t end = 0;
    std::uint64_t hash = 0;
    // Frames where a return of the anchor ends.
    std::vector<std::int64_t> returnEnds;
};

class PeriodFinder {
public:
    explicit PeriodFinder(std::int64_t totalFrames);

    // In stream order, before the pieces of frames [first, end) are
    // measured; `frames` holds them and periodAnchorFrames - 1 before.
    void look(const ChannelFrames& frames, std::int64_t first, std::int64_t end);
    // Any thread, any order, once look() has seen the piece's frames.
    PeriodPiece measure(const ChannelFrames& frames, std::int64_t first, std::int64_t end) const;
    // As measure, for a piece whose frames, and the periodAnchorFrames - 1
    // before them, equal those of `same`, measured earlier in the stream:
    // its hash and its anchor's returns, moved, without reading a frame.
    PeriodPiece repeated(const PeriodPiece& same, const ChannelFrames& frames, std::int64_t first,
                         std::int64_t end) const;
    // The pieces in stream order, with the frames look() had; the frames
    // given next will start at nextStart.
    void add(const ChannelFrames& frames, const std::vector<PeriodPiece>& pieces, std::int64_t nextStart);
    // After every frame: the shortest lag that held, in frames.
    std::optional<std::int64_t> period() const;
    // The shortest lag that may still hold, once the anchor has come back.
    std::optional<std::int64_t> likelyPeriod() const;

private:
    struct Candidate {
        std::int64_t lag;
        std::uint64_t hashAfterReturn; // prefix hash through the return's end
        std::optional<std::uint64_t> hashBeforeLastLag; // prefix hash of frames [0, total - lag)
    };
    struct Boundary {
        std::int64_t frame;
        std::uint64_t hash; // of frames [0, frame)
    };

    // The last frame at which a return of the anchor may end.
    std::int64_t lastReturnEnd() const;
    bool hashesMatter() const;
    std::uint64_t prefixHash(const ChannelFrames& frames, const std::vector<Boundary>& known, std::int64_t frame) const;
    bool leadingRunBefore(const ChannelFrames& frames, std::int64_t returnStart, std::int64_t lag) const;

    std::int64_t total_;
    std::int64_t looked_ = 0;
    std::uint64_t leadBits_ = 0;
    std::optional<std::int64_t> anchor_;
    std::vector<std::uint64_t> anchorBits_;
    std::uint64_t anchorHash_ = 0;
    std::optional<std::uint64_t> hashBeforeAnchor_;
    std::int64_t hashed_ = 0;
    std::uint64_t hash_ = 0;
    // The last frame off the leading value before the given frames' start.
    std::int64_t lastOffLeadBeforeStart_ = -1;
    std::vector<Candidate> candidates_;
};

} // namespace velorin
