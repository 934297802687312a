// Results made on several threads are taken in order, no further ahead than
// asked, and a failure reaches the caller in its turn.
#include "io/in_order_results.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// A thread sets this to have every allocation it makes from then on fail.
thread_local bool fail_allocations = false;

void* operator new(std::size_t size)
{
    void* memory = fail_allocations ? nullptr : std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr)
        throw std::bad_alloc();
    return memory;
}

// These free what the new above took from malloc; GCC, seeing them inlined
// where operator new was called, takes that for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}
#pragma GCC diagnostic pop

namespace plotwise {
namespace {

// Takes longer for some numbers than others, so that results are made out
// of order.
std::string Make(std::size_t i)
{
    if (i % 5 == 0)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    return "result " + std::to_string(i);
}

TEST(InOrderResults, AreTakenInOrderAndNeverMadeFurtherAheadThanAsked)
{
    constexpr std::size_t kCount = 120;
    for (const unsigned threads : {1U, 3U, 8U}) {
        for (const std::size_t ahead : {std::size_t{1}, std::size_t{4}, std::size_t{1000}}) {
            std::atomic<std::size_t> started = 0;
            std::vector<std::string> taken;
            MakeInOrder(
                kCount, threads, ahead,
                [&](std::size_t i) {
                    ++started;
                    return Make(i);
                },
                [&](std::size_t i, std::string&& result) {
                    EXPECT_EQ(result, Make(i));
                    EXPECT_LE(started.load(), i + 1 + ahead) << threads << " threads, " << ahead << " ahead";
                    taken.push_back(std::move(result));
                });
            ASSERT_EQ(taken.size(), kCount);
            for (std::size_t i = 0; i < kCount; ++i)
                EXPECT_EQ(taken[i], "result " + std::to_string(i));
        }
    }
}

TEST(InOrderResults, AFailureReachesTheCallerInItsTurn)
{
    for (const unsigned threads : {1U, 4U}) {
        std::vector<std::size_t> taken;
        EXPECT_THROW(MakeInOrder(
                         50, threads, 8,
                         [](std::size_t i) {
                             if (i == 7)
                                 throw std::runtime_error("seven");
                             return i;
                         },
                         [&](std::size_t i, std::size_t&&) { taken.push_back(i); }),
                     std::runtime_error);
        EXPECT_EQ(taken, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6}));

        // A failure of the taker stops the threads too.
        EXPECT_THROW(MakeInOrder(
                         50, threads, 8, [](std::size_t i) { return i; },
                         [](std::size_t i, std::size_t&&) {
                             if (i == 3)
                                 throw std::runtime_error("three");
                         }),
                     std::runtime_error);
    }
}

// The threads' memory runs out as each result is made: handing a result or
// a failure over to the caller needs none, so the failure reaches the caller
// in its turn instead of ending the program on its thread.
TEST(InOrderResults, AThreadOutOfMemoryHandsItsResultsAndItsFailureOver)
{
    for (const unsigned threads : {1U, 4U}) {
        std::vector<std::size_t> taken;

        EXPECT_THROW(MakeInOrder(
                         40, threads, 3,
                         [](std::size_t i) {
                             fail_allocations = true;
                             if (i == 17)
                                 throw std::bad_alloc();
                             return i;
                         },
                         [&](std::size_t i, std::size_t&&) { taken.push_back(i); }),
                     std::bad_alloc);

        ASSERT_EQ(taken.size(), 17u) << threads;
        EXPECT_EQ(taken.back(), 16u);
    }
}

} // namespace
} // namespace plotwise
