/*
 * Pins the random generator to exact draws and states, then checks the white noise made from it.
 * The generator's state lives outside the tests, so the fixture sets it back before each one; the
 * expected numbers hold only from that start.
 */
#include "noise/PinkNoise.h"
#include "noise/RandomSource.h"

#include <gtest/gtest.h>

using namespace velorin;

namespace {

class RandomSourceTest : public ::testing::Test {
protected:
    void SetUp() override { setRandomState(initialRandomState); }
};

TEST_F(RandomSourceTest, FirstDrawsAfterStartUp)
{
    struct Draw {
        RandomState state;
        std::int32_t result;
    };
    const Draw expected[] = {{{171, 22808, 24832}, -1935276032},
                             {{29241, 13373, 6543}, -1226488517},
                             {{5826, 27131, 20682}, 634478236}};
    for (const Draw& d : expected) {
        const std::int32_t r = nextRandom();
        const RandomState s = currentRandomState();
        EXPECT_EQ(r, d.result);
        EXPECT_EQ(s.x, d.state.x);
        EXPECT_EQ(s.y, d.state.y);
        EXPECT_EQ(s.z, d.state.z);
    }
}

TEST_F(RandomSourceTest, StatesStayWithinTheirModuli)
{
    for (int i = 0; i < 100000; ++i) {
        nextRandom();
        const RandomState s = currentRandomState();
        // Each part is multiplied and then reduced by its modulus, as 171 * 171 = 29241 shows for
        // x, so a part that reached 0 would stay there.
        ASSERT_TRUE(s.x >= 1 && s.x < 30269 && s.y >= 1 && s.y < 30307 && s.z >= 1 && s.z < 30323) << i;
    }
}

TEST_F(RandomSourceTest, FirstWhiteNoiseValues)
{
    double white[3];
    fillWhiteNoise(white, 3);
    EXPECT_EQ(white[0], -40466 * 0.1);
    EXPECT_EQ(white[1], -38938 * 0.1);
    EXPECT_EQ(white[2], -42089 * 0.1);
}

} // namespace
