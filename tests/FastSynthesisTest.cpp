/*
 * Runs the library's transform, weights, white noise and blocks beside their counterparts in
 * namespace plain and demands equal bits, from the single transform up to the bytes of a written
 * file. Both sides draw from one random state that lives outside the tests, so a comparison notes
 * or sets that state, runs the plain side, puts the state back and only then runs the fast side.
 * The state left behind is compared too, since the next block continues from it. Inputs are copied
 * before either side works on them in place.
 */
#include "PlainPinkNoise.h"

#include "noise/RandomSource.h"
#include "noise/RealFft.h"
#include "render/PinkNoiseFile.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace velorin;

// The fast synthesis must give exactly the bits of the plain one: the same
// operations on the same values, only in another order.

namespace {

using Signal = std::vector<double>;

// Compares bit patterns, so 0.0 and -0.0 differ here although == calls them equal. The sizes are
// checked first, which keeps memcmp inside the shorter container, and the elements must be doubles
// because the byte count assumes it.
template <typename A, typename B>
bool sameBits(const A& a, const B& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Doubles of every magnitude and sign, all finite.
Signal randomDoubles(std::size_t count, unsigned seed)
{
    // A fixed seed repeats the same values on each run, so a failure can be reproduced. Scaling by
    // powers from -30 to 30 mixes large and tiny terms, whose rounding shows up a changed order of
    // additions.
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-30, 30);
    Signal v(count);
    for (double& x : v)
        x = std::ldexp(mantissa(gen), exponent(gen));
    return v;
}

using Transform = int (*)(double*, int, double*, int);

// The data comes by value, so both transforms can start from the same input. The table goes back
// to the caller for its own comparison.
Signal transformed(Transform transform, Signal data, int m, int inverse, Signal& table)
{
    // Zeroed first, so that entries a transform leaves alone compare equal. The size is a quarter
    // of the length plus one: 3 entries for m = 3, and 1 for m = 1, where the division gives 0.
    table.assign(static_cast<std::size_t>(1 << m) / 4 + 1, 0.0);
    transform(data.data(), m, table.data(), inverse);
    return data;
}

// From the smallest order, which has no butterfly, to those past the
// classic block's, which take more than one pass over the panels.
TEST(FastRealFft, SameBitsAsThePlainLoopOrders)
{
    for (int m = 1; m <= 21; ++m) {
        for (const int inverse : {0, 1}) {
            SCOPED_TRACE("m=" + std::to_string(m) + (inverse ? " inverse" : " forward"));
            // Two doubles more than 2^m, 10 for m = 3. The seed differs for each order and
            // direction, such as 3001 for m = 3 inverse.
            const Signal input = randomDoubles((std::size_t{1} << m) + 2, 1000u * m + inverse);
            Signal fastTable, plainTable;
            const Signal fast = transformed(realFft, input, m, inverse, fastTable);
            const Signal plain = transformed(plain::realFft, input, m, inverse, plainTable);
            EXPECT_TRUE(sameBits(fast, plain));
            EXPECT_TRUE(sameBits(fastTable, plainTable));
        }
    }
}

TEST(FastRealFft, SplitStepAndBitReversalUnchanged)
{
    for (const int M : {2, 8, 1024}) {
        // The table is only read here, so random values serve as well as real ones: both versions
        // must do the same arithmetic on whatever it holds.
        const Signal table = randomDoubles(static_cast<std::size_t>(M) / 2 + 1, 7u);
        for (const int inverse : {0, 1}) {
            Signal fast = randomDoubles(2 * static_cast<std::size_t>(M) + 2, 11u * M + inverse);
            Signal plain = fast;
            realFftSplit(fast.data(), table.data(), M, inverse);
            plain::realFftSplit(plain.data(), table.data(), M, inverse);
            EXPECT_TRUE(sameBits(fast, plain)) << "M=" << M << " inverse=" << inverse;
        }
    }
    // Indexes wider than the count, such as 12345 with 5 bits, and the negative one check that
    // both versions treat the surplus bits alike.
    for (const int count : {0, 1, 5, 18})
        for (const int index : {0, 1, 6, 12345, 262143, -1})
            EXPECT_EQ(bitReverse(index, count), plain::bitReverse(index, count)) << index << " " << count;
}

TEST(FastWeights, SameBitsAsThePlainWeights) { EXPECT_TRUE(sameBits(pinkWeights(), plain::pinkWeights())); }

bool sameState(RandomState a, RandomState b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

class FastBlockTest : public ::testing::Test {
protected:
    void SetUp() override { setRandomState(initialRandomState); }
};

// Doubles, not only samples: truncation to 16 bits would hide a difference
// in the last bits of the signal.
TEST_F(FastBlockTest, SignalOfEveryThreadCountEqualsThePlainOne)
{
    const Signal plainSignal = plain::pinkSignal();
    const RandomState afterPlain = currentRandomState();
    for (const int threads : {1, 2, 3, 8}) {
        // Without this the run would go on from the draws of the one before and give another
        // signal.
        setRandomState(initialRandomState);
        EXPECT_TRUE(sameBits(pinkSignal(threads), plainSignal)) << threads << " threads";
        EXPECT_TRUE(sameState(currentRandomState(), afterPlain)) << threads << " threads";
    }
}

TEST_F(FastBlockTest, FirstAndSecondGenerationEqualThePlainBlocks)
{
    // The state is not reset between the rounds: the second block starts where the first one
    // ended, and only the fast run is wound back to the start of its own round.
    for (const int generation : {1, 2}) {
        SCOPED_TRACE("generation " + std::to_string(generation));
        const RandomState before = currentRandomState();
        const auto plainBlock = plain::makeNoiseBlock();
        const RandomState afterPlain = currentRandomState();
        setRandomState(before);
        const auto fastBlock = makeNoiseBlock();
        EXPECT_EQ(fastBlock, plainBlock);
        EXPECT_TRUE(sameState(currentRandomState(), afterPlain));
    }
}

TEST_F(FastBlockTest, RandomSourceEndsWhereSequentialDrawsLeaveIt)
{
    for (const int samples : {1, 3, 1023, 8191, 100000}) {
        setRandomState({12345, 2, 30000});
        Signal plainNoise(static_cast<std::size_t>(samples));
        plain::fillWhiteNoise(plainNoise.data(), samples);
        const RandomState sequential = currentRandomState();

        setRandomState({12345, 2, 30000});
        Signal fastNoise(static_cast<std::size_t>(samples));
        fillWhiteNoise(fastNoise.data(), samples);
        EXPECT_TRUE(sameBits(fastNoise, plainNoise)) << samples;
        EXPECT_TRUE(sameState(currentRandomState(), sequential)) << samples;
        // Each sample takes ten draws, so 3 samples must end where a jump of 30 draws lands. This
        // ties the jump to the sequential generator.
        EXPECT_TRUE(sameState(randomStateAfter({12345, 2, 30000}, std::uint64_t{10} * samples), sequential));
    }
}

TEST_F(FastBlockTest, WrittenFileHoldsThePlainBlock)
{
    const auto plainBlock = plain::makeNoiseBlock();
    setRandomState(initialRandomState);
    TempDir dir;
    const std::string path = dir.file("noise.wav");
    // A repeat count of 1 gives two blocks, and both must equal the single plain one: the block is
    // repeated, not generated anew.
    ASSERT_EQ(writePinkNoiseFile(path.c_str(), 1), writeSucceeded);
    std::vector<unsigned char> expected;
    for (const std::int16_t s : plainBlock) {
        // The low byte goes first. The unsigned cast keeps the bit pattern of negative samples: -2
        // becomes 0xFFFE and is expected as FE FF.
        const auto v = static_cast<std::uint16_t>(s);
        expected.push_back(static_cast<unsigned char>(v & 0xFFu));
        expected.push_back(static_cast<unsigned char>(v >> 8));
    }
    EXPECT_EQ(readBytes(path, 44, 1048576), expected);
    EXPECT_EQ(readBytes(path, 44 + 1048576, 1048576), expected);
}

} // namespace
