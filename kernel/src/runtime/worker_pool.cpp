#include "runtime/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

namespace {

// One call's bands, claimed by counter by the caller and the workers.
struct band_job {
    void (*task)(void*, uint32_t);
    void* context;
    uint32_t count;
    uint32_t helpers;  // workers it asks for
    std::atomic<uint32_t> next{0};
    std::atomic<uint32_t> done{0};
    uint32_t visitors = 0;  // workers inside run_bands; guarded by the pool's mutex

    void run_bands() {
        for (uint32_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
            task(context, i);
            done.fetch_add(1, std::memory_order_acq_rel);
        }
    }
    bool claimable() const { return next.load(std::memory_order_relaxed) < count; }
    bool finished() const { return done.load(std::memory_order_acquire) == count; }
};

// Idle threads spin this long before they sleep: in a stream of frames the
// workers are still awake when the next call comes, and the caller usually
// sees its last band finish without a futex round trip; an idle process
// costs no processor time.
constexpr std::chrono::microseconds spin_time{200};

template <typename Done>
bool spin_until(Done&& done) {
    const auto end = std::chrono::steady_clock::now() + spin_time;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::yield();
    }
    return true;
}

class worker_pool {
public:
    ~worker_pool() {
        std::unique_lock<std::mutex> lock(mutex_);
        stopping_ = true;
        lock.unlock();
        wake_.notify_all();
        for (std::thread& worker : workers_) worker.join();
    }

    void run(band_job& job) {
        bool posted = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            try {
                jobs_.push_back(&job);
                posted = true;
                while (workers_.size() < job.helpers) workers_.emplace_back([this] { work(); });
            } catch (...) {
                // Fewer workers than bands, or none: the caller runs the rest.
            }
            if (posted) generation_.fetch_add(1, std::memory_order_release);
        }
        if (!posted) {
            job.run_bands();
            return;
        }
        // Workers still spinning see the new job by themselves; wake at most
        // as many parked ones as there are bands for them.
        for (uint32_t i = 0; i < job.helpers; ++i) wake_.notify_one();
        job.run_bands();
        spin_until([&job] { return job.finished(); });
        std::unique_lock<std::mutex> lock(mutex_);
        // A worker may still hold the job after the last band is done.
        finished_.wait(lock, [&job] { return job.finished() && job.visitors == 0; });
        jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &job));
    }

    // No call is running: the workers are all spinning or parked.
    bool idle() {
        std::lock_guard<std::mutex> lock(mutex_);
        return jobs_.empty();
    }

private:
    band_job* claimable_job() const {
        for (band_job* job : jobs_) {
            if (job->claimable()) return job;
        }
        return nullptr;
    }

    void work() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stopping_) {
            if (band_job* job = claimable_job()) {
                ++job->visitors;
                lock.unlock();
                job->run_bands();
                lock.lock();
                if (--job->visitors == 0 && job->finished()) finished_.notify_all();
                continue;
            }
            const uint64_t seen = generation_.load(std::memory_order_acquire);
            lock.unlock();
            spin_until([this, seen] { return generation_.load(std::memory_order_acquire) != seen; });
            lock.lock();
            wake_.wait(lock, [this, seen] { return stopping_ || generation_.load() != seen; });
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    std::deque<band_job*> jobs_;
    std::vector<std::thread> workers_;
    std::atomic<uint64_t> generation_{0};  // counts posted jobs; changed under mutex_
    bool stopping_ = false;
};

// The process's pool, made on first use. A forked child has none of the
// parent's threads: it forgets the parent's pool (whose memory it cannot
// safely release) and makes its own when it needs one. At exit the workers
// are joined.
std::mutex pool_mutex;
worker_pool* pool = nullptr;

struct pool_at_exit {
    ~pool_at_exit() {
        // A call still running on another thread keeps its pool; the
        // process's end takes it.
        std::lock_guard<std::mutex> lock(pool_mutex);
        if (pool != nullptr && pool->idle()) {
            delete pool;
            pool = nullptr;
        }
    }
} joins_pool_at_exit;

#if defined(__linux__)
void lock_for_fork() { pool_mutex.lock(); }
void unlock_after_fork() { pool_mutex.unlock(); }
void forget_pool_in_child() {
    pool = nullptr;
    pool_mutex.unlock();
}
#endif

worker_pool* shared_pool() {
    std::lock_guard<std::mutex> lock(pool_mutex);
    if (pool == nullptr) {
#if defined(__linux__)
        static const bool fork_handlers =
            pthread_atfork(lock_for_fork, unlock_after_fork, forget_pool_in_child) == 0;
        (void)fork_handlers;
#endif
        pool = new (std::nothrow) worker_pool;
    }
    return pool;
}

}  // namespace

void run_in_bands(uint32_t count, uint32_t helpers, void (*task)(void*, uint32_t), void* context) {
    band_job job;
    job.task = task;
    job.context = context;
    job.count = count;
    job.helpers = std::min(helpers, count > 0 ? count - 1 : 0);
    worker_pool* const workers = job.helpers > 0 ? shared_pool() : nullptr;
    if (workers == nullptr) {
        job.run_bands();
        return;
    }
    workers->run(job);
}

uint32_t usable_processors() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<uint32_t>(count);
    }
#endif
    const unsigned count = std::thread::hardware_concurrency();
    return count > 0 ? count : 1;
}

uint32_t useful_threads(uint32_t requested, uint64_t samples, uint32_t pieces) {
    constexpr uint32_t max_threads = 256;
    constexpr uint64_t samples_per_thread = uint64_t{1} << 18;
    uint64_t count = std::min(requested, usable_processors());
    count = std::min<uint64_t>(count, pieces);
    count = std::min<uint64_t>(count, samples / samples_per_thread);
    count = std::min<uint64_t>(count, max_threads);
    return count > 0 ? static_cast<uint32_t>(count) : 1;
}

uint32_t bands_for(uint32_t threads, uint32_t pieces) {
    constexpr uint32_t bands_per_thread = 4;
    if (threads <= 1) return 1;
    return std::max(threads, std::min(threads * bands_per_thread, pieces));
}
