#include "track/gpx_scanner.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace plotwise {
namespace {

constexpr std::size_t kBlockSize = 1 << 19;
constexpr std::size_t kLessSearchWidth = 64;
constexpr std::size_t kLongestMarkupStart = 9; // "<![CDATA["
constexpr std::size_t kDeclarationReadAhead = 4096;
// Room in front of each block read ahead for the bytes carried over from the
// block before: the start of a piece of markup, or of the declaration.
constexpr std::size_t kCarryRoom = kDeclarationReadAhead;
constexpr char kEndOfFileMark = '\x1A';
// Put after the last byte read: it ends every name, so the loops over names
// need no test for the end of the bytes.
constexpr char kStopMark = '>';

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// What each byte may do in markup, looked up in one table: a test of a byte
// is then one load, which counts in the loops over names.
enum ByteClass : std::uint8_t {
    kNameStart = 1,        // begins an element name
    kNameStop = 2,         // ends an element name
    kAttributeNameStop = 4 // ends an attribute name
};

constexpr std::array<std::uint8_t, 256> MakeByteClasses()
{
    std::array<std::uint8_t, 256> classes{};
    for (int byte = 0; byte < 256; ++byte) {
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || byte == '_' || byte == ':' || byte >= 0x80)
            classes[byte] |= kNameStart;
    }
    for (const char c : std::string_view(" \t\r\n/>"))
        classes[static_cast<unsigned char>(c)] |= kNameStop | kAttributeNameStop;
    for (const char c : std::string_view("=\"'"))
        classes[static_cast<unsigned char>(c)] |= kAttributeNameStop;
    return classes;
}
constexpr std::array<std::uint8_t, 256> kByteClasses = MakeByteClasses();

bool Is(char c, ByteClass byte_class)
{
    return (kByteClasses[static_cast<unsigned char>(c)] & byte_class) != 0;
}

bool IsNameStart(char c)
{
    return Is(c, kNameStart);
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// True when `name` after any prefix up to its last ':' is `local` (which
// holds no ':'); tested from the end, as every tag asks it.
template <std::size_t N>
bool HasLocalName(std::string_view name, const char (&local)[N])
{
    constexpr std::size_t size = N - 1;
    return name.size() >= size && std::memcmp(name.data() + name.size() - size, local, size) == 0 &&
           (name.size() == size || name[name.size() - size - 1] == ':');
}

bool IsPointElement(std::string_view name)
{
    return !name.empty() && name.back() == 't' &&
           (HasLocalName(name, "trkpt") || HasLocalName(name, "wpt") || HasLocalName(name, "rtept"));
}

// Writes a literal at `at`; the size is known here, so the copy is a few moves.
template <std::size_t N>
char* Put(char* at, const char (&text)[N])
{
    std::memcpy(at, text, N - 1);
    return at + N - 1;
}

char* Put(char* at, std::string_view text)
{
    std::memcpy(at, text.data(), text.size());
    return at + text.size();
}

// Put for text that may be read, and written, in whole pieces of kPadding
// bytes: a few moves, where a call to memcpy costs more than the copy.
char* PutPadded(char* at, std::string_view text)
{
    for (std::size_t done = 0; done < text.size(); done += kPadding)
        std::memcpy(at + done, text.data() + done, kPadding);
    return at + text.size();
}

// The plain decimal `text` (as IsDecimal tells) written at `at` without the
// leading zeros of its integer part (as WithoutLeadingZeros gives it), in one
// pass. Returns the end of what it wrote, or null when `text` is no decimal.
char* PutDecimal(char* at, std::string_view text)
{
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p != end && *p == ' ')
        *at++ = *p++;
    if (p != end && (*p == '-' || *p == '+'))
        *at++ = *p++;
    while (end - p > 1 && *p == '0' && IsDigit(p[1]))
        ++p;
    const char* const number = p;
    while (p != end && IsDigit(*p))
        ++p;
    const bool has_point = p != end && *p == '.';
    if (has_point) {
        ++p;
        while (p != end && IsDigit(*p))
            ++p;
    }
    const bool has_digit = p - number > (has_point ? 1 : 0);
    while (p != end && *p == ' ')
        ++p;
    if (p != end || !has_digit)
        return nullptr;
    return Put(at, std::string_view(number, static_cast<std::size_t>(end - number)));
}

