#pragma once

#include "io/files.h"

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace plotwise {

/// Thrown into the threads still writing to an InOrderWriter once writing to
/// its sink has failed: their work can no longer reach it. Deliberately no
/// FileError, so that code telling a bad input from a failed sink lets it by.
struct SinkFailed {};

/// Hands the bytes of numbered pieces, made on several threads at once, to
/// one sink in the order of their numbers 0, 1, 2 ..., each piece whole. The
/// piece whose turn it is goes straight to the sink; the others are held in
/// memory until their turn, up to `held_bytes` in all, after which a thread
/// with more to hold waits for its piece's turn. So memory stays bounded
/// whatever the pieces' sizes, and a thread only waits when it is that far
/// ahead.
class InOrderWriter {
public:
    InOrderWriter(ByteWriter& sink, std::size_t held_bytes) : sink_(sink), held_bound_(held_bytes) {}

    /// The writer of one piece; every piece numbered below the last one to
    /// finish must have one that finishes. Used by one thread at a time.
    class Piece final : public ByteWriter {
    public:
        Piece(InOrderWriter& order, std::size_t number) : order_(order), number_(number) {}
        Piece(const Piece&) = delete;
        Piece& operator=(const Piece&) = delete;

        /// Throws what the sink throws where the bytes go straight to it;
        /// SinkFailed once the sink has failed on any thread.
        void Write(std::string_view bytes) override;
        /// The piece is whole: it is passed on in its turn.
        void Finish();

    private:
        InOrderWriter& order_;
        std::size_t number_;
        bool in_turn_ = false; // its bytes go straight to the sink
        std::string held_;
    };

    /// Ends every wait with SinkFailed; for a thread that gives up on its
    /// piece because of `failure`, which FirstFailure then tells.
    void Fail(std::exception_ptr failure);
    /// What made the sink fail, if anything.
    std::exception_ptr FirstFailure() const;

private:
    // Writes `bytes` of the piece in turn, outside the lock; a failure ends
    // every other wait.
    void WriteInTurn(std::string_view bytes);
    // The piece in turn is done: passes on the pieces after it that are done
    // already, and gives the turn to the first one still being made.
    void FinishTurn(std::unique_lock<std::mutex>& lock);

    ByteWriter& sink_;
    const std::size_t held_bound_;
    mutable std::mutex mutex_;
    std::condition_variable turn_changed_;
    std::size_t turn_ = 0;                        // the first piece not yet passed on whole
    std::size_t held_total_ = 0;                  // bytes held by unfinished and finished pieces
    std::map<std::size_t, std::string> finished_; // pieces done ahead of their turn
    std::exception_ptr failure_;
};

} // namespace plotwise
