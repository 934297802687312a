#pragma once

#include "io/files.h"
#include "track/track_point.h"
#include "values/decimal.h"
#include "values/iso_time.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace plotwise {

/// The character set named by the XML declaration at the start of `head`
/// (after an optional UTF-8 byte-order mark), or "utf-8". A name that
/// browsers decode to nothing gives "utf-8" too.
std::string EncodingOfDeclaration(std::string_view head);

/// Where a name (markup) cut at an arbitrary byte may end: before a UTF-8
/// character the cut split, and before a reference it split ("&am",
/// "&#x1F6"), so that a name cut to kLongestName stays whole characters.
std::size_t CutNameEnd(std::string_view name);

/// How many bytes past its end a coordinate handed on may be read: the
/// page formats copy them in pieces this long.
inline constexpr std::size_t kCoordinatePadding = kDecimalPadding;

/// Text kept from one tag until a later one, in storage that only grows, so
/// that keeping it allocates nothing once the storage is large enough. The
/// storage has kCoordinatePadding readable bytes after the text.
class HeldText {
public:
    /// Room for `size` bytes at data(), keeping the text.
    void Reserve(std::size_t size)
    {
        if (size + kCoordinatePadding > bytes_.size())
            bytes_.resize(std::max(size + kCoordinatePadding, 2 * bytes_.size()));
    }
    void Resize(std::size_t size) { size_ = size; }
    /// Replaces the text by `text`, which must have kCoordinatePadding
    /// readable bytes after it: short texts are copied in one piece.
    void AssignPadded(std::string_view text)
    {
        size_ = 0;
        AppendPadded(text.data(), text.data() + text.size());
    }
    /// Appends [begin, end), which must have kCoordinatePadding readable
    /// bytes after it.
    void AppendPadded(const char* begin, const char* end)
    {
        const auto count = static_cast<std::size_t>(end - begin);
        Reserve(size_ + count);
        if (count <= kCoordinatePadding)
            std::memcpy(bytes_.data() + size_, begin, kCoordinatePadding);
        else
            std::memcpy(bytes_.data() + size_, begin, count);
        size_ += count;
    }
    void Append(std::string_view text)
    {
        Reserve(size_ + text.size());
        std::memcpy(bytes_.data() + size_, text.data(), text.size());
        size_ += text.size();
    }
    /// Appends as much of [begin, end) as keeps the text at most `limit`
    /// bytes long; false when some of it was left off. [begin, end) must
    /// have kCoordinatePadding readable bytes after it.
    bool AppendPaddedUpTo(const char* begin, const char* end, std::size_t limit)
    {
        const std::size_t room = limit - std::min(limit, size_);
        const bool whole = static_cast<std::size_t>(end - begin) <= room;
        AppendPadded(begin, whole ? end : begin + room);
        return whole;
    }
    /// True when the text is `name`, which must have kCoordinatePadding
    /// readable bytes after it.
    bool IsPadded(std::string_view name) const
    {
        if (name.size() != size_)
            return false;
        if (size_ > 8)
            return std::memcmp(bytes_.data(), name.data(), size_) == 0;
        // Nearly every tag name is a few bytes long: one word, compared as
        // far as the name goes, costs less than a call.
        std::uint64_t held;
        std::uint64_t given;
        std::memcpy(&held, bytes_.data(), sizeof held);
        std::memcpy(&given, name.data(), sizeof given);
        const std::uint64_t mask = size_ == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * size_)) - 1;
        return ((held ^ given) & mask) == 0;
    }
    char* data() { return bytes_.data(); }
    std::string_view view() const { return {bytes_.data(), size_}; }

private:
    std::vector<char> bytes_;
    std::size_t size_ = 0;
};

// Aligned to a cache line, so that the members every tag reads lie in the
// same lines wherever the scanner is held: its place on the stack alone
// changed a page's time by some 3 %.
/// Reads GPX text as a stream and hands each point (trkpt, wpt, rtept) to a
/// sink as soon as it ends. Markup is recognised tolerantly, so broken,
/// cut-off or odd files still give their points; memory use depends on the
/// longest tag, point name, elevation or time, never on the file's size.
class alignas(64) GpxScanner {
public:
    explicit GpxScanner(ByteReader& gpx);
    GpxScanner(const GpxScanner&) = delete;
    GpxScanner& operator=(const GpxScanner&) = delete;

    /// The encoding declared at the start of the file; reads ahead a little.
    std::string DeclaredEncoding();

