#pragma once

#include "io/byte_buffer.h"
#include "io/files.h"
#include "track/gpx_scanner.h"
#include "values/xml_space.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace plotwise {

/// The value of the first attribute called `name` (with no prefix) among a
/// start tag's `attributes`, as written (references not read), or none.
std::optional<std::string_view> AttributeValue(std::string_view attributes, std::string_view name);

namespace xml_detail {

inline constexpr std::size_t kLessSearchWidth = 64;

enum ByteClass : std::uint8_t { kNameStart = 1, kNameStop = 2 };

constexpr std::array<std::uint8_t, 256> MakeByteClasses()
{
    std::array<std::uint8_t, 256> classes{};
    for (int byte = 0; byte < 256; ++byte)
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || byte == '_' || byte == ':' || byte >= 0x80)
            classes[byte] |= kNameStart;
    for (const char c : std::string_view(" \t\r\n/>"))
        classes[static_cast<unsigned char>(c)] |= kNameStop;
    return classes;
}
inline constexpr std::array<std::uint8_t, 256> kByteClasses = MakeByteClasses();

inline bool Is(char c, ByteClass byte_class)
{
    return (kByteClasses[static_cast<unsigned char>(c)] & byte_class) != 0;
}

// One bit for each '<' among the 64 bytes at `p`, the first byte's lowest.
inline std::uint64_t LessSigns(const char* p)
{
#if defined(__SSE2__)
    // Written out: the compiler left a loop of four, whose branch cost more
    // than its work.
    const __m128i less = _mm_set1_epi8('<');
    const auto bits = [&](int i) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, less)))};
    };
    return bits(0) | bits(1) << 16 | bits(2) << 32 | bits(3) << 48;
#else
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < kLessSearchWidth; ++i)
        bits |= std::uint64_t{p[i] == '<'} << i;
    return bits;
#endif
}

// Finds the '<' signs of a block 64 bytes at a time, as the GPX scanner does.
// The block must be followed by 63 readable bytes.
class LessSignFinder {
public:
    LessSignFinder(const char* begin, const char* end) : base_(begin), end_(end), bits_(LessSigns(begin)) {}

    const char* Next(const char* p)
    {
        for (;;) {
            const auto offset = static_cast<std::size_t>(p - base_);
            if (offset >= kLessSearchWidth) {
                base_ = p;
                bits_ = LessSigns(p);
                continue;
            }
            const std::uint64_t ahead = bits_ & (~std::uint64_t{0} << offset);
            if (ahead != 0) {
                const char* const less = base_ + std::countr_zero(ahead);
                return less < end_ ? less : nullptr;
            }
            p = base_ + kLessSearchWidth;
            if (p >= end_)
                return nullptr;
        }
    }

private:
    const char* base_;
    const char* end_;
    std::uint64_t bits_;
};

inline bool StartsWith(const char* begin, const char* end, std::string_view prefix)
{
    return static_cast<std::size_t>(end - begin) >= prefix.size() &&
           std::memcmp(begin, prefix.data(), prefix.size()) == 0;
}

inline bool IsPrefixOf(const char* begin, const char* end, std::string_view text)
{
    const auto size = static_cast<std::size_t>(end - begin);
    return size < text.size() && std::memcmp(begin, text.data(), size) == 0;
}

// The '>' that closes a tag whose attributes start at `p`, passing over
// quoted values; null when the tag runs past `end`, which must be followed
// by 16 readable bytes.
inline const char* TagEnd(const char* p, const char* end)
{
    for (;;) {
#if defined(__SSE2__)
        // The first '>' or quote, 16 bytes at a time.
        const char* stop = nullptr;
        for (; p < end; p += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const auto marks = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
                _mm_cmpeq_epi8(bytes, _mm_set1_epi8('>')),
                _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\''))))));
            if (marks != 0) {
                stop = p + std::countr_zero(marks);
                break;
            }
        }
        if (stop == nullptr || stop >= end)
            return nullptr;
#else
        const char* stop = p;
        while (stop < end && *stop != '>' && *stop != '"' && *stop != '\'')
            ++stop;
        if (stop == end)
            return nullptr;
#endif
        if (*stop == '>')
            return stop;
        const auto* close =
            static_cast<const char*>(std::memchr(stop + 1, *stop, static_cast<std::size_t>(end - stop - 1)));
        if (close == nullptr)
            return nullptr;
        p = close + 1;
    }
}

