#include "noise/PinkNoise.h"

#include <cstdint>
#include <cstdio>

using namespace velorin;

// Prints an FNV-1a digest of the first block that a fresh process makes.
int main()
{
    std::uint64_t digest = 14695981039346656037ull;
    for (const std::int16_t sample : makeNoiseBlock()) {
        digest = (digest ^ static_cast<std::uint16_t>(sample)) * 1099511628211ull;
    }
    std::printf("%016llx\n", static_cast<unsigned long long>(digest));
    return 0;
}