bool IsLeadByte(char c, LeadBytes lead_bytes)
{
    const auto byte = static_cast<unsigned char>(c);
    if (lead_bytes == LeadBytes::ShiftJis)
        return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    return lead_bytes == LeadBytes::Wide && byte >= 0x81 && byte <= 0xFE;
}

// AppendSafeName written straight into a buffer of 6 * raw.size() bytes.
char* PutSafeName(char* at, std::string_view raw, LeadBytes lead_bytes)
{
    std::size_t begin = 0;
    std::size_t end = raw.size();
    while (begin < end && IsSpace(raw[begin]))
        ++begin;
    while (end > begin && IsSpace(raw[end - 1]))
        --end;
    for (std::size_t i = begin; i < end; ++i) {
        const char c = raw[i];
        if (i + 1 < end && IsLeadByte(c, lead_bytes)) {
            // A lead byte takes any non-ASCII byte after it as its second
            // byte, and may take a backslash: that backslash must stay single.
            // Should the browser not pair them after all, the backslash
            // escapes the next byte, which a space then keeps harmless.
            const char next = raw[i + 1];
            if (static_cast<unsigned char>(next) >= 0x80 || next == '\\') {
                *at++ = c;
                *at++ = next;
                ++i;
                if (next == '\\' && (i + 1 == end || raw[i + 1] == '\\' || raw[i + 1] == 'u' || raw[i + 1] == 'x'))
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

// Names that browsers map to the "replacement" decoder, which turns a whole
// page into one replacement character: such a page would show no map at all.
bool DecodesToNothing(std::string_view encoding)
{
    static constexpr std::string_view kNames[] = {"csiso2022kr",     "hz-gb-2312",  "iso-2022-cn",
                                                  "iso-2022-cn-ext", "iso-2022-kr", "replacement"};
    std::string lower(encoding);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return std::find(std::begin(kNames), std::end(kNames), lower) != std::end(kNames);
}

// One bit for each '<' among the 64 bytes at `p`, the first byte's lowest.
std::uint64_t LessSigns(const char* p)
{
#if defined(__SSE2__)
    const __m128i less = _mm_set1_epi8('<');
    std::uint64_t bits = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        bits |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, less)))} << (16 * i);
    }
    return bits;
#else
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < kLessSearchWidth; ++i)
        bits |= std::uint64_t{p[i] == '<'} << i;
    return bits;
#endif
}

// Finds the '<' signs of a block 64 bytes at a time, which costs less than a
// search from each tag's end when tags lie a few bytes apart. The block must
// be followed by 63 readable bytes; what they hold does not matter.
class LessSignFinder {
public:
    LessSignFinder(const char* begin, const char* end) : base_(begin), end_(end), bits_(LessSigns(begin)) {}

    // The first '<' at or after `p` (which never moves back), or null.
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

bool StartsWith(const char* begin, const char* end, std::string_view prefix)
{
    return static_cast<std::size_t>(end - begin) >= prefix.size() &&
           std::memcmp(begin, prefix.data(), prefix.size()) == 0;
}

// Reads the attributes of a tag from `p` (just after its element name) as
// ScanTagBody does, taking the first lat and lon values of a point. Returns
// the tag's closing '>', or null when the tag runs past `end`.
const char* ScanAttributes(const char* p, const char* end, bool is_point, std::string_view& lat, std::string_view& lon)
{
    bool lat_seen = false;
    bool lon_seen = false;
    for (;;) {
        if (p == end)
            return nullptr;
        char c = *p;
        if (c == '>')
            return p;
        if (c == '"' || c == '\'') {
            const auto* close = static_cast<const char*>(std::memchr(p + 1, c, static_cast<std::size_t>(end - p - 1)));
            if (close == nullptr)
                return nullptr;
            p = close + 1;
            continue;
        }
        if (IsSpace(c) || c == '/') {
            ++p;
            continue;
        }
        // The first byte belongs to the name whatever it is, even '='.
        const char* const attr_begin = p++;
        while (!Is(*p, kAttributeNameStop))
            ++p;
        if (p == end)
            return nullptr;
        std::string_view* target = nullptr;
        if (is_point) {
            const std::string_view attr(attr_begin, static_cast<std::size_t>(p - attr_begin));
            if (attr == "lat" && !lat_seen) {
                lat_seen = true;
                target = &lat;
            } else if (attr == "lon" && !lon_seen) {
                lon_seen = true;
                target = &lon;
            }
        }
        if (IsSpace(*p)) {
            while (p < end && IsSpace(*p))
                ++p;
            if (p == end)
                return nullptr;
        }
        if (*p != '=')
            continue; // looked at again as between attributes
        ++p;
        while (p < end && IsSpace(*p))
            ++p;
        if (p == end)
            return nullptr;
        c = *p;
        if (c == '"' || c == '\'') {
            const auto* close = static_cast<const char*>(std::memchr(p + 1, c, static_cast<std::size_t>(end - p - 1)));
            if (close == nullptr)
                return nullptr;
            if (target != nullptr)
                *target = std::string_view(p + 1, static_cast<std::size_t>(close - p - 1));
            p = close + 1;
            continue;
        }
        // An unquoted value runs to white space or '>'.
        while (p < end && !IsSpace(*p) && *p != '>')
            ++p;
    }
}

} // namespace

