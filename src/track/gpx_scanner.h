#pragma once

#include "io/files.h"
#include "io/read_ahead.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plotwise {

/// True when `text` reads as a plain decimal number: optional spaces, an
/// optional sign, digits with at most one decimal point (at least one digit),
/// optional spaces.
bool IsDecimal(std::string_view text);

/// A decimal text with the leading zeros of its integer part removed while
/// more than one digit is left ("046.5" becomes "46.5", "-000.5" "-0.5"),
/// since the page's script reads "046.5" as an error and "010" as octal.
/// Other text comes back as it is.
std::string WithoutLeadingZeros(std::string_view text);

/// Character sets whose two-byte characters may end in a backslash byte
/// (0x5C), told apart by their first bytes.
enum class LeadBytes { None, ShiftJis, Wide };

/// The lead bytes of the character set that a browser reads for `encoding`.
LeadBytes LeadBytesOf(std::string_view encoding);

/// Appends the point name `raw` to `out` in the form a page's script string
/// takes it: white space trimmed, control bytes as spaces, < > " ' escaped as
/// character references and backslashes doubled (except a backslash byte
/// that ends a two-byte character of `lead_bytes`).
void AppendSafeName(std::string& out, std::string_view raw, LeadBytes lead_bytes = LeadBytes::None);

/// The character set named by the XML declaration at the start of `head`
/// (after an optional UTF-8 byte-order mark), or "utf-8".
std::string EncodingOfDeclaration(std::string_view head);

/// How many bytes past its end a held text or point number may be read, and
/// a point line written: such texts are copied in pieces this long.
inline constexpr std::size_t kPadding = 16;

/// Text kept from one tag until a later one, in storage that only grows, so
/// that keeping it allocates nothing once the storage is large enough.
class HeldText {
public:
    void Assign(std::string_view text);
    /// Room for `size` bytes at data(), keeping none of the text.
    void Reserve(std::size_t size)
    {
        if (size > bytes_.size())
            bytes_.resize(size);
    }
    void Resize(std::size_t size) { size_ = size; }
    char* data() { return bytes_.data(); }
    std::string_view view() const { return {bytes_.data(), size_}; }

private:
    std::vector<char> bytes_;
    std::size_t size_ = 0;
};

/// The number of the next point line, kept as decimal text.
class PointNumber {
public:
    PointNumber() { digits_[kEnd - 1] = '0'; }
    void Advance();
    /// The digits, with kPadding readable bytes after them.
    std::string_view view() const { return {digits_ + kEnd - size_, size_}; }

private:
    static constexpr std::size_t kEnd = 24; // room for the 20 digits of any count
    char digits_[kEnd + kPadding] = {};
    std::size_t size_ = 1;
};

/// Reads GPX text as a stream and writes one script statement per point
/// (trkpt, wpt, rtept) to a page. Markup is recognised tolerantly, so broken,
/// cut-off or odd files still give their points; memory use depends on the
/// longest tag name, coordinate or point name, never on the file's size.
class GpxScanner {
public:
    explicit GpxScanner(ByteReader& gpx);
    ~GpxScanner();
    GpxScanner(const GpxScanner&) = delete;
    GpxScanner& operator=(const GpxScanner&) = delete;

    /// The encoding declared at the start of the file; reads ahead a little.
    std::string DeclaredEncoding();

    /// Reads the rest of the file and writes each point's line to `page` as
    /// soon as the point ends. Returns the number of lines written.
    std::uint64_t ScanPoints(ByteWriter& page);

private:
    static constexpr std::size_t kLinesBlockSize = 1 << 16;
    enum class Mode { Text, Skip, TagName, TagBody };
    enum class Attr { Between, Name, AfterName, AfterEquals, Quoted, Unquoted };
    enum class Target { None, Lat, Lon };

    bool ReadMore();
    bool EnsureAvailable(std::size_t count);
    void ScanText();
    const char* ScanWholeTag(const char* at, const char* end);
    void ScanSkip();
    void ScanTagName();
    void ScanTagBody();
    void StartMarkup();
    void EndOfPointTag(std::string_view name, std::string_view lat, std::string_view lon, bool self_closing);
    void EndOfOtherTag(std::string_view name, bool is_end, bool self_closing);
    void EndOfAttributeName();
    void BeginPoint(std::string_view name, std::string_view lat, std::string_view lon);
    void EndPoint();
    void PassLinesOn();
    void AppendNameText(const char* begin, const char* end);
    void AppendCdataText(const char* begin, const char* end);

    ReaderEndingAt gpx_;
    ByteWriter* page_ = nullptr;
    std::vector<char> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool at_end_ = false;
    std::uint64_t bytes_read_ = 0;
    // Started once a file proves larger than a block: small ones need no thread.
    std::unique_ptr<ReadAhead> read_ahead_;

    Mode mode_ = Mode::Text;
    std::string_view terminator_; // of the markup being skipped
    bool capture_cdata_ = false;

    // The tag being read.
    bool tag_is_end_ = false;
    bool tag_is_point_ = false;
    char last_tag_byte_ = 0;
    char quote_ = 0;
    Attr attr_ = Attr::Between;
    Target target_ = Target::None;
    bool tag_lat_seen_ = false;
    bool tag_lon_seen_ = false;
    std::string tag_name_;
    std::string attr_name_;
    std::string tag_lat_;
    std::string tag_lon_;

    // The point being read.
    bool in_point_ = false;
    HeldText point_tag_;
    bool has_position_ = false; // lat and lon both read as numbers
    HeldText position_;         // the line's part from the end of the name, padded
    int depth_ = 0;
    bool name_found_ = false;
    bool name_open_ = false;
    std::string name_tag_;
    std::string name_;

    PointNumber number_;
    std::uint64_t points_ = 0;
    char* lines_ = nullptr; // room lent by the page for lines not yet passed on
    std::size_t lines_room_ = 0;
    std::size_t lines_size_ = 0;
    LeadBytes lead_bytes_ = LeadBytes::None; // of the declared encoding
};

/// Reads `gpx` to its end and writes one point line per point to `page`.
std::uint64_t ScanGpxPoints(ByteReader& gpx, ByteWriter& page);

} // namespace plotwise
