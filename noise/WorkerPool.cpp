#include "noise/WorkerPool.h"

#include "noise/UsableCpus.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

namespace velorin {

namespace {

// Past this the block's passes are too short to gain from more threads.
constexpr int maxUsefulThreads = 8;
constexpr int rangesPerThread = 4;
// A block's passes follow each other within microseconds, far sooner than
// a sleeping thread wakes up, so a waiting thread first keeps watching for
// about a millisecond, giving way to other work all the while.
constexpr int watchesBeforeSleep = 1000;

template <typename Condition>
void watchBriefly(const Condition& done)
{
    for (int i = 0; i < watchesBeforeSleep && !done(); ++i)
        std::this_thread::yield();
}

} // namespace

WorkerPool::WorkerPool(int threadCount, CancelCheck cancel) : cancel_(std::move(cancel))
{
    for (int i = 1; i < threadCount; ++i) {
        try {
            workers_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // Fewer threads give the same results, only later.
            break;
        }
    }
}

WorkerPool::~WorkerPool()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_)
        t.join();
}

int WorkerPool::suitableThreadCount()
{
    return std::clamp(usableCpuCount(), 1, maxUsefulThreads);
}

void WorkerPool::forEach(int count, const std::function<void(int)>& task)
{
    throwIfCancelled(cancel_);
    if (count <= 0)
        return;
    {
        const std::lock_guard lock(mutex_);
        task_ = &task;
        count_ = count;
        next_ = 0;
        unfinished_ = count;
        failure_ = nullptr;
        ++round_;
    }
    wake_.notify_all();
    runTasks();
    const auto allDone = [this] { return unfinished_ == 0; };
    watchBriefly(allDone);
    std::unique_lock lock(mutex_);
    done_.wait(lock, allDone);
    task_ = nullptr;
    if (failure_)
        std::rethrow_exception(std::exchange(failure_, nullptr));
}

void WorkerPool::forRanges(int count, const std::function<void(int first, int end)>& task)
{
    const int pieces = std::min(count, threadCount() == 1 ? 1 : threadCount() * rangesPerThread);
    forEach(pieces, [&](int piece) {
        const auto bound = [&](int p) { return static_cast<int>(static_cast<long long>(count) * p / pieces); };
        task(bound(piece), bound(piece + 1));
    });
}

void WorkerPool::runTasks()
{
    std::unique_lock lock(mutex_);
    while (task_ && next_ < count_) {
        const int index = next_++;
        const std::function<void(int)>& task = *task_;
        lock.unlock();
        std::exception_ptr failure;
        try {
            task(index);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        if (failure && !failure_)
            failure_ = failure;
        if (--unfinished_ == 0)
            done_.notify_all();
    }
}

void WorkerPool::work()
{
    unsigned seen = 0;
    const auto called = [&] { return stopping_ || round_ != seen; };
    for (;;) {
        watchBriefly(called);
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, called);
            if (stopping_)
                return;
            seen = round_;
        }
        runTasks();
    }
}

} // namespace velorin
