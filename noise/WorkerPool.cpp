#include "noise/WorkerPool.h"

#include "noise/UsableCpus.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace velorin {

// One call's tasks, shared between its caller and the workers that join.
struct PoolJob {
    const std::function<void(int)>* task = nullptr;
    int count = 0;
    int maxHelpers = 0;
    int next = 0;
    int unfinished = 0;
    int helpers = 0;
    std::exception_ptr failure;

    bool open() const { return next < count; }
};

namespace {

// Past this a block's passes are too short to gain from more threads;
// from this many samples on, passes are long enough for every CPU.
constexpr int maxUsefulThreads = 8;
constexpr std::int64_t longPassSamples = std::int64_t{1} << 22;
constexpr int rangesPerThread = 4;

// The process's worker threads. Every field of every job is changed under
// the one mutex; a job's caller owns it and waits until its last task has
// ended, after which no worker touches it.
class Workers {
public:
    // Never destroyed: a thread still inside a task when the process exits
    // must not find its pool gone.
    static Workers& ofProcess()
    {
        static Workers* const workers = new Workers(usableCpuCount() - 1);
        return *workers;
    }

    int count() const { return static_cast<int>(threads_.size()); }

    // Wakes only the workers the job can use: a short job run often (a
    // meter's reads) would otherwise wake every worker each time.
    void submit(PoolJob& job)
    {
        int wanted = 0;
        {
            const std::lock_guard lock(mutex_);
            job.unfinished = job.count;
            if (job.maxHelpers > 0 && job.count > 0) {
                open_.push_back(&job);
                wanted = std::min(job.maxHelpers, job.count);
            }
        }
        for (int i = 0; i < wanted; ++i)
            wake_.notify_one();
    }

    // Runs the job's tasks that no worker has taken and returns when all have ended.
    void finish(PoolJob& job)
    {
        std::unique_lock lock(mutex_);
        while (job.open()) {
            runNext(lock, job);
            endTask(job);
        }
        done_.wait(lock, [&] { return job.unfinished == 0; });
        if (job.failure)
            std::rethrow_exception(std::exchange(job.failure, nullptr));
    }

private:
    explicit Workers(int threads)
    {
        for (int i = 0; i < threads; ++i) {
            try {
                threads_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                // Fewer threads give the same results, only later.
                break;
            }
        }
    }

    PoolJob* joinable()
    {
        const auto found = std::find_if(open_.begin(), open_.end(),
                                        [](const PoolJob* j) { return j->helpers < j->maxHelpers; });
        return found == open_.end() ? nullptr : *found;
    }

    // Claims the job's next task and runs it with the mutex released.
    // Returns with the mutex held; the job may be gone once its last task
    // has ended, so the caller must not touch it after that.
    void runNext(std::unique_lock<std::mutex>& lock, PoolJob& job)
    {
        const int index = job.next++;
        if (!job.open())
            std::erase(open_, &job);
        const std::function<void(int)>& task = *job.task;
        lock.unlock();
        std::exception_ptr failure;
        try {
            task(index);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        if (failure && !job.failure)
            job.failure = failure;
    }

    void endTask(PoolJob& job)
    {
        if (--job.unfinished == 0)
            done_.notify_all();
    }

    void work()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return joinable() != nullptr; });
            PoolJob& job = *joinable();
            ++job.helpers;
            for (;;) {
                runNext(lock, job);
                const bool leaving = !job.open();
                if (leaving)
                    --job.helpers;
                endTask(job);
                if (leaving)
                    break;
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<PoolJob*> open_;
    std::vector<std::thread> threads_;
};

} // namespace

WorkerPool::WorkerPool(int threadCount, CancelCheck cancel)
    : threadCount_(std::max(threadCount, 1)), cancel_(std::move(cancel))
{
}

int WorkerPool::threadCount() const
{
    return threadCount_ == 1 ? 1 : std::min(threadCount_, Workers::ofProcess().count() + 1);
}

int WorkerPool::suitableThreadCount(std::int64_t samples)
{
    const int cpus = std::max(usableCpuCount(), 1);
    return samples >= longPassSamples ? cpus : std::min(cpus, maxUsefulThreads);
}

void WorkerPool::forEach(int count, const std::function<void(int)>& task)
{
    throwIfCancelled();
    if (count <= 0)
        return;
    // Each task asks as well, so that a long pass stops within one task.
    const std::function<void(int)> asking = [&](int i) {
        throwIfCancelled();
        task(i);
    };
    PoolJob job;
    job.task = cancel_ ? &asking : &task;
    job.count = count;
    job.maxHelpers = std::min(threadCount(), count) - 1;
    Workers& workers = Workers::ofProcess();
    workers.submit(job);
    workers.finish(job);
}

void WorkerPool::throwIfCancelled()
{
    if (!cancel_)
        return;
    const std::lock_guard lock(cancelling_);
    cancelled_ = cancelled_ || cancel_();
    if (cancelled_)
        throw Cancelled();
}

void WorkerPool::forRanges(int count, const std::function<void(int first, int end)>& task)
{
    const int threads = threadCount();
    const int pieces = std::min(count, threads == 1 ? 1 : threads * rangesPerThread);
    forEach(pieces, [&](int piece) {
        const auto bound = [&](int p) { return static_cast<int>(static_cast<long long>(count) * p / pieces); };
        task(bound(piece), bound(piece + 1));
    });
}

BackgroundTask::BackgroundTask(std::function<void()> task)
    : task_([work = std::move(task)](int) { work(); }), job_(std::make_unique<PoolJob>())
{
    job_->task = &task_;
    job_->count = 1;
    job_->maxHelpers = 1;
    Workers::ofProcess().submit(*job_);
}

BackgroundTask::~BackgroundTask()
{
    try {
        wait();
    } catch (...) {
        // Nobody asked for the outcome.
    }
}

void BackgroundTask::wait()
{
    if (std::exchange(waited_, true))
        return;
    Workers::ofProcess().finish(*job_);
}

} // namespace velorin
