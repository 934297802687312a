#pragma once

#include "values/utf8.h"

#include "io/files.h"

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace plotwise {

/// The bytes of another reader, or, when they begin with a UTF-16 byte-order
/// mark (FF FE or FE FF), their text as UTF-8 without the mark. Unpaired
/// surrogates become U+FFFD.
class Utf16Reader final : public ByteReader {
public:
    explicit Utf16Reader(ByteReader& source) : source_(source) {}
    std::size_t Read(char* buffer, std::size_t size) override;
    /// True once the first Read() found a UTF-16 byte-order mark.
    bool IsUtf16() const { return order_ != Order::Bytes; }

private:
    enum class Order { Unknown, Bytes, LittleEndian, BigEndian };
    void Detect();
    std::size_t Transcode(char* buffer, std::size_t size);

    ByteReader& source_;
    Order order_ = Order::Unknown;
    std::string pending_;     // bytes read while detecting, or UTF-8 not yet handed out
    std::vector<char> units_; // UTF-16 bytes read, not yet decoded
    std::size_t units_begin_ = 0;
    bool source_ended_ = false;
    char32_t high_surrogate_ = 0;
};

} // namespace plotwise
