#pragma once

#include <algorithm>
#include <cstddef>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace plotwise {

/// The threads to use for `tasks` tasks when `wanted` are asked for (0: one
/// a core): never more than there are tasks.
inline std::size_t ThreadCount(unsigned wanted, std::size_t tasks)
{
    const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
    return std::min<std::size_t>(wanted > 0 ? wanted : cores, tasks);
}

/// Starts `count` threads running `work`, or fewer where no more can be had
/// (a limit on threads or on address space): the work is then shared among
/// those there are. The threads are joined as the vector goes.
template <typename Work>
std::vector<std::jthread> StartThreads(std::size_t count, const Work& work)
{
    std::vector<std::jthread> threads;
    try {
        for (std::size_t i = 0; i < count; ++i)
            threads.emplace_back(work);
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    return threads;
}

} // namespace plotwise
