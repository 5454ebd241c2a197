#pragma once

#include <cstdint>

// The integer random source behind the white noise: three multiplicative
// congruential generators whose states live for the whole process and are
// never reseeded, so the first file after start-up always holds the same
// block and every later one a different block.

struct RandomState {
    std::int32_t x;
    std::int32_t y;
    std::int32_t z;
};

inline constexpr RandomState initialRandomState{1, 10000, 3000};

// Advances the three states by one step and returns their wrapping product.
std::int32_t nextRandom();

RandomState currentRandomState();
// For tests and for code that computes several draws ahead.
void setRandomState(RandomState state);

// The state that `draws` calls of nextRandom leave behind when started from
// `start`, found by jumping (multiplier^draws mod modulus) instead of
// stepping, so that separate stretches of the stream can be drawn apart.
RandomState randomStateAfter(RandomState start, std::uint64_t draws);

// What nextRandom would return for draws 1, 2, ... from `start`, `count` of
// them, with the state after the last draw in `start`. Works on several
// stretches of the stream side by side so the steps do not wait for each
// other; the values are those of the plain stepping.
void drawRandomValues(RandomState& start, std::int32_t* values, int count);