// The end of the element name that starts at `p` (at a byte that may begin
// a name), found many bytes at a time: names in track files are long
// ("LongitudeDegrees"), and a byte at a time cost more than the rest of a
// tag. Sets `local` to the name after its last ':'. The bytes must be
// followed by a stop mark ('>') and 15 more readable bytes.
inline const char* NameEnd(const char* p, const char*& local)
{
    local = p;
#if defined(__SSE2__)
    for (;;) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // White space and the control bytes below it, '/' and '>' end a name.
        const __m128i space_or_below = _mm_cmpeq_epi8(_mm_max_epu8(bytes, _mm_set1_epi8(' ')), _mm_set1_epi8(' '));
        const __m128i stops = _mm_or_si128(space_or_below, _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('/')),
                                                                        _mm_cmpeq_epi8(bytes, _mm_set1_epi8('>'))));
        const auto stop = static_cast<unsigned>(_mm_movemask_epi8(stops));
        auto colons = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(':'))));
        if (stop != 0) [[likely]] {
            const int length = std::countr_zero(stop);
            colons &= (1U << length) - 1;
            if (colons != 0) [[unlikely]]
                local = p + (32 - std::countl_zero(colons));
            return p + length;
        }
        if (colons != 0)
            local = p + (32 - std::countl_zero(colons));
        p += 16;
    }
#else
    while (!Is(*p, kNameStop) && static_cast<unsigned char>(*p) > ' ') {
        if (*p == ':')
            local = p + 1;
        ++p;
    }
    return p;
#endif
}

} // namespace xml_detail

/// Reads XML as a stream, tolerantly as the GPX scanner reads GPX, and tells
/// a handler of each tag, by its name after any prefix, and of the text it
/// collects:
///
///   void Start(std::string_view local_name, std::string_view attributes, bool self_closing);
///   void End(std::string_view local_name);
///   bool Collecting() const;      // whether text goes to Text and Cdata
///   void Text(const char* begin, const char* end);   // markup, references as written
///   void Cdata(const char* begin, const char* end);  // CDATA's bytes as they are
///   static constexpr bool kEndTagNames;  // false: End is told no name, and
///                                        // collects no text after it
///
/// Text and CDATA arrive in pieces at block ends; every piece handed on has
/// kCoordinatePadding readable bytes after it. Memory is the block, whatever
/// the file: a tag longer than a block is passed over, comments, CDATA and
/// text are handed on or skipped as they stream by.
template <typename Handler>
class XmlTokens {
public:
    static constexpr std::size_t kBlockSize = 1 << 19;

    XmlTokens(ByteReader& source, Handler& handler)
        : source_(source), handler_(handler), buffer_(kBlockSize + xml_detail::kLessSearchWidth + kCoordinatePadding)
    {
    }
    XmlTokens(const XmlTokens&) = delete;
    XmlTokens& operator=(const XmlTokens&) = delete;

    /// Reads the source to its end.
    void Run()
    {
        if (pos_ == end_)
            ReadMore();
        for (;;) {
            if (skipping_)
                ScanSkipped();
            if (!skipping_)
                ScanText();
            if (at_end_)
                break;
            ReadMore();
        }
        cut_inside_markup_ = skipping_ || pos_ < end_;
        if (skipping_ && capture_cdata_ && handler_.Collecting())
            handler_.Cdata(buffer_.data() + pos_, buffer_.data() + end_);
    }

    /// True when the bytes ended inside a tag, comment or CDATA, or with an
    /// element left open: a file cut off.
    bool CutOff() const { return cut_inside_markup_ || depth_ > 0; }
    /// The bytes read.
    std::uint64_t Offset() const { return offset_; }

private:
    void ReadMore()
    {
        if (at_end_)
            return;
        if (pos_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
            end_ -= pos_;
            pos_ = 0;
        }
        if (end_ == kBlockSize) {
            // A tag longer than a block: passed over to its '>'.
            skipping_ = true;
            terminator_ = ">";
            capture_cdata_ = false;
            pos_ = 1;
            return;
        }
        const std::size_t got = source_.Read(buffer_.data() + end_, kBlockSize - end_);
        end_ += got;
        offset_ += got;
        // Stop marks after the bytes end every name, and pad the searches.
        std::memset(buffer_.data() + end_, '>', xml_detail::kLessSearchWidth);
        at_end_ = got == 0;
    }

