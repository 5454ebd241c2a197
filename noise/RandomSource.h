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
