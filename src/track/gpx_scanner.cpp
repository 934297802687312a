#include "track/gpx_scanner.h"

#include "track/xml_tokens.h"
#include "values/charset.h"
#include "values/decimal.h"
#include "values/earth.h"
#include "values/xml_references.h"
#include "values/xml_space.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstring>
#include <optional>
#include <utility>

namespace plotwise {
namespace {

constexpr std::size_t kBlockSize = 1 << 19;
using xml_detail::kLessSearchWidth;
constexpr std::size_t kDeclarationReadAhead = 4096;
// A tag longer than this is skipped rather than held whole.
constexpr std::size_t kLongestTag = std::size_t{1} << 24;
constexpr char kEndOfFileMark = '\x1A';
// Put after the last byte read: it ends every name, so the loops over names
// need no test for the end of the bytes.
constexpr char kStopMark = '>';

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

// The '<' signs of a block are found 64 at a time, as the other XML readers
// find them.
using xml_detail::LessSignFinder;
using xml_detail::StartsWith;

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
        if (IsXmlSpace(c) || c == '/') {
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
        if (IsXmlSpace(*p)) {
            while (p < end && IsXmlSpace(*p))
                ++p;
            if (p == end)
                return nullptr;
        }
        if (*p != '=')
            continue; // looked at again as between attributes
        ++p;
        while (p < end && IsXmlSpace(*p))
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
        while (p < end && !IsXmlSpace(*p) && *p != '>')
            ++p;
    }
}

PointElement ElementOf(std::string_view point_name)
{
    if (HasLocalName(point_name, "trkpt"))
        return PointElement::TrackPoint;
    return HasLocalName(point_name, "wpt") ? PointElement::Waypoint : PointElement::RoutePoint;
}

// What a start tag outside a point's children begins: a track or a route
// (its points start a new run) or a track's segment (its points, after the
// run's first, start a segment).
enum class RunTag : std::uint8_t { None, TrackOrRoute, Segment };

RunTag RunTagOf(std::string_view name)
{
    if (name.back() == 'k')
        return HasLocalName(name, "trk") ? RunTag::TrackOrRoute : RunTag::None;
    if (name.back() == 'g')
        return HasLocalName(name, "trkseg") ? RunTag::Segment : RunTag::None;
    // Most tags inside points end in 'e' too (ele, time, name): the byte
    // before it tells them apart at once.
    return name.back() == 'e' && name.size() >= 3 && name[name.size() - 2] == 't' && HasLocalName(name, "rte")
               ? RunTag::TrackOrRoute
               : RunTag::None;
}

// Which sensor an element under a point's extensions holds, by its name after
// any prefix, as devices and programs write them.
std::optional<std::size_t> SensorOf(std::string_view name)
{
    static constexpr std::pair<std::string_view, std::size_t> kNames[] = {
        {"hr", 0},    {"heartrate", 0}, {"cad", 1},  {"cadence", 1},    {"power", 2}, {"PowerInTrackpoint", 2},
        {"watts", 2}, {"atemp", 3},     {"temp", 3}, {"temperature", 3}};
    const std::size_t colon = name.rfind(':');
    const std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
    for (const auto& [known, sensor] : kNames)
        if (local == known)
            return sensor;
    return std::nullopt;
}

bool IsPrefixOf(const char* begin, const char* end, std::string_view text)
{
    const auto size = static_cast<std::size_t>(end - begin);
    return size < text.size() && std::memcmp(begin, text.data(), size) == 0;
}

// An attribute with its character and entity references read as XML reads
// them, for the rare coordinate that holds one ("&#9;46.5").
std::string_view WithReferencesRead(std::string_view text, HeldText& out)
{
    out.Resize(0);
    out.Append(ReadXmlReferences(text));
    return out.view();
}

} // namespace

