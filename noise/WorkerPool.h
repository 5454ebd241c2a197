#pragma once

#include "noise/Cancel.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velorin {

// A few threads that share out numbered tasks, living for one block's
// synthesis. Every task must write only its own part of the data, so that
// the result is the same however many threads run them and in whatever order.
class WorkerPool {
public:
    // threadCount counts the calling thread; 1 runs every task inline. When
    // the system refuses a thread the pool makes do with those it has.
    // `cancel` is asked before every pass, so that every computation made of
    // passes stops within one of them (Cancelled is thrown by forEach).
    explicit WorkerPool(int threadCount, CancelCheck cancel = {});
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs task(i) for every i in [0, count) and returns when all are done.
    // The first exception a task throws is rethrown here. Throws Cancelled,
    // before any task runs, when the pool's cancel check says so.
    void forEach(int count, const std::function<void(int)>& task);

    // As forEach, over [0, count) cut into about one range per thread and a
    // few more, so that a slow thread does not hold up the rest.
    void forRanges(int count, const std::function<void(int first, int end)>& task);

    int threadCount() const { return static_cast<int>(workers_.size()) + 1; }
    // For the work between passes that runs on the calling thread alone.
    const CancelCheck& cancelCheck() const { return cancel_; }

    // The threads worth starting on this machine for one block.
    static int suitableThreadCount();

private:
    void work();
    void runTasks();

    CancelCheck cancel_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(int)>* task_ = nullptr;
    int count_ = 0;
    int next_ = 0;
    // Changed under the mutex; atomic so that a waiting thread can watch
    // them for a while without it before it goes to sleep.
    std::atomic<int> unfinished_ = 0;
    std::atomic<unsigned> round_ = 0;
    std::atomic<bool> stopping_ = false;
    std::exception_ptr failure_;
};

} // namespace velorin
