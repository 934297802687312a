// Pieces made on several threads reach the sink whole and in order, within
// the bound of held bytes, and a failing sink stops every thread.
#include "io/in_order_writer.h"

#include "io/file_error.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace plotwise {
namespace {

// Piece `number` as its writes: sizes far apart, so that pieces finish out
// of order, some written in one go and some in many.
std::vector<std::string> Writes(std::size_t number)
{
    const std::size_t count = 1 + (number * 7) % 5;
    const std::size_t size = number % 4 == 0 ? 3000 : 1 + number % 9;
    std::vector<std::string> writes;
    for (std::size_t i = 0; i < count; ++i)
        writes.push_back(std::string(size, static_cast<char>('a' + number % 26)) + std::to_string(number) + ';');
    return writes;
}

// Records what reaches it, unguarded: only one thread may write at a time.
class Recorder final : public ByteWriter {
public:
    void Write(std::string_view bytes) override
    {
        EXPECT_EQ(++writing_, 1) << "two threads wrote at once";
        text += bytes;
        --writing_;
    }
    std::string text;

private:
    std::atomic<int> writing_ = 0;
};

// Runs `threads` threads that take the pieces 0 .. pieces-1 in turn.
void MakePieces(InOrderWriter& order, std::size_t pieces, unsigned threads)
{
    std::atomic<std::size_t> next = 0;
    std::vector<std::jthread> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            try {
                for (std::size_t i; (i = next++) < pieces;) {
                    InOrderWriter::Piece piece(order, i);
                    for (const std::string& bytes : Writes(i)) {
                        if ((i + t) % 3 == 0)
                            std::this_thread::sleep_for(std::chrono::microseconds(50));
                        piece.Write(bytes);
                    }
                    piece.Finish();
                }
            } catch (const SinkFailed&) {
            }
        });
}

TEST(InOrderWriter, PiecesReachTheSinkWholeAndInOrder)
{
    constexpr std::size_t kPieces = 200;
    std::string expected;
    for (std::size_t i = 0; i < kPieces; ++i)
        for (const std::string& bytes : Writes(i))
            expected += bytes;
    // Held bounds from none (every thread waits for its turn) to all.
    for (const std::size_t held : {std::size_t{0}, std::size_t{100}, std::size_t{10'000}, expected.size()}) {
        for (const unsigned threads : {1U, 2U, 5U}) {
            Recorder sink;
            InOrderWriter order(sink, held);
            MakePieces(order, kPieces, threads);
            EXPECT_EQ(order.FirstFailure(), nullptr);
            EXPECT_EQ(sink.text, expected) << threads << " threads holding " << held;
        }
    }
}

// Fails at its third write, as a full disk would.
class FailingSink final : public ByteWriter {
public:
    void Write(std::string_view) override
    {
        if (++writes_ == 3)
            throw FileError(ENOSPC, "/full/page");
    }

private:
    std::atomic<int> writes_ = 0;
};

TEST(InOrderWriter, ASinkThatFailsStopsEveryThreadAndTellsWhy)
{
    for (const std::size_t held : {std::size_t{0}, std::size_t{1'000'000}}) {
        FailingSink sink;
        InOrderWriter order(sink, held);
        MakePieces(order, 200, 4); // returns: no thread waits for ever
        const std::exception_ptr failure = order.FirstFailure();
        ASSERT_NE(failure, nullptr);
        try {
            std::rethrow_exception(failure);
        } catch (const FileError& error) {
            EXPECT_EQ(error.code(), ENOSPC);
        }
        InOrderWriter::Piece late(order, 0);
        EXPECT_THROW(late.Write("more"), SinkFailed);
    }
}

} // namespace
} // namespace plotwise
