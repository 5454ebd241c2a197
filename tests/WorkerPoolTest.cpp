#include "noise/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

using namespace velorin;

namespace {

// The pool promises that a task's exception reaches the caller of forEach,
// from whichever thread ran the task, and that the pool still works after.
TEST(WorkerPoolTest, ATasksExceptionReachesTheCallerAndThePoolGoesOn)
{
    for (const int threads : {1, 2, 4}) {
        SCOPED_TRACE(threads);
        WorkerPool pool(threads);
        for (const int failing : {0, 57, 99}) {
            const auto task = [failing](int i) {
                if (i == failing)
                    throw std::runtime_error("task " + std::to_string(i));
            };
            try {
                pool.forEach(100, task);
                ADD_FAILURE() << "no exception from task " << failing;
            } catch (const std::runtime_error& error) {
                EXPECT_EQ(error.what(), "task " + std::to_string(failing));
            }
        }
        std::atomic<int> ran = 0;
        pool.forEach(100, [&](int) { ++ran; });
        EXPECT_EQ(ran, 100);
    }
}

} // namespace
