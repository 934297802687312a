#pragma once

#include "io/files.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace plotwise {

/// Bytes held in memory, handed out in blocks of at most `block_size`.
class StringReader final : public ByteReader {
public:
    explicit StringReader(std::string_view bytes, std::size_t block_size = 1 << 16)
        : bytes_(bytes), block_size_(block_size)
    {
    }
    std::size_t Read(char* buffer, std::size_t size) override
    {
        const std::size_t count = std::min({size, block_size_, bytes_.size()});
        std::memcpy(buffer, bytes_.data(), count);
        bytes_.remove_prefix(count);
        return count;
    }

private:
    std::string_view bytes_;
    std::size_t block_size_;
};

/// Collects written bytes in memory.
class StringWriter final : public ByteWriter {
public:
    void Write(std::string_view bytes) override { text.append(bytes); }
    std::string text;
};

} // namespace plotwise
