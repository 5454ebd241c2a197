#include "noise/RandomSource.h"

namespace {

RandomState state = initialRandomState;

struct Component {
    std::int32_t multiplier;
    std::int32_t modulus;
};

constexpr Component xComponent{171, 30269};
constexpr Component yComponent{172, 30307};
constexpr Component zComponent{170, 30323};

// Schrage's decomposition keeps multiplier × state within 32 bits.
template <Component component>
std::int32_t step(std::int32_t s)
{
    constexpr std::int32_t quotient = component.modulus / component.multiplier;
    constexpr std::int32_t remainder = component.modulus % component.multiplier;
    const std::int32_t q = s / quotient;
    const std::int32_t r = s - quotient * q;
    s = component.multiplier * r - remainder * q;
    return s < 0 ? s + component.modulus : s;
}

std::int32_t product(std::int32_t x, std::int32_t y, std::int32_t z)
{
    const std::uint32_t p = static_cast<std::uint32_t>(x) * static_cast<std::uint32_t>(y) * static_cast<std::uint32_t>(z);
    return static_cast<std::int32_t>(p);
}

// multiplier^draws mod modulus, by repeated squaring.
std::uint32_t jumpFactor(Component component, std::uint64_t draws)
{
    const auto modulus = static_cast<std::uint64_t>(component.modulus);
    std::uint64_t base = static_cast<std::uint64_t>(component.multiplier);
    std::uint64_t factor = 1;
    for (; draws != 0; draws >>= 1) {
        if (draws & 1u)
            factor = factor * base % modulus;
        base = base * base % modulus;
    }
    return static_cast<std::uint32_t>(factor);
}

std::int32_t jump(Component component, std::int32_t s, std::uint64_t draws)
{
    const std::uint64_t next = std::uint64_t{jumpFactor(component, draws)} * static_cast<std::uint64_t>(s) %
                               static_cast<std::uint64_t>(component.modulus);
    return static_cast<std::int32_t>(next);
}

// Each lane walks its own stretch of the stream; lanes advance together so
// the compiler can keep them in vector registers.
constexpr int lanes = 8;

// s ← factor·s mod modulus for every lane; both are below 2^15, so the
// product fits 32 unsigned bits and the remainder is exact.
template <std::uint32_t modulus>
void stepLanes(std::uint32_t (&s)[lanes], std::uint32_t factor)
{
    for (int l = 0; l < lanes; ++l)
        s[l] = s[l] * factor % modulus;
}

} // namespace

std::int32_t nextRandom()
{
    state.x = step<xComponent>(state.x);
    state.y = step<yComponent>(state.y);
    state.z = step<zComponent>(state.z);
    return product(state.x, state.y, state.z);
}

RandomState currentRandomState() { return state; }

void setRandomState(RandomState s) { state = s; }

RandomState randomStateAfter(RandomState start, std::uint64_t draws)
{
    return {jump(xComponent, start.x, draws), jump(yComponent, start.y, draws), jump(zComponent, start.z, draws)};
}

void drawRandomValues(RandomState& start, std::int32_t* values, int count)
{
    const int perLane = count / lanes;
    std::uint32_t x[lanes], y[lanes], z[lanes];
    for (int l = 0; l < lanes; ++l) {
        const RandomState s = randomStateAfter(start, static_cast<std::uint64_t>(l) * static_cast<std::uint64_t>(perLane));
        x[l] = static_cast<std::uint32_t>(s.x);
        y[l] = static_cast<std::uint32_t>(s.y);
        z[l] = static_cast<std::uint32_t>(s.z);
    }
    for (int i = 0; i < perLane; ++i) {
        stepLanes<xComponent.modulus>(x, xComponent.multiplier);
        stepLanes<yComponent.modulus>(y, yComponent.multiplier);
        stepLanes<zComponent.modulus>(z, zComponent.multiplier);
        for (int l = 0; l < lanes; ++l)
            values[l * perLane + i] = static_cast<std::int32_t>(x[l] * y[l] * z[l]);
    }
    RandomState rest = randomStateAfter(start, static_cast<std::uint64_t>(lanes) * static_cast<std::uint64_t>(perLane));
    for (int i = lanes * perLane; i < count; ++i) {
        rest.x = step<xComponent>(rest.x);
        rest.y = step<yComponent>(rest.y);
        rest.z = step<zComponent>(rest.z);
        values[i] = product(rest.x, rest.y, rest.z);
    }
    start = rest;
}
