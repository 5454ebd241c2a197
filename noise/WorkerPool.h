#pragma once

#include "noise/Cancel.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace velorin {

struct PoolJob;

// Shares out numbered tasks among the process's worker threads: one set of
// threads, started on first use, as many as the CPUs the process may use,
// asleep while there is nothing to do. A WorkerPool is a handle on them that
// says how many threads one piece of work may take. Every task must write
// only its own part of the data, so that the result is the same however
// many threads run them and in whatever order. Tasks may start work of their
// own on a pool, and several threads may use pools at once.
class WorkerPool {
public:
    // threadCount counts the calling thread; 1 runs every task inline. When
    // the system refuses threads the pool makes do with those it has.
    // `cancel` is asked before every pass and every task, so that every
    // computation made of passes stops within one task.
    explicit WorkerPool(int threadCount, CancelCheck cancel = {});

    // Runs task(i) for every i in [0, count) and returns when all are done.
    // The first exception a task throws is rethrown here. Throws Cancelled
    // when the pool's cancel check says so, the tasks not yet begun left
    // undone.
    void forEach(int count, const std::function<void(int)>& task);

    // As forEach, over [0, count) cut into about one range per thread and a
    // few more, so that a slow thread does not hold up the rest.
    void forRanges(int count, const std::function<void(int first, int end)>& task);

    // The threads that may run this pool's tasks, the caller's included.
    int threadCount() const;

    // The threads worth taking on this machine for passes over this many
    // samples: a block's short passes gain nothing past eight threads, a
    // long period's gain from every CPU the process may use.
    static int suitableThreadCount(std::int64_t samples = 0);

private:
    void throwIfCancelled();

    int threadCount_;
    CancelCheck cancel_;
    // Passes started side by side (a period's channels) ask one at a time,
    // and none asks again once one was told to stop.
    std::mutex cancelling_;
    bool cancelled_ = false;
};

// One task that an idle worker runs while the caller goes on; wait() runs it
// on the calling thread if no worker has taken it yet, so it always ends.
class BackgroundTask {
public:
    explicit BackgroundTask(std::function<void()> task);
    // Waits for the task; its exception, if any, is lost.
    ~BackgroundTask();
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;

    // Returns when the task is done and rethrows what it threw.
    void wait();

private:
    std::function<void(int)> task_;
    std::unique_ptr<PoolJob> job_;
    bool waited_ = false;
};

} // namespace velorin
