/*
 * Writes blocks on a second thread, one at a time, while the caller fills the next; two buffers
 * change places at each HandOver, and Finish waits for the last write.
 */
#include "io/block_writer.h"

#include "io/system_calls.h"

#include <cerrno>

namespace plotwise {

int WriteFully(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = Sys().write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (written == 0)
            return ENOSPC;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

ByteBuffer BlockWriter::HandOver(ByteBuffer block, std::size_t size, int& error)
{
    // The running job uses block_, size_ and error_, so they are touched only after it ends.
    thread_.Wait();
    error = error_;
    if (error != 0)
        return block;
    std::swap(block_, block);
    size_ = size;
    thread_.Start([this] { error_ = WriteFully(fd_, block_.data(), size_); });
    return block;
}

int BlockWriter::Finish()
{
    thread_.Wait();
    return error_;
}

} // namespace plotwise