std::size_t CutNameEnd(std::string_view name)
{
    std::size_t end = name.size();
    std::size_t lead = end;
    while (lead > 0 && end - lead < 4 && (static_cast<unsigned char>(name[lead - 1]) & 0xC0) == 0x80)
        --lead;
    if (lead > 0) {
        const auto first = static_cast<unsigned char>(name[lead - 1]);
        const std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
        if (first >= 0xC0 && lead - 1 + length > end)
            end = lead - 1;
    }
    // References are short; an '&' further back is a stray one, kept as is.
    constexpr std::size_t kLongestReference = 32;
    const std::size_t amp = name.substr(0, end).rfind('&');
    if (amp != std::string_view::npos && end - amp <= kLongestReference &&
        name.substr(amp, end - amp).find(';') == std::string_view::npos)
        end = amp;
    return end;
}

std::string EncodingOfDeclaration(std::string_view head)
{
    constexpr std::string_view kFallback = "utf-8";
    if (head.substr(0, 3) == "\xEF\xBB\xBF")
        head.remove_prefix(3);
    if (head.size() < 6 || head.substr(0, 5) != "<?xml" || !IsXmlSpace(head[5]))
        return std::string(kFallback);
    const auto close = head.find("?>");
    if (close == std::string_view::npos)
        return std::string(kFallback);
    std::string_view declaration = head.substr(5, close - 5);
    for (auto at = declaration.find("encoding"); at != std::string_view::npos;
         at = declaration.find("encoding", at + 1)) {
        if (!IsXmlSpace(declaration[at - 1]))
            continue;
        std::size_t i = at + 8;
        while (i < declaration.size() && IsXmlSpace(declaration[i]))
            ++i;
        if (i >= declaration.size() || declaration[i] != '=')
            continue;
        ++i;
        while (i < declaration.size() && IsXmlSpace(declaration[i]))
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
        return plain && BrowserCharsetOf(value) != BrowserCharset::Replacement ? std::string(value)
                                                                               : std::string(kFallback);
    }
    return std::string(kFallback);
}

// The old end-of-file mark ends the input; nothing after it is read.
GpxScanner::GpxScanner(ByteReader& gpx)
    : gpx_(gpx, kEndOfFileMark), buffer_(kBlockSize + kLessSearchWidth), block_size_(kBlockSize)
{
}

bool GpxScanner::ReadMore()
{
    if (at_end_)
        return false;
    // What is left unread is the start of markup cut by the block's end (or
    // of a terminator): it goes to the front, to be read whole next time.
    if (pos_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
    }
    if (end_ == block_size_) {
        if (block_size_ >= kLongestTag) {
            skipping_ = true;
            terminator_ = ">";
            capture_cdata_ = false;
            pos_ = 1;
            return true;
        }
        block_size_ *= 2;
        buffer_.resize(block_size_ + kLessSearchWidth);
    }
    const std::size_t got = gpx_.Read(buffer_.data() + end_, block_size_ - end_);
    end_ += got;
    buffer_[end_] = kStopMark;
    at_end_ = got == 0;
    return !at_end_;
}

std::string GpxScanner::DeclaredEncoding()
{
    while (end_ - pos_ < kDeclarationReadAhead &&
           std::string_view(buffer_.data() + pos_, end_ - pos_).find("?>") == std::string_view::npos && ReadMore()) {
    }
    // Only the first bytes count, however many the reads above brought in, so
    // that the answer never depends on how the file arrives in blocks.
    return EncodingOfDeclaration(std::string_view(buffer_.data() + pos_, std::min(end_ - pos_, kDeclarationReadAhead)));
}

ScanSummary GpxScanner::Scan(PointSink& sink)
{
    sink_ = &sink;
    wants_values_ = sink.WantsValues();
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
    // Markup cut off by the end is dropped, CDATA kept; a point still open ends here.
    if (skipping_ && capture_cdata_)
        AppendCdata(buffer_.data() + pos_, buffer_.data() + end_);
    if (in_point_)
        EndPoint(true);
    sink_ = nullptr;
    return summary_;
}

