/*
 * Compares realFft, which works in place, with slow sums written straight from the definition,
 * with signals whose spectra are known, and with its own inverse. A block has N = 2^m samples; its
 * packed spectrum has N + 2 doubles, the real part of bin k at 2k and the imaginary part at 2k +
 * 1, for k from 0 to N/2. Most checks go through run, which supplies the extra room and the sine
 * table, while the tests of the table and of the tail doubles call realFft directly.
 */
#include "noise/RealFft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

using namespace velorin;

namespace {

using Signal = std::vector<double>;

int sizeOf(int m) { return 1 << m; }

// Angle 2πkn/N reduced before the sine, so the oracle stays accurate for
// large products.
double angle(long long k, long long n, int size)
{
    return 2.0 * std::numbers::pi * static_cast<double>((k * n) % size) / size;
}

// O(N^2) forward transform in the packed layout, scaled by 2/N.
Signal naiveForward(const Signal& x)
{
    const int n = static_cast<int>(x.size());
    // N/2 + 1 bins of two doubles each: 5 bins and 10 doubles for N = 8.
    Signal out(n + 2);
    for (int k = 0; k <= n / 2; ++k) {
        long double re = 0, im = 0;
        for (int t = 0; t < n; ++t) {
            re += x[t] * std::cos(angle(k, t, n));
            im -= x[t] * std::sin(angle(k, t, n));
        }
        out[2 * k] = static_cast<double>(re * 2 / n);
        out[2 * k + 1] = static_cast<double>(im * 2 / n);
    }
    return out;
}

// The inverse's defining sum over a packed spectrum.
Signal naiveInverse(const Signal& y, int n)
{
    Signal x(n);
    for (int t = 0; t < n; ++t) {
        const double sign = t % 2 ? -1.0 : 1.0;
        // The forward transform doubles DC and Nyquist along with the other bins, so both are
        // halved here. For the spectrum {5, 0, -1, 1, -1, 0}, sample 0 is 2.5 - 0.5 - 1 = 1. The
        // imaginary parts y[1] and y[n + 1] are zero for a real signal's spectrum, but they still
        // count in this sum.
        long double v = 0.5L * (y[0] - y[n + 1]) + 0.5L * sign * (y[n] - y[1]);
        for (int k = 1; k < n / 2; ++k)
            v += y[2 * k] * std::cos(angle(k, t, n)) - y[2 * k + 1] * std::sin(angle(k, t, n));
        x[t] = static_cast<double>(v);
    }
    return x;
}

// The default extra of 2 gives a full packed spectrum, or a block with room for one; 0 gives just
// the samples. The fixed seed makes each run repeat the same values.
Signal randomSignal(int n, unsigned seed, int extra = 2)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-1000.0, 1000.0);
    Signal x(n + extra);
    for (double& v : x)
        v = dist(gen);
    return x;
}

// Takes its data by value, so the caller's signal survives the in-place transform. The resize adds
// the two tail doubles to a plain block of samples; after an inverse only the first N doubles are
// the signal.
Signal run(Signal data, int m, int inverse)
{
    data.resize(sizeOf(m) + 2);
    Signal table(sizeOf(m) / 4 + 1);
    EXPECT_EQ(realFft(data.data(), m, table.data(), inverse), 0);
    return data;
}

double maxAbs(const Signal& v, std::size_t count)
{
    double m = 0;
    for (std::size_t i = 0; i < count; ++i)
        m = std::max(m, std::abs(v[i]));
    return m;
}

// A failed ASSERT leaves only this helper, so the calling test goes on with its next check.
void expectNear(const Signal& actual, const Signal& expected, std::size_t count, double tolerance)
{
    for (std::size_t i = 0; i < count; ++i)
        ASSERT_NEAR(actual[i], expected[i], tolerance) << "at double " << i;
}

TEST(BitReverse, ReversesTheLowBitsOnly)
{
    EXPECT_EQ(bitReverse(0b0001, 4), 0b1000);
    EXPECT_EQ(bitReverse(0b0110, 4), 0b0110);
    EXPECT_EQ(bitReverse(0b1011, 4), 0b1101);
    // Only the low three bits, 001, are reversed; the higher ones must not leak into the result.
    EXPECT_EQ(bitReverse(0b110001, 3), 0b100);
    EXPECT_EQ(bitReverse(12345, 0), 0);
    EXPECT_EQ(bitReverse(1, 18), 1 << 17);
}

