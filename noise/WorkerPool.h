#pragma once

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
    explicit WorkerPool(int threadCount);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs task(i) for every i in [0, count) and returns when all are done.
    // The first exception a task throws is rethrown here.
    void forEach(int count, const std::function<void(int)>& task);

    // As forEach, over [0, count) cut into about one range per thread and a
    // few more, so that a slow thread does not hold up the rest.
    void forRanges(int count, const std::function<void(int first, int end)>& task);

    int threadCount() const { return static_cast<int>(workers_.size()) + 1; }

    // The threads worth starting on this machine for one block.
    static int suitableThreadCount();

private:
    void work();
    void runTasks();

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