void GpxScanner::ScanText()
{
    const char* const data = buffer_.data();
    const char* const end = data + end_;
    const char* p = data + pos_;
    LessSignFinder finder(p, end);
    for (;;) {
        const char* const less = finder.Next(p);
        if (less == nullptr) {
            AppendText(p, end);
            pos_ = end_;
            return;
        }
        AppendText(p, less);
        p = ScanMarkup(less, end);
        if (p == nullptr) {
            pos_ = static_cast<std::size_t>(less - data); // read again with the next block
            return;
        }
        if (skipping_) {
            pos_ = static_cast<std::size_t>(p - data);
            return;
        }
    }
}

// Reads the markup that starts with the '<' at `at`. Returns the byte after
// it, or null when it runs past `end` and more of the file may follow.
// Inlined into the loop of ScanText, which calls it for every tag.
[[gnu::always_inline]] inline const char* GpxScanner::ScanMarkup(const char* at, const char* end)
{
    const char next = at + 1 < end ? at[1] : '\0';
    if (next == '!') {
        if (!at_end_ && (IsPrefixOf(at, end, "<![CDATA[") || IsPrefixOf(at, end, "<!--")))
            return nullptr;
        if (StartsWith(at, end, "<!--"))
            return StartSkipping(at + 4, end, "-->", false);
        if (StartsWith(at, end, "<![CDATA["))
            return StartSkipping(at + 9, end, "]]>", true);
        return StartSkipping(at + 2, end, ">", false);
    }
    if (next == '?')
        return StartSkipping(at + 2, end, "?>", false);
    const bool is_end = next == '/';
    const char* const name_begin = at + (is_end ? 2 : 1);
    if (name_begin >= end)
        return at_end_ ? (AppendText(at, at + 1), at + 1) : nullptr;
    if (!IsNameStart(*name_begin)) {
        AppendText(at, at + 1); // a '<' that starts no markup is text
        return at + 1;
    }
    return ScanTag(name_begin, end, is_end);
}

// Reads a tag from its element name at `p`. Returns the byte after the tag,
// or null when the tag runs past `end`.
[[gnu::always_inline]] inline const char* GpxScanner::ScanTag(const char* p, const char* end, bool is_end)
{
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
    const bool self_closing = p[-1] == '/';
    if (is_point) {
        EndOfPointTag(name, lat, lon, self_closing);
    } else {
        if (!is_end) {
            if (const RunTag tag = RunTagOf(name); tag == RunTag::TrackOrRoute)
                TrackOrRouteBegins(name, self_closing);
            else if (tag == RunTag::Segment)
                segment_started_ = true;
        }
        if (in_point_)
            EndOfOtherTag(name, is_end, self_closing);
    }
    return p + 1;
}

// Skips markup from just after its opener to `terminator`, keeping the text
// of CDATA. Returns where reading goes on: after the terminator, or, when it
// is not in this block, where skipping goes on in the next.
const char* GpxScanner::StartSkipping(const char* after_opener, const char* end, std::string_view terminator,
                                      bool cdata)
{
    const auto* found = static_cast<const char*>(
        memmem(after_opener, static_cast<std::size_t>(end - after_opener), terminator.data(), terminator.size()));
    if (found != nullptr) {
        if (cdata)
            AppendCdata(after_opener, found);
        return found + terminator.size();
    }
    skipping_ = true;
    terminator_ = terminator;
    capture_cdata_ = cdata;
    // Keep the bytes that may begin a terminator split by the block's end.
    const std::size_t keep = std::min(terminator.size() - 1, static_cast<std::size_t>(end - after_opener));
    if (cdata)
        AppendCdata(after_opener, end - keep);
    return end - keep;
}

