#include "noise/RandomSource.h"

namespace {

RandomState state = initialRandomState;

// Schrage's decomposition keeps multiplier × state within 32 bits.
template <std::int32_t multiplier, std::int32_t modulus>
std::int32_t step(std::int32_t s)
{
    constexpr std::int32_t quotient = modulus / multiplier;
    constexpr std::int32_t remainder = modulus % multiplier;
    const std::int32_t q = s / quotient;
    const std::int32_t r = s - quotient * q;
    s = multiplier * r - remainder * q;
    return s < 0 ? s + modulus : s;
}

} // namespace

std::int32_t nextRandom()
{
    state.x = step<171, 30269>(state.x);
    state.y = step<172, 30307>(state.y);
    state.z = step<170, 30323>(state.z);
    const std::uint32_t product = static_cast<std::uint32_t>(state.x) * static_cast<std::uint32_t>(state.y) *
                                  static_cast<std::uint32_t>(state.z);
    return static_cast<std::int32_t>(product);
}

RandomState currentRandomState() { return state; }

void setRandomState(RandomState s) { state = s; }