    /// Reads the rest of the file and hands each point to `sink`.
    ScanSummary Scan(PointSink& sink);

private:
    bool ReadMore();
    void ScanText();
    const char* ScanMarkup(const char* at, const char* end);
    const char* ScanTag(const char* p, const char* end, bool is_end);
    const char* StartSkipping(const char* after_opener, const char* end, std::string_view terminator, bool cdata);
    void ScanSkipped();
    void EndOfPointTag(std::string_view name, std::string_view lat, std::string_view lon, bool self_closing);
    void EndOfOtherTag(std::string_view name, bool is_end, bool self_closing);
    void BeginPoint(std::string_view name, std::string_view lat, std::string_view lon);
    static bool ReadCoordinate(std::string_view text, HeldText& form, HeldText& references, double& value);
    void EndPoint(bool closed);
    void TrackOrRouteBegins(std::string_view name, bool self_closing);
    void EndRunElement(bool closed);
    void ExtensionTag(std::string_view name, bool self_closing);
    void HandOnWithSensors(TrackPoint& point);
    void AppendText(const char* begin, const char* end);
    void AppendCdata(const char* begin, const char* end);
    void AppendToName(const char* begin, const char* end);
    void AppendToValue(const char* begin, const char* end);

    // The file is read in blocks into `buffer_`; the bytes of a piece of
    // markup cut by a block's end are carried to the front and read again
    // with the next block. A tag longer than the buffer grows it, up to a
    // bound beyond which the tag is skipped.
    ReaderEndingAt gpx_;
    ByteBuffer buffer_;
    std::size_t block_size_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool at_end_ = false;

    // Markup skipped to its terminator: a comment, CDATA, a declaration, or
    // a tag too long to read.
    std::string_view terminator_;
    bool skipping_ = false;
    bool capture_cdata_ = false;

    PointSink* sink_ = nullptr;
    bool wants_values_ = true;
    ScanSummary summary_;

    // The point being read.
    bool in_point_ = false;
    bool in_run_element_ = false; // a trk or rte before its first point, read as a point
    bool has_position_ = false;   // lat and lon both read as numbers
    HeldText point_tag_;
    HeldText lat_;
    HeldText lon_;
    double latitude_ = 0;
    double longitude_ = 0;
    HeldText lat_references_; // a coordinate with its references read
    HeldText lon_references_;
    PointElement element_ = PointElement::TrackPoint;
    int depth_ = 0; // of elements open inside the point
    // The direct children whose text is being collected, and their tags.
    bool collecting_ = false; // the name or a value
    bool name_open_ = false;
    HeldText name_tag_;
    HeldText* value_ = nullptr; // the elevation, the time, a sensor or the type
    HeldText value_tag_;
    bool has_name_ = false;
    bool has_ele_ = false;
    bool has_time_ = false;
    bool name_cut_ = false;  // longer than kLongestName
    bool ele_lost_ = false;  // longer than kLongestValue
    bool time_lost_ = false; // longer than kLongestValue
    HeldText name_;
    HeldText run_name_; // of the track or route begun last
    HeldText ele_;
    HeldText time_;
    HeldText ele_form_; // the elevation's page form
    // Heart rate, cadence, power and temperature, in that order.
    static constexpr std::size_t kSensors = 4;
    bool in_extensions_ = false;    // within the point's <extensions>
    std::uint8_t sensors_seen_ = 0; // a bit for each sensor found
    std::array<HeldText, kSensors> sensor_text_;
    std::array<bool, kSensors> sensor_lost_{}; // longer than kLongestValue
    PointSensors sensors_;                     // handed on with the point
    IsoTimeReader times_;
    TrackPoint point_; // the point handed on

    // Where runs begin: a trk or rte start tag since the point before, or a
    // point of another element than the last point handed on; where
    // segments begin: a trkseg start tag since the point before.
    bool track_started_ = false;
    bool run_break_before_point_ = false;
    bool segment_started_ = false;
    bool segment_break_before_point_ = false;
    // No element before the first point handed on, so that it starts a run.
    PointElement last_element_ = static_cast<PointElement>(0xFF);

    // A track's or route's <type>, read while its element is read as a
    // point; kept apart from what every point uses.
    bool has_type_ = false;
    bool type_lost_ = false; // longer than kLongestValue
    HeldText type_;
    HeldText run_sport_; // of the track or route begun last
};

/// Reads `gpx` to its end and hands each point to `sink`.
ScanSummary ScanGpxPoints(ByteReader& gpx, PointSink& sink);

} // namespace plotwise