void GpxScanner::ScanSkipped()
{
    const char* const data = buffer_.data();
    skipping_ = false;
    pos_ = static_cast<std::size_t>(StartSkipping(data + pos_, data + end_, terminator_, capture_cdata_) - data);
}

// Inlined into the tag loop as well: a call for every point cost more than
// the few lines it runs.
[[gnu::always_inline]] inline void GpxScanner::EndOfPointTag(std::string_view name, std::string_view lat,
                                                             std::string_view lon, bool self_closing)
{
    if (in_point_)
        EndPoint(false);
    BeginPoint(name, lat, lon);
    if (self_closing)
        EndPoint(true);
}

// Inlined as ScanTag is: nearly every tag inside a point comes here.
[[gnu::always_inline]] inline void GpxScanner::EndOfOtherTag(std::string_view name, bool is_end, bool self_closing)
{
    if (is_end) {
        if (point_tag_.IsPadded(name)) {
            EndPoint(true);
            return;
        }
        if (collecting_) {
            if (name_open_ && name_tag_.IsPadded(name))
                name_open_ = false;
            else if (value_ != nullptr && value_tag_.IsPadded(name))
                value_ = nullptr;
            collecting_ = name_open_ || value_ != nullptr;
        }
        if (depth_ > 0)
            --depth_;
        return;
    }
    // Only the point's own children count, not those in its extensions;
    // of each, the first.
    // The name is collected on its own, so that it does not depend on which
    // other children are collected.
    if (depth_ == 0 && name.back() == 'e') {
        if (!has_name_ && HasLocalName(name, "name")) {
            has_name_ = true;
            if (!self_closing) {
                name_open_ = collecting_ = true;
                name_tag_.AssignPadded(name);
            }
        } else if (wants_values_) {
            in_extensions_ = false;
            HeldText* value = nullptr;
            if (!has_ele_ && HasLocalName(name, "ele")) {
                has_ele_ = true;
                value = &ele_;
            } else if (!has_time_ && HasLocalName(name, "time")) {
                has_time_ = true;
                value = &time_;
            } else if (in_run_element_ && !has_type_ && HasLocalName(name, "type")) [[unlikely]] {
                has_type_ = true;
                value = &type_;
            }
            if (value != nullptr && !self_closing) {
                value_ = value;
                collecting_ = true;
                value_tag_.AssignPadded(name);
            }
        }
    } else if (wants_values_) {
        ExtensionTag(name, self_closing);
    }
    if (!self_closing)
        ++depth_;
}

// Sensors are read from anywhere under the point's own <extensions>, where
// devices put them under names of their own.
void GpxScanner::ExtensionTag(std::string_view name, bool self_closing)
{
    if (depth_ == 0) {
        in_extensions_ = HasLocalName(name, "extensions");
        return;
    }
    if (!in_extensions_)
        return;
    const std::optional<std::size_t> sensor = SensorOf(name);
    if (!sensor || (sensors_seen_ & (1U << *sensor)) != 0)
        return;
    sensors_seen_ |= static_cast<std::uint8_t>(1U << *sensor);
    sensor_text_[*sensor].Resize(0);
    sensor_lost_[*sensor] = false;
    if (!self_closing) {
        value_ = &sensor_text_[*sensor];
        collecting_ = true;
        value_tag_.AssignPadded(name);
    }
}

// Kept out of EndPoint: most points have no sensors.
void GpxScanner::HandOnWithSensors(TrackPoint& point)
{
    std::optional<double>* const readings[kSensors] = {&sensors_.heart_rate, &sensors_.cadence, &sensors_.power,
                                                       &sensors_.temperature};
    for (std::size_t sensor = 0; sensor < kSensors; ++sensor) {
        const bool read = (sensors_seen_ & (1U << sensor)) != 0 && !sensor_lost_[sensor];
        *readings[sensor] = read ? DecimalValue(sensor_text_[sensor].view()) : std::nullopt;
    }
    sensors_seen_ = 0;
    point.sensors = &sensors_;
    sink_->Point(point);
    point.sensors = nullptr;
}

