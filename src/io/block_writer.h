#pragma once

#include "io/byte_buffer.h"
#include "io/job_thread.h"

#include <cstddef>
#include <vector>

namespace plotwise {

/// Writes all of `size` bytes at `data` to `fd`, going on after interrupted
/// and short writes. Returns 0, or the error that stopped it.
int WriteFully(int fd, const char* data, std::size_t size);

/// Writes blocks to a file on a thread of its own, so that the next block is
/// filled while the last one goes to the system: a large file is then made
/// in about the time of the slower of the two rather than of both. Blocks are
/// written in the order they are handed over.
class BlockWriter {
public:
    explicit BlockWriter(int fd) : fd_(fd) {}

    /// Hands over the first `size` bytes of `block` to be written. Waits for
    /// the block handed over before, and returns it for filling again (an
    /// empty vector the first time). Returns the error of an earlier write in
    /// `error` (0 when none), after which nothing more is written.
    ByteBuffer HandOver(ByteBuffer block, std::size_t size, int& error);

    /// Waits until every block handed over is written; returns the first
    /// error, or 0.
    int Finish();

private:
    int fd_;
    ByteBuffer block_; // being written
    std::size_t size_ = 0;
    int error_ = 0;
    JobThread thread_; // last: stopped first
};

} // namespace plotwise
