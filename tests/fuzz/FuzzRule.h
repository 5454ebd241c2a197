// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdlib>

// A rule a fuzzer holds what it read to: broken, it aborts, which libFuzzer
// reports with the input that broke it.
inline void require(bool rule)
{
    if (!rule)
        std::abort();
}