// A track or route begins: its points start a new run. Until its first
// point, its element is read as a point without a position is, so that its
// own <name> child is found by the rules of a point's at no cost to the
// points.
void GpxScanner::TrackOrRouteBegins(std::string_view name, bool self_closing)
{
    track_started_ = true;
    if (!wants_values_ || self_closing || (in_point_ && !in_run_element_))
        return;
    point_.run_name.reset();
    point_.run_sport.reset();
    in_point_ = in_run_element_ = true;
    has_position_ = false;
    point_tag_.AssignPadded(name);
    depth_ = -1; // the element's own start tag is counted next, as a child's would be
    name_open_ = collecting_ = false;
    value_ = nullptr;
    has_name_ = has_ele_ = has_time_ = has_type_ = false;
    name_cut_ = ele_lost_ = time_lost_ = type_lost_ = false;
    name_.Resize(0);
    type_.Resize(0);
}

// The first point of a track or route ends its element's reading: the name
// and the type go on that point, the next one handed on. A track or route
// that ends before any point keeps them.
void GpxScanner::EndRunElement(bool closed)
{
    in_run_element_ = false;
    if (closed)
        return;
    if (has_type_ && !type_lost_) {
        std::swap(type_, run_sport_);
        point_.run_sport = run_sport_.view();
    }
    if (!has_name_)
        return;
    if (name_cut_) {
        name_.Resize(CutNameEnd(name_.view()));
        ++summary_.names_cut;
    }
    std::swap(name_, run_name_);
    point_.run_name = run_name_.view();
}

[[gnu::always_inline]] inline bool GpxScanner::ReadCoordinate(std::string_view text, HeldText& form,
                                                              HeldText& references, double& value)
{
    form.Reserve(text.size() + 1);
    const char* end = PutPaddedDecimal(form.data(), text, value);
    // A reference ("&#9;46.5") is rare: looked for only where a number was not.
    if (end == nullptr && text.find('&') != std::string_view::npos) {
        text = WithReferencesRead(text, references);
        form.Reserve(text.size() + 1);
        end = PutPaddedDecimal(form.data(), text, value);
    }
    if (end == nullptr)
        return false;
    form.Resize(static_cast<std::size_t>(end - form.data()));
    return true;
}

// Inlined where a point's tag ends: once a point, the call cost more than
// the stores it makes.
[[gnu::always_inline]] inline void GpxScanner::BeginPoint(std::string_view name, std::string_view lat,
                                                          std::string_view lon)
{
    in_point_ = true;
    point_tag_.AssignPadded(name);
    element_ = ElementOf(name);
    depth_ = 0;
    name_open_ = collecting_ = false;
    value_ = nullptr;
    has_name_ = has_ele_ = has_time_ = false;
    name_cut_ = ele_lost_ = time_lost_ = false;
    name_.Resize(0);
    ele_.Resize(0);
    time_.Resize(0);
    run_break_before_point_ = track_started_;
    track_started_ = false;
    segment_break_before_point_ = segment_started_;
    segment_started_ = false;
    // The coordinates are read now, while the tag is at hand; both lie in
    // the read buffer, which reaches past any text in it.
    has_position_ = ReadCoordinate(lat, lat_, lat_references_, latitude_) &&
                    ReadCoordinate(lon, lon_, lon_references_, longitude_) && IsOnGlobe(latitude_, longitude_);
}

