// Results made on several threads are taken in order, no further ahead than
// asked, and a failure reaches the caller in its turn.
#include "io/in_order_results.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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

} // namespace
} // namespace plotwise
