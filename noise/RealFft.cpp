#include "noise/RealFft.h"

#include "noise/RealFftParts.h"
#include "noise/WorkerPool.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <numbers>
#include <utility>
#include <vector>

namespace velorin {

// Every double is computed by the same operations, in the same order, on the
// same values as in the textbook loop order: a butterfly stage's butterflies
// are independent of each other, so they are free to run in any order, and
// several stages can run on a part of the data that holds everything those
// stages need. Only the order of the loops changes, for the cache's sake.

namespace {

// Stages whose partner distance is below 2^cacheBlockBits run block by
// block, each block (32 KiB) small enough to stay in a core's own cache.
constexpr int cacheBlockBits = 11;
// The later stages run on panels: the elements j, j + L, j + 2L, … of a
// group of 2^stages·L for 2^panelColumnBits neighbouring j, copied into a
// buffer that stays in the core's cache while up to maxPanelStages stages
// run on it, so that the whole array is read and written once for them.
constexpr int panelColumnBits = 3;
constexpr int maxPanelStages = 7;
// Bit reversal exchanges tiles of 2^tileBits × 2^tileBits elements, in runs
// of 256 bytes, which the memory serves faster than shorter ones.
constexpr int tileBits = 4;

struct Twiddle {
    double c;
    double s;
};

// What every pass needs of the sine table: the table, its quarter-wave
// length and the direction of the transform.
struct SineTable {
    const double* table;
    int quarter;
    bool inverse;
};

// The twiddles of one stage: (cos πj/L, sin πj/L) for partner distance L
// and group position j, read from the quarter-wave table; past the middle
// of the group the cosine is read at the mirrored place with its sign
// flipped. The inverse turns the sine's sign.
class StageTwiddles {
public:
    StageTwiddles() = default;
    StageTwiddles(const SineTable& sines, int distance)
        : table_(sines.table), quarter_(sines.quarter), distance_(distance), stride_(2 * sines.quarter / distance),
          inverse_(sines.inverse)
    {
    }

    Twiddle at(int j) const
    {
        Twiddle w;
        if (2 * j < distance_) {
            const int p = j * stride_;
            w = {table_[quarter_ - p], table_[p]};
        } else {
            const int p = (distance_ - j) * stride_;
            w = {-table_[quarter_ - p], table_[p]};
        }
        if (inverse_)
            w.s = -w.s;
        return w;
    }

    // Where at(first), at(first + 1), … are read, for positions on one side
    // of the group's middle: the side is found once for all of them, and
    // so are the signs that at() gives the table's entries.
    struct Run {
        int start;
        int step;
        bool negatedCosines;
        bool negatedSines;
    };

    Run runFrom(int first) const
    {
        const bool mirrored = 2 * first >= distance_;
        return {(mirrored ? distance_ - first : first) * stride_, mirrored ? -stride_ : stride_, mirrored, inverse_};
    }