bool IsDecimal(std::string_view text)
{
    std::string scratch(text.size(), '\0');
    return PutDecimal(scratch.data(), text) != nullptr;
}

std::string WithoutLeadingZeros(std::string_view text)
{
    std::string result(text.size(), '\0');
    const char* const end = PutDecimal(result.data(), text);
    if (end == nullptr)
        return std::string(text);
    result.resize(static_cast<std::size_t>(end - result.data()));
    return result;
}

void AppendSafeName(std::string& out, std::string_view raw, LeadBytes lead_bytes)
{
    const std::size_t old_size = out.size();
    out.resize(old_size + 6 * raw.size());
    out.resize(static_cast<std::size_t>(PutSafeName(out.data() + old_size, raw, lead_bytes) - out.data()));
}

LeadBytes LeadBytesOf(std::string_view encoding)
{
    // The names by which browsers know Shift_JIS, and Big5, GBK, gb18030 and
    // EUC-KR, whose second bytes include the backslash.
    static constexpr std::string_view kShiftJis[] = {"csshiftjis", "ms932", "ms_kanji",    "shift-jis",
                                                     "shift_jis",  "sjis",  "windows-31j", "x-sjis"};
    static constexpr std::string_view kWide[] = {
        "big5",       "big5-hkscs",      "cn-big5",        "csbig5",         "x-x-big5",      "chinese",
        "csgb2312",   "csiso58gb231280", "gb2312",         "gb_2312",        "gb_2312-80",    "gbk",
        "iso-ir-58",  "x-gbk",           "gb18030",        "cseuckr",        "csksc56011987", "euc-kr",
        "iso-ir-149", "korean",          "ks_c_5601-1987", "ks_c_5601-1989", "ksc5601",       "ksc_5601",
        "windows-949"};
    std::string lower(encoding);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    if (std::find(std::begin(kShiftJis), std::end(kShiftJis), lower) != std::end(kShiftJis))
        return LeadBytes::ShiftJis;
    if (std::find(std::begin(kWide), std::end(kWide), lower) != std::end(kWide))
        return LeadBytes::Wide;
    return LeadBytes::None;
}

std::string EncodingOfDeclaration(std::string_view head)
{
    constexpr std::string_view kFallback = "utf-8";
    if (head.substr(0, 3) == "\xEF\xBB\xBF")
        head.remove_prefix(3);
    if (head.size() < 6 || head.substr(0, 5) != "<?xml" || !IsSpace(head[5]))
        return std::string(kFallback);
    const auto close = head.find("?>");
    if (close == std::string_view::npos)
        return std::string(kFallback);
    std::string_view declaration = head.substr(5, close - 5);
    for (auto at = declaration.find("encoding"); at != std::string_view::npos;
         at = declaration.find("encoding", at + 1)) {
        if (!IsSpace(declaration[at - 1]))
            continue;
        std::size_t i = at + 8;
        while (i < declaration.size() && IsSpace(declaration[i]))
            ++i;
        if (i >= declaration.size() || declaration[i] != '=')
            continue;
        ++i;
        while (i < declaration.size() && IsSpace(declaration[i]))
            ++i;
        if (i >= declaration.size() || (declaration[i] != '"' && declaration[i] != '\''))
            continue;
        const auto value_end = declaration.find(declaration[i], i + 1);
        if (value_end == std::string_view::npos)
            break;
        const std::string_view value = declaration.substr(i + 1, value_end - i - 1);
        const bool plain = !value.empty() && value.size() <= 40 && std::all_of(value.begin(), value.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == ':' || c == '-';
        });
        return plain && !DecodesToNothing(value) ? std::string(value) : std::string(kFallback);
    }
    return std::string(kFallback);
}