TEST(RealFft, SmallestBlockGivesExactSpectrumWithSignedZeros)
{
    const Signal out = run({1, 2, 3, 4}, 2, 0);
    // By hand with the scale 2/4: DC is 10 / 2 = 5, bin 1 is (-2 + 2i) / 2, and Nyquist is (1 - 2
    // + 3 - 4) / 2 = -1.
    EXPECT_EQ(out, (Signal{5, 0, -1, 1, -1, 0}));
    // Zero and minus zero compare equal, so the signs need their own checks.
    EXPECT_FALSE(std::signbit(out[1]));
    EXPECT_TRUE(std::signbit(out[5]));
}

TEST(RealFft, FillsTheQuarterWaveSineTableAndNothingElse)
{
    Signal data(18, 0.0);
    // N = 16 needs 16/4 + 1 = 5 entries. The 42 at index 5 must survive, which shows a write just
    // past the end.
    Signal table(8, 42.0);
    realFft(data.data(), 4, table.data(), 0);
    const double pi = std::numbers::pi;
    EXPECT_EQ(table[0], 0.0);
    EXPECT_EQ(table[1], std::sin(pi / 8));
    EXPECT_EQ(table[2], std::sin(pi / 4));
    EXPECT_EQ(table[3], std::sin(3 * pi / 8));
    EXPECT_EQ(table[4], 1.0);
    EXPECT_EQ(table[5], 42.0);

    Signal big(sizeOf(19) + 2, 0.0);
    Signal bigTable(sizeOf(17) + 1);
    realFft(big.data(), 19, bigTable.data(), 0);
    const double delta = 2 * pi / sizeOf(19);
    // The comparison is exact, so an entry must be the very double that sin(i * delta) gives; a
    // table built up by repeated rotation could drift in the last bits.
    for (int i : {0, 1, 777, 65536, 131071})
        EXPECT_EQ(bigTable[i], std::sin(i * delta)) << i;
    EXPECT_EQ(bigTable[131072], 1.0);
}

struct KnownForward {
    const char* name;
    std::function<double(int n, int size)> input;
    // Expected packed spectrum double i for size N.
    std::function<double(int i, int size)> expected;
};

// Must lie strictly between DC and Nyquist at the smallest size used: with N = 8, Nyquist is bin
// 4.
constexpr int k0 = 3;

// The scale 2/N turns a cosine of amplitude 1 into 1, but a constant 2.5 into 5, since DC is
// doubled too. The sine comes out as -1 because the forward sum subtracts the sine terms.
const KnownForward knownForwards[] = {
    {"impulse", [](int n, int) { return n == 0 ? 1.0 : 0.0; },
     [](int i, int size) { return i % 2 ? 0.0 : 2.0 / size; }},
    {"constant", [](int, int) { return 2.5; }, [](int i, int) { return i == 0 ? 5.0 : 0.0; }},
    {"alternating", [](int n, int) { return n % 2 ? -1.0 : 1.0; },
     [](int i, int size) { return i == size ? 2.0 : 0.0; }},
    {"cosine", [](int n, int size) { return std::cos(angle(k0, n, size)); },
     [](int i, int) { return i == 2 * k0 ? 1.0 : 0.0; }},
    {"sine", [](int n, int size) { return std::sin(angle(k0, n, size)); },
     [](int i, int) { return i == 2 * k0 + 1 ? -1.0 : 0.0; }},
};

TEST(RealFft, KnownSignalsGiveKnownSpectra)
{
    for (const KnownForward& c : knownForwards) {
        for (int m : {3, 6, 10}) {
            SCOPED_TRACE(std::string(c.name) + " m=" + std::to_string(m));
            const int size = sizeOf(m);
            Signal x(size);
            for (int n = 0; n < size; ++n)
                x[n] = c.input(n, size);
            const Signal out = run(x, m, 0);
            for (int i = 0; i < size + 2; ++i)
                ASSERT_NEAR(out[i], c.expected(i, size), 1e-12) << "double " << i;
            EXPECT_FALSE(std::signbit(out[1]));
            EXPECT_TRUE(std::signbit(out[size + 1]));
        }
    }
}

struct KnownInverse {
    const char* name;
    int spectrumIndex; // a negative index counts from N + 2
    std::function<double(int n, int size)> expected;
};

