/*
 * Replaces the global operator new and delete so that the test can make requests of a megabyte or
 * more fail, and checks that writePinkNoiseFile lets std::bad_alloc through with no descriptor and
 * no file left behind.
 */
#include "render/PinkNoiseFile.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <new>

using namespace velorin;

namespace {

// While set, every request of a megabyte or more fails as on a machine
// out of memory.
bool failLargeAllocations = false;

std::size_t openDescriptors()
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

TEST(AllocationFailure, PropagatesAndLeavesNothing)
{
    TempDir dir;
    const std::string path = dir.file("noise.wav");
    const std::size_t before = openDescriptors();
    failLargeAllocations = true;
    EXPECT_THROW(writePinkNoiseFile(path.c_str(), 5), std::bad_alloc);
    failLargeAllocations = false;
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_TRUE(namesIn(dir.path()).empty());
}

} // namespace

void* operator new(std::size_t size)
{
    if (failLargeAllocations && size >= (1u << 20))
        throw std::bad_alloc();
    // malloc(0) may return null, which would read as out of memory, so a request for nothing asks
    // for one byte.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