void HeldText::Assign(std::string_view text)
{
    if (text.size() > bytes_.size())
        bytes_.resize(std::max(text.size(), 2 * bytes_.size()));
    std::memcpy(bytes_.data(), text.data(), text.size());
    size_ = text.size();
}

void PointNumber::Advance()
{
    // Counting in text: nearly always one digit changes.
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

// The old end-of-file mark ends the input; nothing after it is read.
GpxScanner::GpxScanner(ByteReader& gpx) : gpx_(gpx, kEndOfFileMark), buffer_(kCarryRoom + kBlockSize + kLessSearchWidth)
{
}

GpxScanner::~GpxScanner() = default;

bool GpxScanner::ReadMore()
{
    if (at_end_)
        return false;
    if (read_ahead_ == nullptr && bytes_read_ >= kBlockSize && gpx_.MayReadAhead())
        read_ahead_ = std::make_unique<ReadAhead>(gpx_, kCarryRoom, kBlockSize, buffer_.size());
    std::size_t got = 0;
    if (read_ahead_ != nullptr) {
        const std::string_view carry(buffer_.data() + pos_, end_ - pos_);
        got = read_ahead_->Next(buffer_, carry);
        pos_ = kCarryRoom - carry.size();
        end_ = kCarryRoom + got;
    } else {
        if (pos_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
            end_ -= pos_;
            pos_ = 0;
        }
        got = gpx_.Read(buffer_.data() + end_, kBlockSize - end_);
        end_ += got;
    }
    buffer_[end_] = kStopMark;
    bytes_read_ += got;
    if (got == 0) {
        at_end_ = true;
        read_ahead_.reset();
    }
    return got != 0;
}

bool GpxScanner::EnsureAvailable(std::size_t count)
{
    while (end_ - pos_ < count && ReadMore()) {
    }
    return end_ - pos_ >= count;
}

std::string GpxScanner::DeclaredEncoding()
{
    while (end_ - pos_ < kDeclarationReadAhead &&
           std::string_view(buffer_.data() + pos_, end_ - pos_).find("?>") == std::string_view::npos && ReadMore()) {
    }
    // Only the first bytes count, however many the reads above brought in, so
    // that the answer never depends on how the file arrives in blocks.
    std::string encoding =
        EncodingOfDeclaration(std::string_view(buffer_.data() + pos_, std::min(end_ - pos_, kDeclarationReadAhead)));
    lead_bytes_ = LeadBytesOf(encoding);
    return encoding;
}

std::uint64_t GpxScanner::ScanPoints(ByteWriter& page)
{
    page_ = &page;
    for (;;) {
        if (pos_ == end_ && !ReadMore())
            break;
        switch (mode_) {
        case Mode::Text:
            ScanText();
            break;
        case Mode::Skip:
            ScanSkip();
            break;
        case Mode::TagName:
            ScanTagName();
            break;
        case Mode::TagBody:
            ScanTagBody();
            break;
        }
    }
    // Markup cut off by the end is dropped; a point still open ends here.
    if (in_point_)
        EndPoint();
    PassLinesOn();
    read_ahead_.reset();
    page_ = nullptr;
    return points_;
}

void GpxScanner::PassLinesOn()
{
    if (lines_ != nullptr)
        page_->Wrote(lines_size_);
    lines_ = nullptr;
    lines_room_ = lines_size_ = 0;
}

void GpxScanner::ScanText()
{
    const char* const data = buffer_.data();
    const char* const end = data + end_;
    const char* p = data + pos_;
    LessSignFinder finder(p, end);
    // Nearly every tag lies whole in the block and is read here in one go;
    // other markup, and a tag cut by the block's end, go byte by byte.
    for (;;) {
        const char* less = finder.Next(p);
        if (less == nullptr) {
            AppendNameText(p, end);
            pos_ = end_;
            return;
        }
        AppendNameText(p, less);
        p = ScanWholeTag(less, end);
        if (p == nullptr) {
            pos_ = static_cast<std::size_t>(less - data);
            break;
        }
    }
    EnsureAvailable(kLongestMarkupStart);
    StartMarkup();
}

// The same reading of a tag as StartMarkup, ScanTagName and ScanTagBody give,
// for a tag whose closing '>' is in [at, end). Returns the byte after the tag,
// or null, having changed nothing, for any other markup and for a tag that
// runs past `end`. Inlined into the loop of ScanText, which calls it for
// every tag, so that the registers are not saved and restored for each one.
[[gnu::always_inline]] inline const char* GpxScanner::ScanWholeTag(const char* at, const char* end)
{
    const char* p = at + 1;
    if (p == end)
        return nullptr;
    const bool is_end = *p == '/';
    if (is_end)
        ++p;
    if (p == end || !IsNameStart(*p))
        return nullptr;
    const char* const name_begin = p;
    do
        ++p;
    while (!Is(*p, kNameStop)); // the stop mark at `end` ends the loop
    if (p == end)
        return nullptr;
    const std::string_view name(name_begin, static_cast<std::size_t>(p - name_begin));
    const bool is_point = !is_end && name.back() == 't' && IsPointElement(name);
    std::string_view lat;
    std::string_view lon;
    if (*p != '>') {
        p = ScanAttributes(p, end, is_point, lat, lon);
        if (p == nullptr)
            return nullptr;
    }
    // The tag's facts go by value: read back from members just written, they
    // stalled the loop.
    if (is_point)
        EndOfPointTag(name, lat, lon, p[-1] == '/');
    else if (in_point_)
        EndOfOtherTag(name, is_end, p[-1] == '/');
    return p + 1;
}

void GpxScanner::StartMarkup()
{
    const char* at = buffer_.data() + pos_;
    const char* end = buffer_.data() + end_;
    auto skip = [&](std::size_t opener, std::string_view terminator, bool cdata) {
        pos_ += opener;
        terminator_ = terminator;
        capture_cdata_ = cdata;
        mode_ = Mode::Skip;
    };
    if (StartsWith(at, end, "<!--")) {
        skip(4, "-->", false);
    } else if (StartsWith(at, end, "<![CDATA[")) {
        skip(9, "]]>", true);
    } else if (StartsWith(at, end, "<?")) {
        skip(2, "?>", false);
    } else if (StartsWith(at, end, "<!")) {
        skip(2, ">", false);
    } else if (end - at >= 3 && at[1] == '/' && IsNameStart(at[2])) {
        pos_ += 2;
        tag_is_end_ = true;
        mode_ = Mode::TagName;
    } else if (end - at >= 2 && IsNameStart(at[1])) {
        pos_ += 1;
        tag_is_end_ = false;
        mode_ = Mode::TagName;
    } else {
        AppendNameText(at, at + 1); // a "<" that starts no markup is text
        pos_ += 1;
        return;
    }
    if (mode_ == Mode::TagName) {
        tag_name_.clear();
        tag_is_point_ = false;
        tag_lat_seen_ = tag_lon_seen_ = false;
        tag_lat_.clear();
        tag_lon_.clear();
        attr_ = Attr::Between;
        last_tag_byte_ = 0;
    }
}

void GpxScanner::ScanSkip()
{
    const char* begin = buffer_.data() + pos_;
    const char* end = buffer_.data() + end_;
    const auto* found = static_cast<const char*>(
        memmem(begin, static_cast<std::size_t>(end - begin), terminator_.data(), terminator_.size()));
    if (found != nullptr) {
        if (capture_cdata_)
            AppendCdataText(begin, found);
        pos_ = static_cast<std::size_t>(found - buffer_.data()) + terminator_.size();
        mode_ = Mode::Text;
        return;
    }
    // Keep the bytes that may begin a terminator split by the block's end.
    const std::size_t keep = std::min(terminator_.size() - 1, static_cast<std::size_t>(end - begin));
    if (capture_cdata_)
        AppendCdataText(begin, end - keep);
    pos_ = end_ - keep;
    if (!ReadMore()) {
        if (capture_cdata_)
            AppendCdataText(buffer_.data() + pos_, buffer_.data() + end_);
        pos_ = end_;
    }
}

void GpxScanner::ScanTagName()
{
    const char* begin = buffer_.data() + pos_;
    const char* end = buffer_.data() + end_;
    const char* stop = std::find_if(begin, end, [](char c) { return IsSpace(c) || c == '/' || c == '>'; });
    tag_name_.append(begin, stop);
    if (stop != begin)
        last_tag_byte_ = stop[-1];
    pos_ = static_cast<std::size_t>(stop - buffer_.data());
    if (stop == end)
        return;
    tag_is_point_ = !tag_is_end_ && IsPointElement(tag_name_);
    mode_ = Mode::TagBody;
}

void GpxScanner::ScanTagBody()
{
    const char* data = buffer_.data();
    while (pos_ < end_) {
        const char c = data[pos_];
        switch (attr_) {
        case Attr::Quoted: {
            const char* begin = data + pos_;
            const auto* close =
                static_cast<const char*>(std::memchr(begin, quote_, static_cast<std::size_t>(data + end_ - begin)));
            const char* stop = close != nullptr ? close : data + end_;
            if (target_ == Target::Lat)
                tag_lat_.append(begin, stop);
            else if (target_ == Target::Lon)
                tag_lon_.append(begin, stop);
            if (close == nullptr) {
                pos_ = end_;
                return;
            }
            last_tag_byte_ = quote_;
            pos_ = static_cast<std::size_t>(close - data) + 1;
            attr_ = Attr::Between;
            continue;
        }
        case Attr::Name:
            if (IsSpace(c) || c == '=' || c == '>' || c == '/' || c == '"' || c == '\'') {
                EndOfAttributeName();
                attr_ = c == '=' ? Attr::AfterEquals : IsSpace(c) ? Attr::AfterName : Attr::Between;
                if (attr_ == Attr::Between)
                    continue; // the byte is looked at again
            } else if (tag_is_point_) {
                attr_name_ += c;
            }
            break;
        case Attr::AfterName:
            if (c == '=') {
                attr_ = Attr::AfterEquals;
            } else if (!IsSpace(c)) {
                attr_ = Attr::Between;
                continue;
            }
            break;
        case Attr::AfterEquals:
            if (c == '"' || c == '\'') {
                quote_ = c;
                attr_ = Attr::Quoted;
            } else if (c == '>') {
                attr_ = Attr::Between;
                continue;
            } else if (!IsSpace(c)) {
                attr_ = Attr::Unquoted;
            }
            break;
        case Attr::Unquoted:
            if (IsSpace(c) || c == '>') {
                attr_ = Attr::Between;
                continue;
            }
            break;
        case Attr::Between:
            if (c == '>') {
                ++pos_;
                if (tag_is_point_)
                    EndOfPointTag(tag_name_, tag_lat_, tag_lon_, last_tag_byte_ == '/');
                else
                    EndOfOtherTag(tag_name_, tag_is_end_, last_tag_byte_ == '/');
                mode_ = Mode::Text;
                return;
            }
            if (c == '"' || c == '\'') {
                quote_ = c;
                target_ = Target::None;
                attr_ = Attr::Quoted;
            } else if (!IsSpace(c) && c != '/') {
                attr_name_.assign(1, c);
                attr_ = Attr::Name;
            }
            break;
        }
        last_tag_byte_ = c;
        ++pos_;
    }
}

void GpxScanner::EndOfAttributeName()
{
    target_ = Target::None;
    if (!tag_is_point_)
        return;
    if (attr_name_ == "lat" && !tag_lat_seen_) {
        tag_lat_seen_ = true;
        target_ = Target::Lat;
    } else if (attr_name_ == "lon" && !tag_lon_seen_) {
        tag_lon_seen_ = true;
        target_ = Target::Lon;
    }
}

// Inlined into the tag loop as well: a call for every point cost more than
// the few lines it runs.
[[gnu::always_inline]] inline void GpxScanner::EndOfPointTag(std::string_view name, std::string_view lat,
                                                             std::string_view lon, bool self_closing)
{
    if (in_point_)
        EndPoint();
    BeginPoint(name, lat, lon);
    if (self_closing)
        EndPoint();
}

// Inlined as ScanWholeTag is: nearly every tag inside a point comes here.
[[gnu::always_inline]] inline void GpxScanner::EndOfOtherTag(std::string_view name, bool is_end, bool self_closing)
{
    if (!in_point_)
        return;
    if (is_end) {
        if (name == point_tag_.view()) {
            EndPoint();
            return;
        }
        if (name_open_ && name == name_tag_)
            name_open_ = false;
        if (depth_ > 0)
            --depth_;
        return;
    }
    // Only a name directly inside the point counts, not one in its extensions.
    if (!name_found_ && depth_ == 0 && HasLocalName(name, "name")) {
        name_found_ = true;
        name_open_ = !self_closing;
        name_tag_ = name;
    }
    if (!self_closing)
        ++depth_;
}

void GpxScanner::BeginPoint(std::string_view name, std::string_view lat, std::string_view lon)
{
    in_point_ = true;
    point_tag_.Assign(name);
    depth_ = 0;
    name_found_ = false;
    name_open_ = false;
    name_.clear();
    // The coordinates' part of the line is made now, while the tag is at
    // hand: it need not be kept until the point ends.
    constexpr std::size_t kFixedBytes = 40;
    position_.Reserve(kFixedBytes + lat.size() + lon.size() + kPadding);
    char* const begin = position_.data();
    char* at = Put(begin, "\";t.lat=");
    at = PutDecimal(at, lat);
    if (at != nullptr) {
        at = Put(at, "; t.lng=");
        at = PutDecimal(at, lon);
    }
    has_position_ = at != nullptr;
    if (!has_position_)
        return;
    at = Put(at, ";t.dis=0;mkr[");
    position_.Resize(static_cast<std::size_t>(at - begin));
}

void GpxScanner::EndPoint()
{
    in_point_ = false;
    name_open_ = false;
    if (!has_position_)
        return;
    // Composed in place, in room the page lends for a block of lines.
    constexpr std::size_t kFixedBytes = 128; // the literal parts, two numbers and padding
    const std::size_t longest = kFixedBytes + 6 * name_.size() + position_.view().size();
    if (lines_size_ + longest > lines_room_) {
        PassLinesOn();
        lines_room_ = std::max(kLinesBlockSize, longest);
        lines_ = page_->Room(lines_room_);
    }
    const std::string_view number = number_.view();
    char* const begin = lines_ + lines_size_;
    char* at = Put(begin, "var t=new Object(); t.msg=\"");
    if (name_found_) {
        at = PutSafeName(at, name_, lead_bytes_);
    } else {
        at = Put(at, "WP-");
        at = PutPadded(at, number);
    }
    at = PutPadded(at, position_.view());
    at = PutPadded(at, number);
    at = Put(at, "]=t;\r\n");
    lines_size_ += static_cast<std::size_t>(at - begin);
    number_.Advance();
    ++points_;
}

void GpxScanner::AppendNameText(const char* begin, const char* end)
{
    if (name_open_)
        name_.append(begin, end);
}

void GpxScanner::AppendCdataText(const char* begin, const char* end)
{
    if (!name_open_)
        return;
    // The page shows names as markup, so a CDATA "&" must become "&amp;".
    for (const char* amp;
         (amp = static_cast<const char*>(std::memchr(begin, '&', static_cast<std::size_t>(end - begin)))) != nullptr;
         begin = amp + 1) {
        name_.append(begin, amp);
        name_ += "&amp;";
    }
    name_.append(begin, end);
}

std::uint64_t ScanGpxPoints(ByteReader& gpx, ByteWriter& page)
{
    GpxScanner scanner(gpx);
    scanner.DeclaredEncoding(); // names are made safe for the page's character set
    return scanner.ScanPoints(page);
}

} // namespace plotwise