[[gnu::always_inline]] inline void GpxScanner::EndPoint(bool closed)
{
    in_point_ = false;
    name_open_ = collecting_ = false;
    value_ = nullptr;
    if (!has_position_) {
        sensors_seen_ = 0;
        if (in_run_element_) {
            EndRunElement(closed);
            return;
        }
        // A point left out does not count: a run beginning before it
        // begins at the next point handed on.
        ++summary_.left_out;
        track_started_ = track_started_ || run_break_before_point_;
        segment_started_ = segment_started_ || segment_break_before_point_;
        return;
    }
    const bool starts_run = run_break_before_point_ || element_ != last_element_;
    // A segment's first point after the run's own first: where a device
    // lost its fix and found it again.
    const bool starts_segment = segment_break_before_point_ && !starts_run && element_ == PointElement::TrackPoint;
    last_element_ = element_;
    // Kept between points: only what a point sets is written.
    TrackPoint& point = point_;
    point.name.reset();
    point.ele.reset();
    point.time.reset();
    point.seconds.reset();
    point.lat = lat_.view();
    point.lon = lon_.view();
    point.latitude = latitude_;
    point.longitude = longitude_;
    if (has_name_) {
        if (name_cut_) {
            name_.Resize(CutNameEnd(name_.view()));
            ++summary_.names_cut;
        }
        point.name = name_.view();
    }
    if (has_ele_ && !ele_lost_) {
        // Read into storage of its own: the page form may be a byte longer.
        ele_form_.Reserve(ele_.view().size() + 1);
        if (const char* const end = PutPaddedDecimal(ele_form_.data(), ele_.view(), point.elevation)) {
            ele_form_.Resize(static_cast<std::size_t>(end - ele_form_.data()));
            point.ele = ele_form_.view();
        }
    }
    if (has_time_ && !time_lost_) {
        point.time = time_.view();
        point.seconds = times_.Read(time_.view());
    }
    point.element = element_;
    point.starts_run = starts_run;
    point.starts_segment = starts_segment;
    if (sensors_seen_ != 0) [[unlikely]]
        HandOnWithSensors(point);
    else
        sink_->Point(point);
    // Only the first point of a run carries its name and sport.
    if (starts_run) {
        point.run_name.reset();
        point.run_sport.reset();
    }
    ++summary_.points;
    summary_.runs += starts_run ? 1 : 0;
    summary_.segments += starts_segment ? 1 : 0;
}

void GpxScanner::AppendText(const char* begin, const char* end)
{
    if (!collecting_)
        return;
    if (name_open_)
        AppendToName(begin, end);
    if (value_ != nullptr)
        AppendToValue(begin, end);
}

void GpxScanner::AppendCdata(const char* begin, const char* end)
{
    if (value_ != nullptr)
        AppendToValue(begin, end);
    if (!name_open_)
        return;
    // Names are markup text, so a CDATA "&" must become "&amp;".
    static constexpr char kAmp[kCoordinatePadding + 1] = "&amp;";
    for (const char* amp;
         (amp = static_cast<const char*>(std::memchr(begin, '&', static_cast<std::size_t>(end - begin)))) != nullptr;
         begin = amp + 1) {
        AppendToName(begin, amp);
        AppendToName(kAmp, kAmp + 5);
    }
    AppendToName(begin, end);
}

void GpxScanner::AppendToName(const char* begin, const char* end)
{
    if (!name_cut_ && !name_.AppendPaddedUpTo(begin, end, kLongestName))
        name_cut_ = true;
}

void GpxScanner::AppendToValue(const char* begin, const char* end)
{
    if (value_->AppendPaddedUpTo(begin, end, kLongestValue))
        return;
    // Too long to be a value: it reads as none, and the rest is not kept.
    if (value_ == &ele_)
        ele_lost_ = true;
    else if (value_ == &time_)
        time_lost_ = true;
    else if (value_ == &type_)
        type_lost_ = true;
    else
        sensor_lost_[static_cast<std::size_t>(value_ - sensor_text_.data())] = true;
    value_ = nullptr;
    collecting_ = name_open_;
}

ScanSummary ScanGpxPoints(ByteReader& gpx, PointSink& sink)
{
    GpxScanner scanner(gpx);
    return scanner.Scan(sink);
}

} // namespace plotwise
