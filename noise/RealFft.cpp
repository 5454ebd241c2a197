#include "noise/RealFft.h"

#include "noise/RealFftParts.h"
#include "noise/WorkerPool.h"

#include <algorithm>
#include <cmath>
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
// The later stages run this many at a time, on columns of 2^stages elements:
// two, since the four elements of a column then stay in registers.
constexpr int stagesPerColumnPass = 2;
// Bit reversal swaps tiles of 2^tileBits × 2^tileBits elements.
constexpr int tileBits = 3;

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

// An index is (high, middle, low) with tileBits high and low bits; its
// reverse is (rev low, rev middle, rev high). So the elements of one middle
// value, a tile of short contiguous runs, swap with those of the reversed
// middle value, and each tile pair is exchanged once.
void permuteTiles(double* data, int bitCount, int firstMiddle, int endMiddle)
{
    constexpr int side = 1 << tileBits;
    const int middleBits = bitCount - 2 * tileBits;
    const int highShift = bitCount - tileBits;
    int reversedSide[side];
    for (int t = 0; t < side; ++t)
        reversedSide[t] = bitReverse(t, tileBits);
    for (int middle = firstMiddle; middle < endMiddle; ++middle) {
        const int reversedMiddle = bitReverse(middle, middleBits);
        if (reversedMiddle < middle)
            continue;
        for (int high = 0; high < side; ++high) {
            for (int low = 0; low < side; ++low) {
                const int i = (high << highShift) | (middle << tileBits) | low;
                const int r = (reversedSide[low] << highShift) | (reversedMiddle << tileBits) | reversedSide[high];
                // Within a tile of its own reverse each pair comes up twice.
                if (reversedMiddle != middle || r > i)
                    swapElements(data, i, r);
            }
        }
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

// Every stage with partner distance below blockSize, on one block.
void stagesWithinBlock(double* block, int blockSize, const Twiddle* twiddles)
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

// Stages L, 2L, … 2^(stages−1)·L on the columns [first, end): a column is
// the 2^stages elements j, j + L, j + 2L, … of one group of 2^stages·L,
// which between them hold everything those stages need.
template <int stages>
void columnStages(double* data, int distance, const SineTable& sines, int first, int end)
{
    constexpr int width = 1 << stages;
    StageTwiddles stage[stages];
    for (int q = 0; q < stages; ++q)
        stage[q] = StageTwiddles(sines, distance << q);
    int group = first / distance;
    int j = first % distance;
    for (int column = first; column < end; ++column) {
        double* base = data + 2 * (static_cast<long long>(group) * width * distance + j);
        double e[2 * width];
        for (int u = 0; u < width; ++u) {
            e[2 * u] = base[2 * u * distance];
            e[2 * u + 1] = base[2 * u * distance + 1];
        }
        for (int q = 0; q < stages; ++q) {
            const int span = 1 << q;
            Twiddle w[width / 2];
            for (int v = 0; v < span; ++v)
                w[v] = stage[q].at(j + v * distance);
            for (int u = 0; u < width; ++u)
                if (!(u & span))
                    butterfly(e + 2 * u, e + 2 * (u | span), w[u & (span - 1)]);
        }
        for (int u = 0; u < width; ++u) {
            base[2 * u * distance] = e[2 * u];
            base[2 * u * distance + 1] = e[2 * u + 1];
        }
        if (++j == distance) {
            j = 0;
            ++group;
        }
    }
}

// A pass does the full two stages, or one where a single stage is left.
static_assert(stagesPerColumnPass == 2, "column passes are instantiated for one and two stages only");

void columnPass(double* data, int halfSize, int distance, int stages, const SineTable& sines, WorkerPool& pool)
{
    const int columns = halfSize >> stages;
    pool.forRanges(columns, [&](int first, int end) {
        if (stages == 1)
            columnStages<1>(data, distance, sines, first, end);
        else
            columnStages<stagesPerColumnPass>(data, distance, sines, first, end);
    });
}

void butterflyStages(double* data, int m, const double* table, bool inverse, WorkerPool& pool)
{
    const int halfSize = 1 << (m - 1);
    const SineTable sines{table, halfSize / 2, inverse};
    const int blockSize = std::min(halfSize, 1 << cacheBlockBits);
    const std::vector<Twiddle> twiddles = smallStageTwiddles(sines, blockSize);
    pool.forRanges(halfSize / blockSize, [&](int first, int end) {
        for (int b = first; b < end; ++b)
            stagesWithinBlock(data + 2 * static_cast<long long>(b) * blockSize, blockSize, twiddles.data());
    });
    for (int distance = blockSize; distance < halfSize;) {
        int stages = 0;
        while (stages < stagesPerColumnPass && (distance << stages) < halfSize)
            ++stages;
        columnPass(data, halfSize, distance, stages, sines, pool);
        distance <<= stages;
    }
}

Complex elementAt(const double* data, int k) { return {data[2 * k], data[2 * k + 1]}; }

void storeElement(double* data, int k, Complex value)
{
    data[2 * k] = value.re;
    data[2 * k + 1] = value.im;
}

template <typename PairFor>
void storeEverySplitPair(double* data, int M, const PairFor& pairFor)
{
    for (int k = 0; k <= M / 2; ++k)
        storeSplitPair(data, M, k, pairFor(k));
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
    storeEverySplitPair(data, M, [&](int k) {
        return splitElements(elementAt(data, k), elementAt(data, M - k), table, M, k, inverse != 0);
    });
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
        storeEverySplitPair(data, halfSize,
                            [&](int k) { return forwardSplitOfUnscaled(data, table, halfSize, k, scale); });
    }
    return 0;
}

} // namespace velorin
