#pragma once

#include "io/files.h"
#include "io/job_thread.h"

#include <cstddef>
#include <exception>
#include <string_view>
#include <vector>

namespace plotwise {

/// Reads a source a block ahead of its caller on a thread of its own, so
/// that the caller works through one block while the system copies in the
/// next. Each block is read at a fixed offset into its vector, leaving room
/// in front for bytes the caller carries over from the block before.
class ReadAhead {
public:
    /// Starts reading the first block of up to `size` bytes at `offset`, in
    /// a vector of `capacity` bytes (at least offset + size).
    ReadAhead(ByteReader& source, std::size_t offset, std::size_t size, std::size_t capacity);

    /// Swaps `block` for the block read ahead, with `carry` (at most
    /// `offset` bytes, usually from `block`) copied in just before the bytes
    /// read, then reads the next block into the vector given. Returns the
    /// count of bytes read (0 at the end of the source); rethrows what the
    /// read threw.
    std::size_t Next(std::vector<char>& block, std::string_view carry);

private:
    void ReadNext();

    ByteReader& source_;
    std::size_t offset_;
    std::size_t size_;
    std::size_t capacity_;
    std::vector<char> block_; // being read into
    std::size_t got_ = 0;
    std::exception_ptr error_;
    JobThread thread_; // last: stopped first
};

} // namespace plotwise
