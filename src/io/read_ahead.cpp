/*
 * Reads blocks in turn with the caller, using two vectors that Next swaps; Next waits for the
 * thread before touching the shared fields, so they need no lock.
 */
#include "io/read_ahead.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace plotwise {

ReadAhead::ReadAhead(ByteReader& source, std::size_t offset, std::size_t size, std::size_t capacity)
    : source_(source), offset_(offset), size_(size), capacity_(std::max(capacity, offset + size))
{
    ReadNext();
}

void ReadAhead::ReadNext()
{
    if (block_.size() < capacity_)
        block_.resize(capacity_);
    thread_.Start([this] {
        try {
            got_ = source_.Read(block_.data() + offset_, size_);
        } catch (...) {
            error_ = std::current_exception();
        }
    });
}

std::size_t ReadAhead::Next(std::vector<char>& block, std::string_view carry)
{
    if (carry.size() > offset_)
        throw std::length_error("more bytes carried over than there is room for");
    thread_.Wait();
    if (error_)
        std::rethrow_exception(error_);
    std::swap(block, block_);
    // With offset 100, a carry of 30 bytes lands at 70 to 99. It may point into the vector just
    // swapped away, so it is copied before ReadNext overwrites that.
    std::memcpy(block.data() + offset_ - carry.size(), carry.data(), carry.size());
    const std::size_t got = got_;
    got_ = 0;
    if (got != 0)
        ReadNext();
    return got;
}

} // namespace plotwise