    // The table's entries for at(first + k) of the run from first, before
    // the run's signs.
    Twiddle unsignedInRun(const Run& run, int k) const
    {
        const int p = run.start + k * run.step;
        return {table_[quarter_ - p], table_[p]};
    }

private:
    const double* table_ = nullptr;
    int quarter_ = 0;
    int distance_ = 1;
    int stride_ = 0;
    bool inverse_ = false;
};

// b ← a − w·b and a ← a + w·b with w = c − i·s.
inline void butterfly(double* a, double* b, Twiddle w)
{
    const double ar = a[0], ai = a[1], br = b[0], bi = b[1];
    const double tr = br * w.c + bi * w.s;
    const double ti = bi * w.c - br * w.s;
    b[0] = ar - tr;
    b[1] = ai - ti;
    a[0] = ar + tr;
    a[1] = ai + ti;
}

void swapElements(double* data, int i, int r)
{
    std::swap(data[2 * i], data[2 * r]);
    std::swap(data[2 * i + 1], data[2 * r + 1]);
}

void permuteByLoop(double* data, int halfSize, int bitCount)
{
    for (int i = 0; i < halfSize; ++i) {
        const int r = bitReverse(i, bitCount);
        if (r > i)
            swapElements(data, i, r);
    }
}

constexpr int tileSide = 1 << tileBits;
constexpr int tileDoubles = 2 * tileSide * tileSide;

// The runs of the tile of `middle`: element (high, low) of the tile is
// element (high, middle, low) of the data.
double* tileRun(double* data, int highShift, int middle, int high)
{
    return data + 2 * ((static_cast<std::ptrdiff_t>(high) << highShift) | (middle << tileBits));
}

void copyTile(double* data, int highShift, int middle, double* tile)
{
    for (int high = 0; high < tileSide; ++high)
        std::memcpy(tile + 2 * tileSide * high, tileRun(data, highShift, middle, high), 2 * tileSide * sizeof(double));
}

// Element (high, low) of `tile` belongs at (rev low, rev high) of the tile
// of `middle`: each run is written whole, from the copy.
void storeTileReversed(double* data, int highShift, int middle, const double* tile, const int* reversedSide)
{
    for (int high = 0; high < tileSide; ++high) {
        double* run = tileRun(data, highShift, middle, high);
        for (int low = 0; low < tileSide; ++low)
            std::memcpy(run + 2 * low, tile + 2 * (tileSide * reversedSide[low] + reversedSide[high]),
                        2 * sizeof(double));
    }
}

// An index is (high, middle, low) with tileBits high and low bits; its
// reverse is (rev low, rev middle, rev high). So the elements of one middle
// value, a tile of short contiguous runs, trade places with those of the
// reversed middle value; each tile pair is copied out and written back
// exchanged once.
void permuteTiles(double* data, int bitCount, int firstMiddle, int endMiddle)
{
    const int middleBits = bitCount - 2 * tileBits;
    const int highShift = bitCount - tileBits;
    int reversedSide[tileSide];
    for (int t = 0; t < tileSide; ++t)
        reversedSide[t] = bitReverse(t, tileBits);
    double tile[tileDoubles], reversedTile[tileDoubles];
    for (int middle = firstMiddle; middle < endMiddle; ++middle) {
        const int reversedMiddle = bitReverse(middle, middleBits);
        if (reversedMiddle < middle)
            continue;
        copyTile(data, highShift, middle, tile);
        if (reversedMiddle == middle) {
            storeTileReversed(data, highShift, middle, tile, reversedSide);
            continue;
        }
        copyTile(data, highShift, reversedMiddle, reversedTile);
        storeTileReversed(data, highShift, reversedMiddle, tile, reversedSide);
        storeTileReversed(data, highShift, middle, reversedTile, reversedSide);
    }
}

void bitReversePermutation(double* data, int bitCount, WorkerPool& pool)
{
    if (bitCount < 2 * tileBits) {
        permuteByLoop(data, 1 << bitCount, bitCount);
        return;
    }
    pool.forRanges(1 << (bitCount - 2 * tileBits),
                   [&](int first, int end) { permuteTiles(data, bitCount, first, end); });
}

// The twiddles of every stage with partner distance below blockSize, stage
// L's L of them starting at index L − 1.
std::vector<Twiddle> smallStageTwiddles(const SineTable& sines, int blockSize)
{
    std::vector<Twiddle> twiddles(static_cast<std::size_t>(blockSize > 1 ? blockSize - 1 : 0));
    for (int distance = 1; distance < blockSize; distance *= 2) {
        const StageTwiddles stage(sines, distance);
        for (int j = 0; j < distance; ++j)
            twiddles[static_cast<std::size_t>(distance - 1 + j)] = stage.at(j);
    }
    return twiddles;
}

// Every stage of a block smaller than the group of eight that
// firstStagesOfGroup takes, one butterfly at a time.
void stagesWithinSmallBlock(double* block, int blockSize, const Twiddle* twiddles)
{
    for (int distance = 1; distance < blockSize; distance *= 2) {
        const Twiddle* w = twiddles + (distance - 1);
        for (int group = 0; group < blockSize; group += 2 * distance) {
            double* a = block + 2 * group;
            double* b = a + 2 * distance;
            for (int j = 0; j < distance; ++j)
                butterfly(a + 2 * j, b + 2 * j, w[j]);
        }
    }
}

// Two neighbouring complex elements, (re, im, re, im): one register where
// the CPU has AVX, two where it has SSE2 only. Each lane does what the
// scalar butterfly does to its part, so every double stays the same.
// The helpers that take or return lanes are internal and always inlined
// (into each clone of their callers), so the ABI of passing 32-byte vectors
// without AVX, which GCC warns of (also at the end of the file, for the
// clones), never comes into play.
#pragma GCC diagnostic ignored "-Wpsabi"
using Lanes = double __attribute__((vector_size(32)));
using LaneBits = long long __attribute__((vector_size(32)));

[[gnu::always_inline]] inline Lanes loadLanes(const double* p)
{
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

[[gnu::always_inline]] inline void storeLanes(double* p, Lanes v) { std::memcpy(p, &v, sizeof v); }

// The two complex elements of the lanes exchanged.
[[gnu::always_inline]] inline Lanes swappedElements(Lanes x) { return __builtin_shufflevector(x, x, 2, 3, 0, 1); }

// Element k of x and element k of y: (x0 y0) and (x1 y1) from (x0 x1), (y0 y1).
[[gnu::always_inline]] inline Lanes firstElements(Lanes x, Lanes y)
{
    return __builtin_shufflevector(x, y, 0, 1, 4, 5);
}
[[gnu::always_inline]] inline Lanes secondElements(Lanes x, Lanes y)
{
    return __builtin_shufflevector(x, y, 2, 3, 6, 7);
}

// The twiddles of two butterflies laid out for the lanes: the cosines
// (c, c, c', c') and the sines (s, −s, s', −s'). b·cosines + swapped(b)·sines
// then gives tr = br·c + bi·s and ti = bi·c + br·(−s), which is bi·c − br·s
// to the bit: a product with a negated factor is the negated product, and
// adding a negated value is subtracting it.
struct LaneTwiddles {
    Lanes cosines;
    Lanes sines;
};

[[gnu::always_inline]] inline LaneTwiddles laneTwiddles(Twiddle first, Twiddle second)
{
    const Lanes cs{first.c, first.s, second.c, second.s};
    return {__builtin_shufflevector(cs, cs, 0, 0, 2, 2), __builtin_shufflevector(cs, -cs, 1, 5, 3, 7)};
}

[[gnu::always_inline]] inline LaneTwiddles laneTwiddles(const Twiddle* pair) { return laneTwiddles(pair[0], pair[1]); }

[[gnu::always_inline]] inline void butterflyLanes(Lanes& a, Lanes& b, const LaneTwiddles& w)
{
    const Lanes t = b * w.cosines + __builtin_shufflevector(b, b, 1, 0, 3, 2) * w.sines;
    b = a - t;
    a = a + t;
}

// Stages 1, 2 and 4 on a group of eight elements, held in four registers'
// worth of lanes; the pairs of stage 1 are put side by side for it.
[[gnu::always_inline]] inline void firstStagesOfGroup(double* group, const LaneTwiddles stageTwiddles[4])
{
    Lanes x[4];
    for (int h = 0; h < 2; ++h) {
        const Lanes e01 = loadLanes(group + 8 * h), e23 = loadLanes(group + 8 * h + 4);
        Lanes even = firstElements(e01, e23), odd = secondElements(e01, e23);
        butterflyLanes(even, odd, stageTwiddles[0]);
        x[2 * h] = firstElements(even, odd);
        x[2 * h + 1] = secondElements(even, odd);
        butterflyLanes(x[2 * h], x[2 * h + 1], stageTwiddles[1]);
    }
    butterflyLanes(x[0], x[2], stageTwiddles[2]);
    butterflyLanes(x[1], x[3], stageTwiddles[3]);
    for (int u = 0; u < 4; ++u)
        storeLanes(group + 4 * u, x[u]);
}

// The butterfly of elements e and e + step with twiddles w.
[[gnu::always_inline]] inline void butterflyAt(double* e, std::ptrdiff_t step, const LaneTwiddles& w)
{
    Lanes a = loadLanes(e), b = loadLanes(e + step);
    butterflyLanes(a, b, w);
    storeLanes(e, a);
    storeLanes(e + step, b);
}

// Two stages on elements e, e + step, e + 2·step and e + 3·step: the first
// pairs them with twiddles `first`, the second pairs the first with the
// third (twiddles `low`) and the second with the fourth (`high`).
[[gnu::always_inline]] inline void twoButterfliesDeepAt(double* e, std::ptrdiff_t step, const LaneTwiddles& first,
                                                        const LaneTwiddles& low, const LaneTwiddles& high)
{
    Lanes x[4];
    for (int u = 0; u < 4; ++u)
        x[u] = loadLanes(e + u * step);
    butterflyLanes(x[0], x[1], first);
    butterflyLanes(x[2], x[3], first);
    butterflyLanes(x[0], x[2], low);
    butterflyLanes(x[1], x[3], high);
    for (int u = 0; u < 4; ++u)
        storeLanes(e + u * step, x[u]);
}

// Stages distance and 2·distance on every group of 4·distance elements of
// the block, two neighbouring group positions at a time; each twiddle is
// laid out once for every group.
[[gnu::always_inline]] inline void twoStagesWithinBlock(double* block, int blockSize, int distance,
                                                        const Twiddle* twiddles)
{
    const Twiddle* near = twiddles + (distance - 1);
    const Twiddle* far = twiddles + (2 * distance - 1);
    for (int j = 0; j < distance; j += 2) {
        const LaneTwiddles first = laneTwiddles(near + j);
        const LaneTwiddles low = laneTwiddles(far + j);
        const LaneTwiddles high = laneTwiddles(far + distance + j);
        for (int group = 0; group < blockSize; group += 4 * distance)
            twoButterfliesDeepAt(block + 2 * (group + j), 2 * distance, first, low, high);
    }
}

[[gnu::always_inline]] inline void oneStageWithinBlock(double* block, int blockSize, int distance,
                                                       const Twiddle* twiddles)
{
    const Twiddle* w = twiddles + (distance - 1);
    for (int j = 0; j < distance; j += 2) {
        const LaneTwiddles pair = laneTwiddles(w + j);
        for (int group = 0; group < blockSize; group += 2 * distance)
            butterflyAt(block + 2 * (group + j), 2 * distance, pair);
    }
}

constexpr int firstStagesGroup = 8;

// Every stage with partner distance below blockSize (at least
// firstStagesGroup) on the blocks [first, end).
VELORIN_WIDE_WHERE_POSSIBLE
void stagesWithinBlocks(double* data, int blockSize, const Twiddle* twiddles, int first, int end)
{
    const LaneTwiddles firstStages[4] = {laneTwiddles(twiddles[0], twiddles[0]), laneTwiddles(twiddles + 1),
                                         laneTwiddles(twiddles + 3), laneTwiddles(twiddles + 5)};
    for (int b = first; b < end; ++b) {
        double* block = data + 2 * static_cast<std::ptrdiff_t>(b) * blockSize;
        for (int group = 0; group < blockSize; group += firstStagesGroup)
            firstStagesOfGroup(block + 2 * group, firstStages);
        int distance = firstStagesGroup;
        for (; 4 * distance <= blockSize; distance *= 4)
            twoStagesWithinBlock(block, blockSize, distance, twiddles);
        if (distance < blockSize)
            oneStageWithinBlock(block, blockSize, distance, twiddles);
    }
}

constexpr int panelWidth = 1 << panelColumnBits;
constexpr int lanesPerPanelRow = panelWidth / 2;

// A stage's twiddles for the panel's neighbouring group positions from
// `first`, laid out for the lanes.
[[gnu::always_inline]] inline void panelRowTwiddles(const StageTwiddles& stage, int first, LaneTwiddles* out)
{
    // Straight into the lanes, the signs set by flipping sign bits, as
    // negation does: through memory, the loads of the lanes would wait for
    // the stores of the scalars.
    const StageTwiddles::Run run = stage.runFrom(first);
    constexpr long long signBit = std::numeric_limits<long long>::min();
    const long long cosineSign = run.negatedCosines ? signBit : 0, sineSign = run.negatedSines ? signBit : 0;
    const LaneBits signs{cosineSign, sineSign, cosineSign, sineSign};
    for (int k = 0; k < lanesPerPanelRow; ++k) {
        const Twiddle first = stage.unsignedInRun(run, 2 * k), second = stage.unsignedInRun(run, 2 * k + 1);
        const Lanes unsignedCs{first.c, first.s, second.c, second.s};
        const Lanes cs = reinterpret_cast<Lanes>(reinterpret_cast<LaneBits>(unsignedCs) ^ signs);
        out[k] = {__builtin_shufflevector(cs, cs, 0, 0, 2, 2), __builtin_shufflevector(cs, -cs, 1, 5, 3, 7)};
    }
}

constexpr int panelRowDoubles = 2 * panelWidth;

// The panel's stages q and q + 1 (of distances 2^q·distance and twice that)
// at once, on rows u, u + 2^q, u + 2·2^q and u + 3·2^q.
[[gnu::always_inline]] inline void twoPanelStages(double* panel, int rows, int q, const StageTwiddles* stage,
                                                  int column, int distance)
{
    const int span = 1 << q;
    for (int v = 0; v < span; ++v) {
        LaneTwiddles first[lanesPerPanelRow], low[lanesPerPanelRow], high[lanesPerPanelRow];
        panelRowTwiddles(stage[q], column + v * distance, first);
        panelRowTwiddles(stage[q + 1], column + v * distance, low);
        panelRowTwiddles(stage[q + 1], column + (v + span) * distance, high);
        for (int k = 0; k < lanesPerPanelRow; ++k)
            for (int u = v; u < rows; u += 4 * span)
                twoButterfliesDeepAt(panel + panelRowDoubles * u + 4 * k, panelRowDoubles * span, first[k], low[k],
                                     high[k]);
    }
}

[[gnu::always_inline]] inline void onePanelStage(double* panel, int rows, int q, const StageTwiddles& stage,
                                                 int column, int distance)
{
    const int span = 1 << q;
    for (int v = 0; v < span; ++v) {
        LaneTwiddles w[lanesPerPanelRow];
        panelRowTwiddles(stage, column + v * distance, w);
        for (int k = 0; k < lanesPerPanelRow; ++k)
            for (int u = v; u < rows; u += 2 * span)
                butterflyAt(panel + panelRowDoubles * u + 4 * k, panelRowDoubles * span, w[k]);
    }
}

// Stages distance, 2·distance, … 2^(stages−1)·distance on the panels
// [first, end): a panel is panelWidth neighbouring columns, a column being
// the 2^stages elements j, j + distance, j + 2·distance, … of one group,
// which between them hold everything those stages need. The panel is
// copied into a buffer of its own, where its rows do not compete for the
// same cache sets as they do 2·distance doubles apart.
VELORIN_WIDE_WHERE_POSSIBLE
void panelStages(double* data, int distance, int stages, const SineTable& sines, int first, int end)
{
    const int rows = 1 << stages;
    const int panelsPerGroup = distance / panelWidth;
    double panel[panelRowDoubles << maxPanelStages];
    StageTwiddles stage[maxPanelStages];
    for (int q = 0; q < stages; ++q)
        stage[q] = StageTwiddles(sines, distance << q);
    for (int p = first; p < end; ++p) {
        const int column = p % panelsPerGroup * panelWidth;
        double* base = data + 2 * (static_cast<std::ptrdiff_t>(p / panelsPerGroup) * rows * distance + column);
        for (int u = 0; u < rows; ++u)
            std::memcpy(panel + panelRowDoubles * u, base + 2 * static_cast<std::ptrdiff_t>(u) * distance,
                        panelRowDoubles * sizeof(double));
        int q = 0;
        for (; q + 1 < stages; q += 2)
            twoPanelStages(panel, rows, q, stage, column, distance);
        if (q < stages)
            onePanelStage(panel, rows, q, stage[q], column, distance);
        for (int u = 0; u < rows; ++u)
            std::memcpy(base + 2 * static_cast<std::ptrdiff_t>(u) * distance, panel + panelRowDoubles * u,
                        panelRowDoubles * sizeof(double));
    }
}

void butterflyStages(double* data, int m, const double* table, bool inverse, WorkerPool& pool)
{
    const int halfSize = 1 << (m - 1);
    const SineTable sines{table, halfSize / 2, inverse};
    const int blockSize = std::min(halfSize, 1 << cacheBlockBits);
    const std::vector<Twiddle> twiddles = smallStageTwiddles(sines, blockSize);
    if (blockSize < firstStagesGroup) {
        stagesWithinSmallBlock(data, blockSize, twiddles.data());
        return;
    }
    pool.forRanges(halfSize / blockSize,
                   [&](int first, int end) { stagesWithinBlocks(data, blockSize, twiddles.data(), first, end); });
    int remaining = m - 1 - cacheBlockBits;
    for (int distance = blockSize; remaining > 0;) {
        const int passes = (remaining + maxPanelStages - 1) / maxPanelStages;
        const int stages = (remaining + passes - 1) / passes;
        pool.forRanges(halfSize / (panelWidth << stages),
                       [&](int first, int end) { panelStages(data, distance, stages, sines, first, end); });
        distance <<= stages;
        remaining -= stages;
    }
}

Complex elementAt(const double* data, int k) { return {data[2 * k], data[2 * k + 1]}; }

void storeElement(double* data, int k, Complex value)
{
    data[2 * k] = value.re;
    data[2 * k + 1] = value.im;
}

// splitElements and storeSplitPair for the pairs k and k + 1 at once, k
// from first while k + 1 < end, 0 < first and end <= M/2, each value read
// being scaled by `scale` first (1 scales exactly); returns the first k left
// for the scalar step. The lanes of an element
// pair hold (sr, si) as sums and (dr, di) as differences; u and v are the
// sums of the products (si·s, dr·c) and (si·c, dr·(−s)), whose second
// product subtracted is the scalar's v; the high element's imaginary part is
// di − (−u), which is di + u.
VELORIN_WIDE_WHERE_POSSIBLE
int splitPairsOfPairs(double* data, const double* table, int M, bool inverse, double scale, int first, int end)
{
    const int quarter = M / 2;
    const Lanes scales{scale, scale, scale, scale};
    const Lanes halves{0.5, 0.5, 0.5, 0.5};
    const Lanes highHalves{0.5, -0.5, 0.5, -0.5};
    int k = first;
    for (; k + 1 < end; k += 2) {
        const Lanes low = loadLanes(data + 2 * k) * scales;
        const Lanes high = swappedElements(loadLanes(data + 2 * (M - k - 1)) * scales);
        const Lanes sums = low + high;
        const Lanes differences = low - high;
        const double s0 = table[k], s1 = table[k + 1];
        const double c0 = inverse ? -table[quarter - k] : table[quarter - k];
        const double c1 = inverse ? -table[quarter - k - 1] : table[quarter - k - 1];
        const Lanes siDr = __builtin_shufflevector(sums, differences, 1, 4, 3, 6);
        const Lanes forU = siDr * Lanes{s0, c0, s1, c1};
        const Lanes forV = siDr * Lanes{c0, -s0, c1, -s1};
        const Lanes uv = __builtin_shufflevector(forU, forV, 0, 4, 2, 6) +
                         __builtin_shufflevector(forU, forV, 1, 5, 3, 7);
        const Lanes vMinusU = __builtin_shufflevector(uv, -uv, 1, 4, 3, 6);
        const Lanes srDi = __builtin_shufflevector(sums, differences, 0, 5, 2, 7);
        storeLanes(data + 2 * k, (srDi + vMinusU) * halves);
        storeLanes(data + 2 * (M - k - 1), swappedElements((srDi - vMinusU) * highHalves));
    }
    return k;
}

} // namespace

void fillSineTableRange(double* table, int m, int first, int end)
{
    const double delta = 2.0 * std::numbers::pi / (1 << m);
    for (int i = first; i < end; ++i)
        table[i] = std::sin(i * delta);
}

void complexTransform(double* data, int m, const double* table, bool inverse, WorkerPool& pool)
{
    bitReversePermutation(data, m - 1, pool);
    butterflyStages(data, m, table, inverse, pool);
}

void storeSplitPair(double* data, int M, int k, const SplitPair& pair)
{
    storeElement(data, k, pair.low);
    storeElement(data, M - k, pair.high);
}

SplitPair splitElements(Complex low, Complex high, const double* table, int M, int k, bool inverse)
{
    const int quarter = M / 2;
    const double sr = low.re + high.re;
    const double dr = low.re - high.re;
    const double si = low.im + high.im;
    const double di = low.im - high.im;
    const double s = table[k];
    const double c = inverse ? -table[quarter - k] : table[quarter - k];
    const double u = si * s + dr * c;
    const double v = si * c - dr * s;
    return {{(sr + v) * 0.5, (di - u) * 0.5}, {(sr - v) * 0.5, (di + u) * (-0.5)}};
}

SplitPair forwardSplitOfUnscaled(const double* data, const double* table, int M, int k, double scale)
{
    const auto scaled = [&](int i) { return Complex{data[2 * i] * scale, data[2 * i + 1] * scale}; };
    const Complex low = scaled(k);
    SplitPair out = splitElements(low, k == 0 ? low : scaled(M - k), table, M, k, false);
    if (k == M - k)
        out.low = out.high;
    return out;
}

void splitRange(double* data, const double* table, int M, bool inverse, double scale, int first, int end)
{
    const auto splitOne = [&](int k) {
        storeSplitPair(data, M, k,
                       inverse ? splitElements(elementAt(data, k), elementAt(data, M - k), table, M, k, true)
                               : forwardSplitOfUnscaled(data, table, M, k, scale));
    };
    const int middle = M / 2;
    if (first == 0)
        splitOne(0);
    const int interiorEnd = std::min(end, middle);
    for (int k = splitPairsOfPairs(data, table, M, inverse, inverse ? 1.0 : scale, std::max(first, 1),
                                   interiorEnd); k < interiorEnd; ++k)
        splitOne(k);
    if (middle > 0 && end > middle)
        splitOne(middle);
}

int bitReverse(int index, int count)
{
    unsigned value = static_cast<unsigned>(index);
    unsigned result = 0;
    for (int i = 0; i < count; ++i) {
        result = (result << 1) | (value & 1u);
        value >>= 1;
    }
    return static_cast<int>(result);
}

int realFftSplit(double* data, const double* table, int M, int inverse)
{
    if (!inverse)
        storeElement(data, M, elementAt(data, 0));
    splitRange(data, table, M, inverse != 0, 1.0, 0, M / 2 + 1);
    return 0;
}

int realFft(double* data, int m, double* table, int inverse)
{
    WorkerPool callingThreadOnly(1);
    const int halfSize = 1 << (m - 1);
    fillSineTableRange(table, m, 0, halfSize / 2 + 1);
    if (inverse)
        realFftSplit(data, table, halfSize, 1);
    complexTransform(data, m, table, inverse != 0, callingThreadOnly);
    if (!inverse) {
        const double scale = std::ldexp(1.0, 1 - m);
        splitRange(data, table, halfSize, false, scale, 0, halfSize / 2 + 1);
    }
    return 0;
}

} // namespace velorin