    void ScanText()
    {
        const char* const data = buffer_.data();
        const char* const end = data + end_;
        const char* p = data + pos_;
        xml_detail::LessSignFinder finder(p, end);
        for (;;) {
            const char* const less = finder.Next(p);
            if (less == nullptr) {
                if (handler_.Collecting() && p < end)
                    handler_.Text(p, end);
                pos_ = end_;
                return;
            }
            if (handler_.Collecting() && p < less)
                handler_.Text(p, less);
            p = ScanMarkup(less, end);
            if (p == nullptr) {
                pos_ = static_cast<std::size_t>(less - data);
                return;
            }
            if (skipping_) {
                pos_ = static_cast<std::size_t>(p - data);
                return;
            }
        }
    }

    [[gnu::always_inline]] inline const char* ScanMarkup(const char* at, const char* end)
    {
        // The stop marks after the bytes make at[1] readable.
        const char next = at[1];
        if (next == '/') {
            if constexpr (!Handler::kEndTagNames) {
                // The handler goes by depth: the end tag's name and '>' pass
                // as text, which it no longer collects.
                depth_ -= depth_ > 0 ? 1 : 0;
                handler_.End({});
                return at + 2;
            }
            const char* const name_begin = at + 2;
            const char* local;
            const char* p = xml_detail::NameEnd(name_begin, local);
            if (p >= end)
                return nullptr;
            const std::string_view name(local, static_cast<std::size_t>(p - local));
            if (*p != '>') {
                p = static_cast<const char*>(std::memchr(p, '>', static_cast<std::size_t>(end - p)));
                if (p == nullptr)
                    return nullptr;
            }
            depth_ -= depth_ > 0 ? 1 : 0;
            handler_.End(name);
            return p + 1;
        }
        if (xml_detail::Is(next, xml_detail::kNameStart)) {
            const char* const name_begin = at + 1;
            const char* local;
            const char* p = xml_detail::NameEnd(name_begin, local);
            if (p >= end)
                return nullptr;
            const std::string_view name(local, static_cast<std::size_t>(p - local));
            const char* const attributes = p;
            if (*p != '>') {
                p = xml_detail::TagEnd(p, end);
                if (p == nullptr)
                    return nullptr;
            }
            const bool self_closing = p[-1] == '/';
            depth_ += self_closing ? 0 : 1;
            handler_.Start(name, std::string_view(attributes, static_cast<std::size_t>(p - attributes)), self_closing);
            return p + 1;
        }
        if (next == '!') {
            if (!at_end_ && (xml_detail::IsPrefixOf(at, end, "<![CDATA[") || xml_detail::IsPrefixOf(at, end, "<!--")))
                return nullptr;
            if (xml_detail::StartsWith(at, end, "<!--"))
                return StartSkipping(at + 4, end, "-->", false);
            if (xml_detail::StartsWith(at, end, "<![CDATA["))
                return StartSkipping(at + 9, end, "]]>", true);
            return StartSkipping(at + 2, end, ">", false);
        }
        if (next == '?')
            return StartSkipping(at + 2, end, "?>", false);
        if (at + 1 >= end && !at_end_)
            return nullptr;
        return Stray(at);
    }

    // A '<' that starts no markup is text.
    const char* Stray(const char* at)
    {
        if (handler_.Collecting())
            handler_.Text(at, at + 1);
        return at + 1;
    }

    const char* StartSkipping(const char* after_opener, const char* end, std::string_view terminator, bool cdata)
    {
        const auto* found = static_cast<const char*>(
            memmem(after_opener, static_cast<std::size_t>(end - after_opener), terminator.data(), terminator.size()));
        if (found != nullptr) {
            if (cdata && handler_.Collecting())
                handler_.Cdata(after_opener, found);
            return found + terminator.size();
        }
        skipping_ = true;
        terminator_ = terminator;
        capture_cdata_ = cdata;
        const std::size_t keep = std::min(terminator.size() - 1, static_cast<std::size_t>(end - after_opener));
        if (cdata && handler_.Collecting())
            handler_.Cdata(after_opener, end - keep);
        return end - keep;
    }

    void ScanSkipped()
    {
        const char* const data = buffer_.data();
        skipping_ = false;
        pos_ = static_cast<std::size_t>(StartSkipping(data + pos_, data + end_, terminator_, capture_cdata_) - data);
    }

    ByteReader& source_;
    Handler& handler_;
    ByteBuffer buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::uint64_t offset_ = 0;
    bool at_end_ = false;
    std::string_view terminator_;
    bool skipping_ = false;
    bool capture_cdata_ = false;
    bool cut_inside_markup_ = false;
    std::uint64_t depth_ = 0;
};

} // namespace plotwise