// Each row is one term of the inverse's sum on its own, which shows the halves at DC and Nyquist
// and the sign of each imaginary part.
const KnownInverse knownInverses[] = {
    {"real part of bin k0", 2 * k0, [](int n, int size) { return std::cos(angle(k0, n, size)); }},
    {"imaginary part of bin k0", 2 * k0 + 1, [](int n, int size) { return -std::sin(angle(k0, n, size)); }},
    {"real part of DC", 0, [](int, int) { return 0.5; }},
    {"real part of Nyquist", -2, [](int n, int) { return n % 2 ? -0.5 : 0.5; }},
    {"imaginary part of DC", 1, [](int n, int) { return n % 2 ? 0.5 : -0.5; }},
    {"imaginary part of Nyquist", -1, [](int, int) { return -0.5; }},
};

TEST(RealFft, SingleValueSpectraInvertToKnownSignals)
{
    for (const KnownInverse& c : knownInverses) {
        for (int m : {3, 8}) {
            SCOPED_TRACE(std::string(c.name) + " m=" + std::to_string(m));
            const int size = sizeOf(m);
            Signal y(size + 2, 0.0);
            // For N = 8, index -2 becomes 8, the real part of Nyquist, and -1 becomes 9, its
            // imaginary part.
            y[c.spectrumIndex >= 0 ? c.spectrumIndex : size + 2 + c.spectrumIndex] = 1.0;
            const Signal out = run(y, m, 1);
            for (int n = 0; n < size; ++n)
                ASSERT_NEAR(out[n], c.expected(n, size), 1e-12) << "sample " << n;
        }
    }
}

TEST(RealFft, MatchesNaiveTransformsOnRandomInput)
{
    for (int m = 2; m <= 12; ++m) {
        SCOPED_TRACE("m=" + std::to_string(m));
        const int size = sizeOf(m);
        const Signal x = randomSignal(size, 100u + static_cast<unsigned>(m), 0);
        const Signal forward = run(x, m, 0);
        // The 2/N scale keeps the forward output within twice the input's peak, so the tolerance
        // needs no factor for the size; the unscaled inverse adds up about N/2 bins and gets one
        // below.
        expectNear(forward, naiveForward(x), size + 2, 1e-9 * maxAbs(x, size));

        // Any packed spectrum, even one with non-zero imaginary DC and
        // Nyquist parts, follows the inverse's defining sum.
        const Signal y = randomSignal(size, 200u + static_cast<unsigned>(m));
        expectNear(run(y, m, 1), naiveInverse(y, size), size, 1e-9 * maxAbs(y, size + 2) * size);
    }
}

TEST(RealFft, InverseOfForwardGivesBackTheFullSizeBlock)
{
    const int m = 19;
    const int size = sizeOf(m);
    const Signal x = randomSignal(size, 7u, 0);
    const Signal back = run(run(x, m, 0), m, 1);
    // One rounding unit at the signal's peak, about 2.2e-13 for a peak near 1000.
    const double ulp = maxAbs(x, size) * std::numeric_limits<double>::epsilon();
    double worst = 0;
    for (int n = 0; n < size; ++n)
        worst = std::max(worst, std::abs(back[n] - x[n]));
    EXPECT_LE(worst, 8 * ulp) << "worst difference " << worst / ulp << " ulp";
}

TEST(RealFft, IgnoresTailDoublesAndOldTableContents)
{
    const int m = 9;
    const int size = sizeOf(m);
    Signal clean = randomSignal(size, 11u);
    Signal dirty = clean;
    clean[size] = clean[size + 1] = 0.0;
    // A NaN spreads through any arithmetic that reads it, so a forward transform that used the
    // tail as input would give itself away.
    dirty[size] = dirty[size + 1] = std::numeric_limits<double>::quiet_NaN();
    Signal table1(size / 4 + 1, 0.0);
    // NaN is unequal even to itself, so an entry left unwritten makes the table comparison fail.
    Signal table2(size / 4 + 1, std::numeric_limits<double>::quiet_NaN());
    std::fill(table2.begin(), table2.begin() + 10, 1e300);
    realFft(clean.data(), m, table1.data(), 0);
    realFft(dirty.data(), m, table2.data(), 0);
    EXPECT_EQ(0, std::memcmp(clean.data(), dirty.data(), clean.size() * sizeof(double)));
    EXPECT_EQ(table1, table2);
}

} // namespace
