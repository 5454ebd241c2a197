/*
 * Steps three small generators, each modulo its own prime, and multiplies their states into one
 * draw. The form without arguments uses a single unguarded process-wide state; the other works on
 * the caller's. Jumping reaches the same state as stepping.
 */
#include "noise/RandomSource.h"

namespace velorin {

namespace {

RandomState state = initialRandomState;

// Schrage's decomposition keeps multiplier × state within 32 bits.
template <RandomComponent component>
std::int32_t step(std::int32_t s)
{
    constexpr std::int32_t quotient = component.modulus / component.multiplier;
    constexpr std::int32_t remainder = component.modulus % component.multiplier;
    const std::int32_t q = s / quotient;
    const std::int32_t r = s - quotient * q;
    // For x the quotient is 177 and the remainder 2: s = 1000 gives q = 5, r = 115 and 19665 - 10
    // = 19655, which is 171000 mod 30269.
    s = component.multiplier * r - remainder * q;
    return s < 0 ? s + component.modulus : s;
}

std::int32_t product(std::int32_t x, std::int32_t y, std::int32_t z)
{
    // Unsigned, because the product can pass 32 bits and signed overflow is undefined.
    const std::uint32_t p = static_cast<std::uint32_t>(x) * static_cast<std::uint32_t>(y) * static_cast<std::uint32_t>(z);
    return static_cast<std::int32_t>(p);
}

// multiplier^draws mod modulus, by repeated squaring.
std::uint32_t jumpFactor(RandomComponent component, std::uint64_t draws)
{
    const auto modulus = static_cast<std::uint64_t>(component.modulus);
    std::uint64_t base = static_cast<std::uint64_t>(component.multiplier);
    std::uint64_t factor = 1;
    for (; draws != 0; draws >>= 1) {
        // Five draws, binary 101, multiply in the first and fourth powers; zero draws leave the
        // factor 1.
        if (draws & 1u)
            factor = factor * base % modulus;
        base = base * base % modulus;
    }
    return static_cast<std::uint32_t>(factor);
}

std::int32_t jump(RandomComponent component, std::int32_t s, std::uint64_t draws)
{
    const std::uint64_t next = std::uint64_t{jumpFactor(component, draws)} * static_cast<std::uint64_t>(s) %
                               static_cast<std::uint64_t>(component.modulus);
    return static_cast<std::int32_t>(next);
}

} // namespace

std::int32_t nextRandom(RandomState& s)
{
    s.x = step<xComponent>(s.x);
    s.y = step<yComponent>(s.y);
    s.z = step<zComponent>(s.z);
    return product(s.x, s.y, s.z);
}

std::int32_t nextRandom() { return nextRandom(state); }

RandomState currentRandomState() { return state; }

// Each part must lie from 1 to its modulus less one, since 0 would step to 0 for good.
void setRandomState(RandomState s) { state = s; }

RandomState randomStateAfter(RandomState start, std::uint64_t draws)
{
    return {jump(xComponent, start.x, draws), jump(yComponent, start.y, draws), jump(zComponent, start.z, draws)};
}

} // namespace velorin
