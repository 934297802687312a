#include "io/utf16_reader.h"

#include <algorithm>
#include <cstring>

namespace plotwise {
namespace {

constexpr std::size_t kUnitsBlock = 1 << 16;
constexpr char32_t kReplacement = 0xFFFD;

} // namespace

void Utf16Reader::Detect()
{
    // The mark is two bytes, which a pipe may hand over one at a time.
    char head[2];
    std::size_t got = 0;
    while (got < 2) {
        const std::size_t more = source_.Read(head + got, 2 - got);
        if (more == 0)
            break;
        got += more;
    }
    const auto first = got > 0 ? static_cast<unsigned char>(head[0]) : 0;
    const auto second = got > 1 ? static_cast<unsigned char>(head[1]) : 0;
    if (got == 2 && first == 0xFF && second == 0xFE) {
        order_ = Order::LittleEndian;
    } else if (got == 2 && first == 0xFE && second == 0xFF) {
        order_ = Order::BigEndian;
    } else {
        order_ = Order::Bytes;
        pending_.assign(head, got);
    }
}

std::size_t Utf16Reader::Read(char* buffer, std::size_t size)
{
    if (order_ == Order::Unknown)
        Detect();
    if (!pending_.empty() || order_ != Order::Bytes) {
        if (order_ != Order::Bytes && pending_.empty())
            return Transcode(buffer, size);
        const std::size_t count = std::min(size, pending_.size());
        std::memcpy(buffer, pending_.data(), count);
        pending_.erase(0, count);
        return count;
    }
    return source_.Read(buffer, size);
}

std::size_t Utf16Reader::Transcode(char* buffer, std::size_t size)
{
    while (pending_.empty()) {
        if (units_.size() - units_begin_ < 2) {
            if (source_ended_) {
                if (high_surrogate_ != 0 || units_.size() > units_begin_)
                    AppendUtf8(pending_, kReplacement);
                high_surrogate_ = 0;
                units_.clear();
                units_begin_ = 0;
                if (pending_.empty())
                    return 0;
                break;
            }
            units_.erase(units_.begin(), units_.begin() + static_cast<std::ptrdiff_t>(units_begin_));
            units_begin_ = 0;
            const std::size_t kept = units_.size();
            units_.resize(kept + kUnitsBlock);
            const std::size_t got = source_.Read(units_.data() + kept, kUnitsBlock);
            units_.resize(kept + got);
            source_ended_ = got == 0;
            continue;
        }
        for (; units_.size() - units_begin_ >= 2; units_begin_ += 2) {
            const auto a = static_cast<unsigned char>(units_[units_begin_]);
            const auto b = static_cast<unsigned char>(units_[units_begin_ + 1]);
            const char32_t unit = order_ == Order::LittleEndian ? (b << 8 | a) : (a << 8 | b);
            if (high_surrogate_ != 0) {
                if (unit >= 0xDC00 && unit <= 0xDFFF) {
                    AppendUtf8(pending_, 0x10000 + ((high_surrogate_ - 0xD800) << 10) + (unit - 0xDC00));
                    high_surrogate_ = 0;
                    continue;
                }
                AppendUtf8(pending_, kReplacement);
                high_surrogate_ = 0;
            }
            if (unit >= 0xD800 && unit <= 0xDBFF)
                high_surrogate_ = unit;
            else if (unit >= 0xDC00 && unit <= 0xDFFF)
                AppendUtf8(pending_, kReplacement);
            else
                AppendUtf8(pending_, unit);
        }
    }
    const std::size_t count = std::min(size, pending_.size());
    std::memcpy(buffer, pending_.data(), count);
    pending_.erase(0, count);
    return count;
}

} // namespace plotwise
