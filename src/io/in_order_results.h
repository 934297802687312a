#pragma once

#include "io/threads.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace plotwise {

/// Makes `make(i)` for each i in [0, count) on up to `threads` threads (0:
/// one a core), and hands each result to `take(i, result)` on the calling
/// thread in the order of i, as soon as it and those before it are made. At
/// most `ahead` results are made ahead of the one awaited, so that memory
/// stays bounded. An exception from `make` reaches the caller when its turn
/// comes; one from `take` at once; either way the threads stop first. `make`
/// runs on several threads at once; its result must be default-constructible
/// and movable.
template <typename Make, typename Take>
void MakeInOrder(std::size_t count, unsigned threads, std::size_t ahead, Make make, Take take)
{
    using Result = decltype(make(std::size_t{}));
    struct Made {
        std::exception_ptr failure;
        Result result{};
        bool ready = false;
    };
    // One place for each result that may be made ahead, taken before any
    // thread starts: a thread hands its result over by moving it, which
    // needs no memory, so that running out of it on a thread reaches the
    // caller in its turn rather than ending the program.
    const std::size_t window = std::min(std::max<std::size_t>(ahead, 1), std::max<std::size_t>(count, 1));
    std::vector<Made> made(window);
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t next = 0;    // the next to make
    std::size_t awaited = 0; // the next to take
    bool stopping = false;

    const auto make_some = [&] {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stopping || next >= count || next < awaited + window; });
            if (stopping || next >= count)
                return;
            const std::size_t i = next++;
            lock.unlock();
            Made one;
            try {
                one.result = make(i);
            } catch (...) {
                one.failure = std::current_exception();
            }
            one.ready = true;
            lock.lock();
            // Free: the result made `window` before this one has been taken.
            made[i % window] = std::move(one);
            changed.notify_all();
        }
    };
    std::vector<std::jthread> helpers = StartThreads(ThreadCount(threads, count), make_some);
    const auto stop = [&] {
        {
            const std::lock_guard lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        helpers.clear();
    };
    if (helpers.empty()) {
        // No thread at all: made here, one after the other.
        for (std::size_t i = 0; i < count; ++i)
            take(i, make(i));
        return;
    }
    try {
        for (std::size_t i = 0; i < count; ++i) {
            std::unique_lock lock(mutex);
            Made& place = made[i % window];
            changed.wait(lock, [&] { return place.ready; });
            Made one = std::move(place);
            place.ready = false;
            awaited = i + 1;
            changed.notify_all();
            lock.unlock();
            if (one.failure)
                std::rethrow_exception(one.failure);
            take(i, std::move(one.result));
        }
    } catch (...) {
        stop();
        throw;
    }
    stop();
}

} // namespace plotwise
