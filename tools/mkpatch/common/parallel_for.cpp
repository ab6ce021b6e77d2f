/*
 * Hands out indices through one shared atomic counter, so a slow item holds up only the thread
 * that runs it. The mutex guards the count of running workers and the first exception, which is
 * rethrown only after the pool has been joined.
 */
#include "parallel_for.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

void ParallelFor(size_t count, const std::function<void(size_t)>& work, const std::function<void()>& tick) {
    if (count == 0) return;
    std::atomic<size_t> next{0};
    std::mutex mutex;
    std::condition_variable stopped;
    std::exception_ptr failure;
    size_t running = 0;

    auto worker = [&] {
        for (size_t k; (k = next++) < count;) {
            try {
                work(k);
            } catch (...) {
                next = count;  // no further items start
                std::lock_guard lock(mutex);
                if (!failure) failure = std::current_exception();
            }
        }
        std::lock_guard lock(mutex);
        --running;
        stopped.notify_all();
    };

    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    // 5 items on 8 cores make 5 threads with tick, and 4 plus the caller without.
    const size_t threads = std::min(count, cores) - (tick ? 0 : 1);  // without tick the caller works too
    {
        // The pool is declared after everything the workers capture, so its joining destructors
        // run first, also when tick throws.
        std::vector<std::jthread> pool;
        running = threads;
        for (size_t t = 0; t < threads; ++t) pool.emplace_back(worker);
        if (tick) {
            std::unique_lock lock(mutex);
            while (!stopped.wait_for(lock, std::chrono::milliseconds(100), [&] { return running == 0; })) {
                // Unlocked during tick, so that workers can record their end meanwhile.
                lock.unlock();
                tick();
                lock.lock();
            }
        } else {
            {
                std::lock_guard lock(mutex);
                ++running;
            }
            worker();
        }
    }
    if (failure) std::rethrow_exception(failure);
}
