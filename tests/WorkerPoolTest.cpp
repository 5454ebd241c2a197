#include "noise/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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

// Work is nested in the period's synthesis (channels whose passes use the
// pool) and runs beside other callers (the analyser's background batch, the
// window's writer): every task runs once however the calls meet.
TEST(WorkerPoolTest, NestedAndConcurrentCallsRunEveryTaskOnce)
{
    constexpr int outer = 6;
    constexpr int inner = 50;
    constexpr int callers = 4;
    std::vector<std::atomic<int>> runs(callers * outer * inner);
    std::vector<std::thread> threads;
    for (int c = 0; c < callers; ++c)
        threads.emplace_back([&, c] {
            WorkerPool pool(WorkerPool::suitableThreadCount());
            pool.forEach(outer, [&](int o) {
                WorkerPool(3).forEach(inner, [&](int i) { ++runs[static_cast<std::size_t>((c * outer + o) * inner + i)]; });
            });
        });
    for (std::thread& t : threads)
        t.join();
    for (std::size_t i = 0; i < runs.size(); ++i)
        ASSERT_EQ(runs[i], 1) << "task " << i;
}

TEST(WorkerPoolTest, OneThreadRunsEveryTaskOnTheCaller)
{
    const std::thread::id caller = std::this_thread::get_id();
    int elsewhere = 0;
    WorkerPool(1).forEach(20, [&](int) { elsewhere += std::this_thread::get_id() != caller; });
    EXPECT_EQ(elsewhere, 0);
}

TEST(WorkerPoolTest, ABackgroundTaskEndsByWaitAndHandsOnItsException)
{
    int ran = 0;
    {
        BackgroundTask task([&] { ++ran; });
        task.wait();
        EXPECT_EQ(ran, 1);
        task.wait();
    }
    EXPECT_EQ(ran, 1);
    BackgroundTask failing([] { throw std::runtime_error("batch"); });
    EXPECT_THROW(failing.wait(), std::runtime_error);
    // Every worker busy with a long task: the waiter runs the task itself.
    std::atomic<bool> release = false;
    std::vector<std::unique_ptr<BackgroundTask>> busy;
    for (int i = 0; i < 64; ++i)
        busy.push_back(std::make_unique<BackgroundTask>([&] {
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }));
    BackgroundTask last([&] { ++ran; });
    last.wait();
    EXPECT_EQ(ran, 2);
    release = true;
}

} // namespace
