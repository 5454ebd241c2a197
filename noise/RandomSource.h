#pragma once

#include <cstdint>

namespace velorin {

// The integer random source behind the white noise: three multiplicative
// congruential generators whose states live for the whole process and are
// never reseeded, so the first file after start-up always holds the same
// block and every later one a different block.

// Each component steps s ← multiplier·s mod modulus, the modulus prime.
struct RandomComponent {
    std::int32_t multiplier;
    std::int32_t modulus;
};
inline constexpr RandomComponent xComponent{171, 30269};
inline constexpr RandomComponent yComponent{172, 30307};
inline constexpr RandomComponent zComponent{170, 30323};

struct RandomState {
    std::int32_t x;
    std::int32_t y;
    std::int32_t z;
};

inline constexpr RandomState initialRandomState{1, 10000, 3000};

// Advances the three states by one step and returns their wrapping product.
std::int32_t nextRandom();
// The same step on a state of the caller's own.
std::int32_t nextRandom(RandomState& state);
// Bits 16 to 30 of a draw: the 15-bit value the noise is built from.
inline int randomField(std::int32_t draw) { return static_cast<int>((static_cast<std::uint32_t>(draw) >> 16) & 0x7FFFu); }

RandomState currentRandomState();
// For tests and for code that computes several draws ahead.
void setRandomState(RandomState state);

// The state that `draws` calls of nextRandom leave behind when started from
// `start`, found by jumping (multiplier^draws mod modulus) instead of
// stepping, so that separate stretches of the stream can be drawn apart.
RandomState randomStateAfter(RandomState start, std::uint64_t draws);

} // namespace velorin
