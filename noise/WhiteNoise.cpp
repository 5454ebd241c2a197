#include "noise/WhiteNoise.h"

#include "noise/PinkNoise.h"

#include <bit>
#include <cfloat>
#include <cstdint>

namespace velorin {

// The draws are worked out in doubles, a stretch of the stream per lane, so
// that the compiler can run several lanes in one vector register: doubles
// hold every value involved exactly (a state times its multiplier is below
// 2^23, the product of three states below 2^45), and the integer parts are
// taken by rounding against a large constant instead of a conversion that
// plain SSE2 cannot do in vectors. The values are the integer stepping's,
// bit for bit.

static_assert(FLT_EVAL_METHOD == 0, "the rounding tricks need doubles evaluated as doubles");

namespace {

// Enough lanes that the compiler keeps them a loop and vectorises it.
constexpr int lanes = 16;

// Adding and taking away 1.5·2^52 rounds a double of magnitude below 2^51
// to the nearest integer, leaving that integer in the low mantissa bits.
constexpr double roundingShift = 0x1.8p52;

struct LaneComponent {
    double multiplier;
    double modulus;
    double reciprocal;
};

// A lane may hold its state times a power of two, `unit`: the step then
// gives exactly the scaled state, since scaling by a power of two changes
// no rounding.
constexpr LaneComponent laneComponent(RandomComponent c, double unit = 1.0)
{
    return {static_cast<double>(c.multiplier), c.modulus * unit, 1.0 / c.modulus / unit};
}

// z is held in units of 2^-16, so that the product of the three states
// comes out already divided by 2^16.
constexpr double zUnit = 0x1p-16;
constexpr LaneComponent xLane = laneComponent(xComponent);
constexpr LaneComponent yLane = laneComponent(yComponent);
constexpr LaneComponent zLane = laneComponent(zComponent, zUnit);

// multiplier·s mod modulus. The quotient of product and prime modulus lies
// at least 1/modulus from an integer, far more than the reciprocal's
// rounding can move it, so rounding quotient − 0.5 gives its floor.
inline double step(double s, const LaneComponent& c)
{
    const double product = s * c.multiplier;
    const double quotient = (product * c.reciprocal - 0.5 + roundingShift) - roundingShift;
    return product - quotient * c.modulus;
}

// Bits 16 to 30 of the wrapping 32-bit product of the three states. The
// exact product over 2^16 has a multiple of 2^-16 as its fraction, so taking
// away just under a half before rounding gives the floor, whose low bits end
// the shifted double's mantissa.
inline std::uint64_t field(double x, double y, double zInUnits)
{
    const double shifted = x * y * zInUnits - (0.5 - 0x1p-17) + roundingShift;
    return std::bit_cast<std::uint64_t>(shifted) & 0x7FFFu;
}

// A sample is the sum of its ten fields less 16384 each.
constexpr std::int64_t fieldOffset = std::int64_t{16384} * drawsPerWhiteSample;

} // namespace

// Four lanes to a vector on a CPU with AVX2, two otherwise.
VELORIN_WIDE_WHERE_POSSIBLE void whiteNoiseRange(double* data, RandomState start, int first, int end)
{
    const int perLane = (end - first + lanes - 1) / lanes;
    double x[lanes], y[lanes], z[lanes];
    for (int l = 0; l < lanes; ++l) {
        const auto firstSample = static_cast<std::uint64_t>(first) + static_cast<std::uint64_t>(l) * perLane;
        const RandomState s = randomStateAfter(start, firstSample * drawsPerWhiteSample);
        x[l] = s.x;
        y[l] = s.y;
        z[l] = s.z * zUnit;
    }
    for (int i = 0; i < perLane; ++i) {
        std::uint64_t sum[lanes] = {};
        for (int d = 0; d < drawsPerWhiteSample; ++d) {
            for (int l = 0; l < lanes; ++l) {
                x[l] = step(x[l], xLane);
                y[l] = step(y[l], yLane);
                z[l] = step(z[l], zLane);
                sum[l] += field(x[l], y[l], z[l]);
            }
        }
        for (int l = 0; l < lanes; ++l) {
            const int j = first + l * perLane + i;
            if (j < end)
                data[j] = static_cast<std::int32_t>(static_cast<std::int64_t>(sum[l]) - fieldOffset) * 0.1;
        }
    }
}

} // namespace velorin
