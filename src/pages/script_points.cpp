#include "pages/script_points.h"
#include "values/charset.h"
#include "values/decimal.h"

#include "values/xml_space.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace plotwise {
namespace {

constexpr std::size_t kLinesBlockSize = 1 << 16;

// Writes a literal at `at`; the size is known here, so the copy is a few moves.
template <std::size_t N>
char* Put(char* at, const char (&text)[N])
{
    std::memcpy(at, text, N - 1);
    return at + N - 1;
}

bool IsLeadByte(char c, LeadBytes lead_bytes)
{
    const auto byte = static_cast<unsigned char>(c);
    if (lead_bytes == LeadBytes::ShiftJis)
        return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    return lead_bytes == LeadBytes::Wide && byte >= 0x81 && byte <= 0xFE;
}

// AppendSafeName written straight into a buffer of 6 * raw.size() bytes. Out
// of line: most points of a track have no name, and their lines are written
// with fewer registers to save.
[[gnu::noinline]] char* PutSafeName(char* at, std::string_view raw, LeadBytes lead_bytes)
{
    const std::string_view text = TrimmedText(raw);
    const std::size_t end = text.size();
    for (std::size_t i = 0; i < end; ++i) {
        const char c = text[i];
        if (i + 1 < end && IsLeadByte(c, lead_bytes)) {
            // A lead byte takes any non-ASCII byte after it as its second
            // byte, and may take a backslash: that backslash must stay single.
            // Should the browser not pair them after all, the backslash
            // escapes the next byte, which a space then keeps harmless.
            const char next = text[i + 1];
            if (static_cast<unsigned char>(next) >= 0x80 || next == '\\') {
                *at++ = c;
                *at++ = next;
                ++i;
                if (next == '\\' && (i + 1 == end || text[i + 1] == '\\' || text[i + 1] == 'u' || text[i + 1] == 'x'))
                    *at++ = ' ';
                continue;
            }
        }
        switch (c) {
        case '<':
            at = Put(at, "&lt;");
            break;
        case '>':
            at = Put(at, "&gt;");
            break;
        case '"':
            at = Put(at, "&quot;");
            break;
        case '\'':
            at = Put(at, "&#39;");
            break;
        case '\\':
            at = Put(at, "\\\\");
            break;
        default:
            // A raw line break or other control byte would end the script string.
            *at++ = static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
        }
    }
    return at;
}

} // namespace

LeadBytes LeadBytesOf(std::string_view encoding)
{
    // Shift_JIS, and Big5, GBK, gb18030 and EUC-KR, whose second bytes
    // include the backslash.
    switch (BrowserCharsetOf(encoding)) {
    case BrowserCharset::ShiftJis:
        return LeadBytes::ShiftJis;
    case BrowserCharset::Gb18030:
    case BrowserCharset::Big5:
    case BrowserCharset::EucKr:
        return LeadBytes::Wide;
    default:
        return LeadBytes::None;
    }
}

void AppendSafeName(std::string& out, std::string_view raw, LeadBytes lead_bytes)
{
    const std::size_t old_size = out.size();
    out.resize(old_size + 6 * raw.size());
    out.resize(static_cast<std::size_t>(PutSafeName(out.data() + old_size, raw, lead_bytes) - out.data()));
}

void PointNumber::Advance()
{
    // Counting in text: nearly always the last digit alone changes.
    if (char& last = digits_[kEnd - 1]; last != '9') {
        ++last;
        return;
    }
    for (char* digit = digits_ + kEnd - 1;; --digit) {
        if (digit < digits_ + kEnd - size_) {
            *digit = '1';
            ++size_;
            return;
        }
        if (*digit != '9') {
            ++*digit;
            return;
        }
        *digit = '0';
    }
}

void ScriptPointLines::Write(const TrackPoint& point)
{
    // The literal parts, the number twice and the pieces copied past the ends.
    constexpr std::size_t kFixedBytes = 176;
    const std::size_t name_bytes = point.name ? 6 * point.name->size() : 0;
    const std::size_t longest = kFixedBytes + name_bytes + point.lat.size() + point.lon.size();
    if (size_ + longest > room_)
        StartLines(longest);
    const std::string_view number = number_.view();
    char* const begin = lines_ + size_;
    char* at = Put(begin, "var t=new Object(); t.msg=\"");
    if (point.name) {
        at = PutSafeName(at, *point.name, lead_bytes_);
    } else {
        at = Put(at, "WP-");
        at = PutPadded(at, number);
    }
    at = Put(at, "\";t.lat=");
    at = PutPadded(at, point.lat);
    at = Put(at, "; t.lng=");
    at = PutPadded(at, point.lon);
    at = Put(at, ";t.dis=0;");
    if (point.starts_run && count_ != 0)
        at = Put(at, "t.run=1;");
    if (point.starts_segment) [[unlikely]]
        at = Put(at, "t.seg=1;");
    if (point.element == PointElement::Waypoint)
        at = Put(at, "t.wpt=1;");
    at = Put(at, "mkr[");
    at = PutPadded(at, number);
    at = Put(at, "]=t;\r\n");
    size_ += static_cast<std::size_t>(at - begin);
    number_.Advance();
    ++count_;
}

void ScriptPointLines::StartLines(std::size_t longest)
{
    Flush();
    room_ = std::max(kLinesBlockSize, longest);
    lines_ = page_.Room(room_);
}

void ScriptPointLines::Flush()
{
    if (lines_ != nullptr)
        page_.Wrote(size_);
    lines_ = nullptr;
    room_ = size_ = 0;
}

} // namespace plotwise
