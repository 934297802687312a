/*
 * Reads GeoJSON in one forward pass and hands its positions to a point sink as waypoints or as
 * runs and segments of track points, without holding the whole text. Bytes pass through a filter
 * that limits strings, numbers and nesting, then through an iterator into nlohmann's SAX parser,
 * whose callbacks drive a handler with a stack of the open containers. Points that arrive before
 * their feature's properties are buffered, because the name and times may still follow. Times are
 * matched to positions by order, so a rejected position still uses up its time. The handler is
 * finished after the parse, to flush what is buffered and word the warnings.
 */
#include "track/geojson_reader.h"

#include "values/earth.h"
#include "values/iso_time.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

namespace plotwise {
namespace {

// Strings longer than this (as written) are cut: a name decoded from them
// still reaches kLongestName, where it is cut again and counted.
constexpr std::size_t kLongestJsonString = 6 * kLongestName;
// The limit is inclusive: 64 characters pass, and the 65th ends the input.
constexpr std::size_t kLongestJsonNumber = 64;
constexpr int kDeepestJson = 512;
constexpr std::size_t kJsonBlock = 1 << 16;

// The bytes of a JSON text as the parser is to read them, in memory that
// does not grow with them: each string longer than kLongestJsonString is cut
// at a character (its rest skipped), and a number longer than
// kLongestJsonNumber or nesting deeper than kDeepestJson ends the bytes
// there, for the parser's token and its nesting grow with them.
class JsonInput {
public:
    enum class Stop : std::uint8_t { None, TooDeep, NumberTooLong };

    // Both buffers have the same size because filtering puts out at most one byte for a byte read,
    // so a full raw block cannot overrun the output.
    explicit JsonInput(ByteReader& source) : source_(source), raw_(kJsonBlock), out_(kJsonBlock) {}

    // Refills the block once all of it has been handed on, so it has to be asked before Front,
    // which does no check of its own.
    bool AtEnd() { return pos_ == end_ && !Fill(); }
    char Front() const { return out_[pos_]; }
    void Pop()
    {
        ++pos_;
        ++handed_;
    }
    // Counts filtered bytes, the ones the parser sees, so it can be compared with the parser's
    // error position; raw_bytes counts what was read from the source.
    std::uint64_t handed() const { return handed_; }
    std::uint64_t raw_bytes() const { return raw_bytes_; }
    Stop stop() const { return stop_; }
    std::uint64_t stop_offset() const { return stop_offset_; }

private:
    // Goes on reading while a block yields nothing, as happens when it lies wholly inside the
    // skipped rest of a long string. Returns false only when no filtered byte is left.
    bool Fill()
    {
        while (!ended_) {
            const std::size_t got = source_.Read(raw_.data(), raw_.size());
            if (got == 0) {
                ended_ = true;
                break;
            }
            // Overwriting the output is allowed here because AtEnd calls this only when everything
            // in it has been handed on.
            pos_ = end_ = 0;
            for (std::size_t i = 0; i < got && !ended_; ++i)
                Filter(raw_[i], raw_bytes_ + i);
            raw_bytes_ += got;
            // A stop inside this block still hands on the bytes filtered before it; the next call
            // then finds ended_ set and reports the end.
            if (end_ > 0)
                return true;
        }
        return false;
    }

    void Emit(char c) { out_[end_++] = c; }

    // Ends the input for good; the first reason and its byte offset in the source, counted from 0,
    // are what the warning names.
    void StopAt(Stop why, std::uint64_t offset)
    {
        stop_ = why;
        stop_offset_ = offset;
        ended_ = true;
    }

    // A state machine run once for a raw byte. Its state lives in members because a string, an
    // escape or a number may continue from one block into the next.
    void Filter(char c, std::uint64_t offset)
    {
        // The closing quote was already put out at the cut, so the real one is swallowed here.
        // Escapes are still followed, or an escaped quote would be taken for the string's end.
        if (skipping_string_) {
            if (escape_)
                escape_ = false;
            else if (c == '\\')
                escape_ = true;
            else if (c == '"')
                skipping_string_ = in_string_ = false;
            return;
        }
        if (in_string_) {
            if (hex_left_ > 0) {
                // A character that is no hex digit counts as 0 here; it is still passed on, so
                // judging it is left to the parser.
                const int digit = c >= '0' && c <= '9'   ? c - '0'
                                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                         : 0;
                code_ = code_ * 16 + static_cast<unsigned>(digit);
                if (--hex_left_ == 0)
                    high_surrogate_before_ = code_ >= 0xD800 && code_ <= 0xDBFF;
            } else if (escape_) {
                escape_ = false;
                if (c == 'u') {
                    hex_left_ = 4;
                    code_ = 0;
                } else {
                    high_surrogate_before_ = false;
                }
            } else if (string_bytes_ >= kLongestJsonString && (static_cast<unsigned char>(c) & 0xC0) != 0x80 &&
                       !high_surrogate_before_) {
                // Cut before a character, never inside one or between a
                // surrogate pair's halves; the rest is skipped.
                Emit('"');
                // The character at the cut is not put out, so its effect on the state is applied
                // here: a quote ends the string at once, and a backslash makes the next character
                // an escaped one.
                skipping_string_ = true;
                if (c == '"')
                    skipping_string_ = in_string_ = false;
                else if (c == '\\')
                    escape_ = true;
                return;
            } else if (c == '\\') {
                escape_ = true;
            } else if (c == '"') {
                in_string_ = false;
            } else {
                high_surrogate_before_ = false;
            }
            ++string_bytes_;
            Emit(c);
            return;
        }
        switch (c) {
        case '"':
            in_string_ = true;
            string_bytes_ = 0;
            high_surrogate_before_ = false;
            number_length_ = 0;
            break;
        case '[':
        case '{':
            // The bracket that would open level 513 is not put out, so the parser never nests
            // deeper than the limit.
            if (++depth_ > kDeepestJson) {
                StopAt(Stop::TooDeep, offset);
                return;
            }
            number_length_ = 0;
            break;
        case ']':
        case '}':
            // Stays at 0 for a closing bracket without an opening one; the parser gets that
            // bracket and reports it.
            depth_ -= depth_ > 0 ? 1 : 0;
            number_length_ = 0;
            break;
        default:
            // The test is on characters, not on number syntax. The e of true or false also counts
            // as one, which does no harm, since the next comma, bracket or space sets the count
            // back to 0.
            if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E') {
                if (++number_length_ > kLongestJsonNumber) {
                    StopAt(Stop::NumberTooLong, offset);
                    return;
                }
            } else {
                number_length_ = 0;
            }
        }
        Emit(c);
    }

    ByteReader& source_;
    std::vector<char> raw_;
    std::vector<char> out_;
    // The bytes of out_ from pos_ up to end_ are filtered but not yet handed on.
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::uint64_t handed_ = 0;
    std::uint64_t raw_bytes_ = 0;
    bool ended_ = false;
    Stop stop_ = Stop::None;
    std::uint64_t stop_offset_ = 0;
    bool in_string_ = false;
    bool skipping_string_ = false;
    bool escape_ = false;
    int hex_left_ = 0;
    unsigned code_ = 0;
    // True while the last character written was the first half of a surrogate pair, when a cut
    // would leave half a character.
    bool high_surrogate_before_ = false;
    std::size_t string_bytes_ = 0;
    std::size_t number_length_ = 0;
    int depth_ = 0;
};

// The parser reads the filtered bytes through an input iterator.
class JsonInputIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    // Without an input it stands for the end of the bytes.
    JsonInputIterator() = default;
    explicit JsonInputIterator(JsonInput& input) : input_(&input) {}
    char operator*() const { return input_->Front(); }
    JsonInputIterator& operator++()
    {
        input_->Pop();
        return *this;
    }
    JsonInputIterator operator++(int)
    {
        JsonInputIterator before = *this;
        input_->Pop();
        return before;
    }
    // Compares only whether both sides are at their end, which is enough for a loop that tests
    // against the end iterator. The test may read the next block from the source.
    bool operator==(const JsonInputIterator& other) const { return AtEnd() == other.AtEnd(); }

private:
    bool AtEnd() const { return input_ == nullptr || input_->AtEnd(); }
    JsonInput* input_ = nullptr;
};

// Unknown means that no type has been read yet, while Other is a type that was read but is not in
// the table below; Holding relies on the difference.
enum class Geometry : std::uint8_t {
    Unknown,
    Point,
    MultiPoint,
    LineString,
    MultiLineString,
    Polygon,
    MultiPolygon,
    Collection,
    Feature,
    Other
};

// The match is exact, including case. FeatureCollection is not listed and gives Other, as its
// features are found through the "features" member.
Geometry GeometryOf(std::string_view type)
{
    static constexpr std::pair<std::string_view, Geometry> kTypes[] = {
        {"Point", Geometry::Point},
        {"MultiPoint", Geometry::MultiPoint},
        {"LineString", Geometry::LineString},
        {"MultiLineString", Geometry::MultiLineString},
        {"Polygon", Geometry::Polygon},
        {"MultiPolygon", Geometry::MultiPolygon},
        {"GeometryCollection", Geometry::Collection},
        {"Feature", Geometry::Feature},
    };
    for (const auto& [name, geometry] : kTypes)
        if (type == name)
            return geometry;
    return Geometry::Other;
}

// What a container of the text is to the reader.
enum class Frame : std::uint8_t {
    Skipped,              // of no interest, with all it holds
    GeoObject,            // the text's root, a feature or a geometry
    Features,             // a "features" array: its objects are features
    Geometries,           // a "geometries" array: its objects are geometries
    Coordinates,          // "coordinates" and the arrays in it
    Properties,           // a feature's properties
    CoordinateProperties, // a feature's "coordinateProperties"
    Times,                // "coordTimes" or "times", and the arrays in it
};

// The member whose value comes next.
enum class Member : std::uint8_t {
    Other,
    Type,
    Coordinates,
    Geometry,
    Geometries,
    Features,
    Properties,
    Name,
    Times,
    Time,
    CoordinateProperties
};

// One open object or array. The defaults make it skipped, and as a skipped level matches no branch
// that opens a wanted one, all it holds is skipped too.
struct Level {
    Frame frame = Frame::Skipped;
    Member member = Member::Other;
    Geometry type = Geometry::Unknown;
    bool feature = false; // a GeoObject that is the root or in "features"
};

// How a geometry's positions become points.
enum class Shape : std::uint8_t { Waypoints, Line, Lines, Area };

// Takes the parser's events. There is one entry in levels_ for each open container, and the entry
// on top decides what a value means. The callbacks return true to go on; parse_error alone returns
// false.
class GeoJsonHandler {
public:
    using number_integer_t = nlohmann::json::number_integer_t;
    using number_unsigned_t = nlohmann::json::number_unsigned_t;
    using number_float_t = nlohmann::json::number_float_t;
    using string_t = nlohmann::json::string_t;
    using binary_t = nlohmann::json::binary_t;

    explicit GeoJsonHandler(PointSink& sink) : points_(sink) {}

    bool null() { return Scalar(); }
    bool boolean(bool) { return Scalar(); }
    bool binary(binary_t&) { return Scalar(); }
    // The integer is also turned back into text, because coordinates are read from their decimal
    // text and not from the double.
    bool number_integer(number_integer_t value) { return Number(static_cast<double>(value), std::to_string(value)); }
    bool number_unsigned(number_unsigned_t value) { return Number(static_cast<double>(value), std::to_string(value)); }
    bool number_float(number_float_t value, const string_t& text) { return Number(value, text); }

    bool string(string_t& text)
    {
        if (levels_.empty())
            return true;
        Level& top = levels_.back();
        if (top.frame == Frame::Times) {
            // When the sink wants no values, times are neither stored here nor taken out in
            // HandOn, so both sides have to make the same test.
            if (points_.WantsValues())
                times_.Push(text);
            return true;
        }
        const Member member = Take(top);
        if (top.frame == Frame::GeoObject && member == Member::Type) {
            top.type = GeometryOf(text);
        } else if (top.frame == Frame::Properties && member == Member::Name) {
            name_.Clear();
            name_.AppendText(text);
            // Copied into a string of its own, because name_ is reused for the next name.
            feature_name_ = std::string(name_.Finish(points_.scan()));
        } else if (top.frame == Frame::Properties && member == Member::Time) {
            // A longer text is ignored, leaving the time as it was, rather than cut, since part of
            // a time could read as another time.
            if (text.size() <= kLongestValue)
                point_time_ = text;
        }
        return true;
    }

    // Notes what the coming value is, judged by the object it stands in: "name" counts in a
    // feature's properties but not in a geometry. An unlisted key resets the member to Other, so
    // its value is passed over.
    bool key(string_t& name)
    {
        Level& top = levels_.back();
        top.member = Member::Other;
        if (top.frame == Frame::GeoObject) {
            if (name == "type")
                top.member = Member::Type;
            else if (name == "coordinates")
                top.member = Member::Coordinates;
            else if (name == "geometry")
                top.member = Member::Geometry;
            else if (name == "geometries")
                top.member = Member::Geometries;
            else if (name == "features")
                top.member = Member::Features;
            else if (name == "properties" && top.feature)
                top.member = Member::Properties;
        } else if (top.frame == Frame::Properties) {
            if (name == "name")
                top.member = Member::Name;
            else if (name == "coordTimes")
                top.member = Member::Times;
            else if (name == "time")
                top.member = Member::Time;
            else if (name == "coordinateProperties")
                top.member = Member::CoordinateProperties;
        } else if (top.frame == Frame::CoordinateProperties) {
            if (name == "times")
                top.member = Member::Times;
        }
        return true;
    }

    // Decides from the parent's frame and pending member what the new object is. The parent is
    // looked at before the push, which may move the levels in memory.
    bool start_object(std::size_t)
    {
        Level level;
        if (levels_.empty()) {
            level.frame = Frame::GeoObject;
            level.feature = true;
        } else {
            Level& top = levels_.back();
            const Member member = Take(top);
            if (top.frame == Frame::Features) {
                level.frame = Frame::GeoObject;
                level.feature = true;
            } else if (top.frame == Frame::Geometries ||
                       (top.frame == Frame::GeoObject && member == Member::Geometry)) {
                level.frame = Frame::GeoObject;
            } else if (top.frame == Frame::GeoObject && member == Member::Properties) {
                level.frame = Frame::Properties;
            } else if (top.frame == Frame::Properties && member == Member::CoordinateProperties) {
                level.frame = Frame::CoordinateProperties;
            } else if (top.frame == Frame::Times && points_.WantsValues()) {
                times_.Push({}); // keeps the times after it beside their points
            }
        }
        // Has to come before the push: BeginFeature records the present size of the stack as the
        // index this object is about to get.
        if (level.feature)
            BeginFeature();
        levels_.push_back(level);
        return true;
    }

    bool end_object()
    {
        // The level is removed before EndFeature runs, so Holding sees the feature as closed and a
        // line still pending can begin.
        const Level level = levels_.back();
        levels_.pop_back();
        if (level.frame == Frame::Properties)
            PropertiesRead();
        else if (level.feature)
            EndFeature();
        return true;
    }

    // Arrays inside coordinates or times inherit the frame, so nesting of any depth stays
    // recognised, such as the list of time lists that goes with a MultiLineString.
    bool start_array(std::size_t)
    {
        Level level;
        if (!levels_.empty()) {
            Level& top = levels_.back();
            const Member member = Take(top);
            if (top.frame == Frame::Coordinates) {
                level.frame = Frame::Coordinates;
                CoordinatesArray();
            } else if (top.frame == Frame::Times) {
                level.frame = Frame::Times;
            } else if (top.frame == Frame::GeoObject && member == Member::Coordinates) {
                level.frame = Frame::Coordinates;
                BeginCoordinates(top.type);
            } else if (top.frame == Frame::GeoObject && member == Member::Features) {
                level.frame = Frame::Features;
            } else if (top.frame == Frame::GeoObject && member == Member::Geometries) {
                level.frame = Frame::Geometries;
            } else if ((top.frame == Frame::Properties || top.frame == Frame::CoordinateProperties) &&
                       member == Member::Times) {
                level.frame = Frame::Times;
            }
        }
        levels_.push_back(level);
        return true;
    }

    bool end_array()
    {
        const Level level = levels_.back();
        levels_.pop_back();
        if (level.frame == Frame::Coordinates)
            EndCoordinatesArray();
        return true;
    }

    // Keeps the position for Finish and ends the parse; points already handed on stay with the
    // sink.
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&)
    {
        error_position_ = position;
        return false;
    }

    TrackReading Finish(const JsonInput& input)
    {
        // When the text breaks off inside a feature, its end event never comes; this hands on the
        // points still held for it.
        EndFeature();
        // Tested before the parser's own error, because ending the bytes early usually makes the
        // parser fail too, and the limit is the real cause.
        if (input.stop() != JsonInput::Stop::None) {
            points_.Warn("damaged at byte " + std::to_string(input.stop_offset()) + ": " +
                         (input.stop() == JsonInput::Stop::TooDeep
                              ? "nested deeper than " + std::to_string(kDeepestJson) + " levels"
                              : "a number longer than " + std::to_string(kLongestJsonNumber) + " characters") +
                         "; the points before it are read");
        } else if (error_position_) {
            // The parser counts from 1; at the end of the bytes the file was cut off.
            if (*error_position_ > input.handed())
                points_.Warn(CutOffWarning(input.raw_bytes()));
            else
                points_.Warn("damaged at byte " + std::to_string(*error_position_ - 1) +
                             ": not JSON there; the points before it are read");
        }
        if (areas_ > 0)
            points_.Warn(std::to_string(areas_) + (areas_ == 1 ? " polygon" : " polygons") +
                         " passed over: areas are not tracks");
        // Shifting right by 20 turns bytes into MiB: 1048576 bytes give 1.
        if (const std::uint64_t dropped = times_.dropped_total(); dropped > 0)
            points_.Warn(std::to_string(dropped) + (dropped == 1 ? " point" : " points") + " without " +
                         (dropped == 1 ? "its time" : "their times") +
                         ": a feature lists more times before its coordinates than are kept (" +
                         std::to_string(HeldTimes::kHeldTimesBytes >> 20) + " MiB)");
        if (late_properties_ > 0)
            points_.Warn(std::to_string(late_properties_) + (late_properties_ == 1 ? " feature" : " features") +
                         " with properties after more points than are kept (" +
                         std::to_string(kHeldFeaturePointsBytes >> 20) +
                         " MiB): their names and times are not attached");
        return points_.Finish();
    }

private:
    // The member whose value this is, read once.
    static Member Take(Level& level)
    {
        const Member member = level.member;
        level.member = Member::Other;
        return member;
    }

    // A null or boolean among the times takes a slot as an empty time, which keeps the later times
    // beside their points.
    bool Scalar()
    {
        if (!levels_.empty()) {
            Level& top = levels_.back();
            if (top.frame == Frame::Times) {
                if (points_.WantsValues())
                    times_.Push({});
            } else {
                Take(top);
            }
        }
        return true;
    }

    bool Number(double value, std::string_view text)
    {
        if (levels_.empty())
            return true;
        Level& top = levels_.back();
        if (top.frame == Frame::Times) {
            if (points_.WantsValues())
                times_.Push({});
            return true;
        }
        if (top.frame != Frame::Coordinates) {
            Take(top);
            return true;
        }
        // Zero means that the type was not known when the coordinates opened, so the first number
        // settles the shape.
        if (position_depth_ == 0)
            ShapeFromDepth();
        // Passes over numbers at another depth than the positions', everything in areas, and a
        // fourth or later value of a position.
        if (depth_ != position_depth_ || shape_ == Shape::Area || component_ >= 3)
            return true;
        // GeoJSON writes longitude before latitude, then an optional elevation.
        PageDecimal& target = component_ == 0 ? lon_ : component_ == 1 ? lat_ : ele_;
        scratch_.Resize(0);
        scratch_.Append(text);
        // A number with an exponent is written as the decimal it reads as.
        valid_[component_] = target.Read(scratch_.view());
        // The text as written is tried first; if it is not accepted, the finite value is written
        // out as a decimal and read again. For 1.5e1 that value is 15.
        if (!valid_[component_] && std::isfinite(value)) {
            scratch_.Resize(0);
            scratch_.Append(ShortestDecimal(value));
            valid_[component_] = target.Read(scratch_.view());
        }
        // Advances for a rejected number too, so that the next one does not slip into its place.
        ++component_;
        return true;
    }

    // Clears what belongs to one feature, so no name, time or held point carries over to the next.
    void BeginFeature()
    {
        feature_name_.reset();
        point_time_.reset();
        times_.Clear();
        held_.clear();
        held_points_ = 0;
        line_pending_ = false;
        lines_ = 0;
        properties_read_ = false;
        overflowed_ = false;
        feature_level_ = levels_.size();
    }

    void EndFeature()
    {
        Flush();
        properties_read_ = false;
    }

    void PropertiesRead()
    {
        // Set before Flush, since it makes Holding false and lets Flush begin a line that is still
        // waiting for its first point.
        properties_read_ = true;
        if (overflowed_)
            ++late_properties_;
        Flush();
    }

    // The feature's points wait for its properties unless they have been
    // read, or the feature is a bare geometry.
    bool Holding() const
    {
        // Index feature_level_ is past the stack's end once the feature has closed, so there is
        // nothing left to wait for.
        if (properties_read_ || overflowed_ || feature_level_ >= levels_.size())
            return false;
        // An Unknown type may still turn out to be a Feature with properties to come, so its
        // points are held as well.
        const Geometry type = levels_[feature_level_].type;
        return type == Geometry::Feature || type == Geometry::Unknown;
    }

    // Sets at which array depth a position lies, counting the coordinates' own array as 1. A
    // Point's [8, 47] is a position at depth 1, and a LineString's [[8, 47], [9, 48]] has its
    // positions at depth 2.
    void BeginCoordinates(Geometry type)
    {
        depth_ = 1;
        component_ = 0;
        valid_[0] = valid_[1] = valid_[2] = false;
        switch (type) {
        case Geometry::Point:
            position_depth_ = 1;
            shape_ = Shape::Waypoints;
            break;
        case Geometry::MultiPoint:
            position_depth_ = 2;
            shape_ = Shape::Waypoints;
            break;
        case Geometry::LineString:
            position_depth_ = 2;
            shape_ = Shape::Line;
            BeginLine();
            break;
        case Geometry::MultiLineString:
            position_depth_ = 3;
            shape_ = Shape::Lines;
            break;
        case Geometry::Polygon:
        case Geometry::MultiPolygon:
            position_depth_ = type == Geometry::Polygon ? 3 : 4;
            shape_ = Shape::Area;
            ++areas_;
            break;
        default:
            position_depth_ = 0; // told by the depth of the first number
            break;
        }
    }

    // Where a geometry's type does not come before its coordinates.
    void ShapeFromDepth()
    {
        // Depth alone cannot tell all types apart, so 2 is taken as one line and 3 as several
        // lines. The arrays around this number are already open, so the first line is begun here.
        position_depth_ = depth_;
        shape_ = depth_ == 1 ? Shape::Waypoints : depth_ == 2 ? Shape::Line : depth_ == 3 ? Shape::Lines : Shape::Area;
        if (shape_ == Shape::Area)
            ++areas_;
        else if (shape_ != Shape::Waypoints)
            BeginLine();
    }

    void CoordinatesArray()
    {
        ++depth_;
        // The test of position_depth_ matters: with an unknown type, shape_ still holds the
        // previous geometry's value while position_depth_ is 0.
        if (shape_ == Shape::Lines && depth_ == 2 && position_depth_ == 3)
            BeginLine();
        if (depth_ == position_depth_) {
            component_ = 0;
            valid_[0] = valid_[1] = valid_[2] = false;
        }
    }

    void EndCoordinatesArray()
    {
        // An empty position array gives no point and is not counted as left out. Position has to
        // run before the depth is lowered, while the array's values are still the current ones.
        if (depth_ == position_depth_ && shape_ != Shape::Area && component_ > 0)
            Position();
        --depth_;
    }

    // While points are held, the line's beginning is held too, as a mark on the next point kept,
    // so that runs and points reach the sink in file order.
    void BeginLine()
    {
        if (Holding())
            line_pending_ = true;
        else
            LineBegins();
    }

    void LineBegins()
    {
        // The first line of a feature opens a run and later ones open segments in it: a
        // MultiLineString of three lines gives one BeginRun and two BeginSegment calls. Lines of a
        // geometry collection share the feature's count.
        if (lines_++ == 0)
            points_.BeginRun(feature_name_);
        else
            points_.BeginSegment();
    }

    // Judges a finished position: it needs a longitude and a latitude that were read and lie on
    // the globe. A bad elevation does not reject it, but is dropped.
    void Position()
    {
        const PointElement element = shape_ == Shape::Waypoints ? PointElement::Waypoint : PointElement::TrackPoint;
        if (component_ < 2 || !valid_[0] || !valid_[1] || !IsOnGlobe(lat_.value(), lon_.value())) {
            if (Holding()) {
                // A rejected position is held as well, so that Flush can take out its time at the
                // right place in the order.
                Hold(element, false);
            } else {
                points_.LeftOut();
                if (points_.WantsValues())
                    times_.Pop(); // its time is passed over with it
            }
            return;
        }
        if (Holding()) {
            Hold(element, true);
            return;
        }
        HandOn(element, lat_.form(), lat_.value(), lon_.form(), lon_.value(),
               component_ >= 3 && valid_[2] ? std::optional<std::string_view>(ele_.form()) : std::nullopt,
               ele_.value());
    }

    void HandOn(PointElement element, std::string_view lat, double latitude, std::string_view lon, double longitude,
                std::optional<std::string_view> ele, double elevation)
    {
        // The same point object is reused, so the optional fields are cleared first. The elevation
        // number is not, and counts only where ele is set.
        TrackPoint& point = point_;
        point.lat = lat;
        point.lon = lon;
        point.latitude = latitude;
        point.longitude = longitude;
        point.element = element;
        point.name.reset();
        point.ele.reset();
        point.time.reset();
        point.seconds.reset();
        if (element == PointElement::Waypoint && feature_name_)
            point.name = *feature_name_;
        if (points_.WantsValues()) {
            if (ele) {
                point.ele = *ele;
                point.elevation = elevation;
            }
            std::optional<std::string_view> time = times_.Pop();
            // The feature's single time is used when the list has run out or was absent. An empty
            // slot in the list counts as present, so it leaves the point without a time.
            if (!time && element == PointElement::Waypoint && point_time_)
                time = *point_time_;
            if (time && !time->empty()) {
                point.time = *time;
                point.seconds = times_reader_.Read(*time);
            }
        }
        points_.HandOn(point);
    }

    // A point kept until the feature's properties are read: its flags, then
    // its coordinates' and elevation's page forms, each after its length,
    // then their values.
    void Hold(PointElement element, bool valid)
    {
        const bool has_ele = component_ >= 3 && valid_[2];
        const std::string_view lat = valid ? lat_.form() : std::string_view();
        const std::string_view lon = valid ? lon_.form() : std::string_view();
        const std::string_view ele = has_ele ? ele_.form() : std::string_view();
        // One byte of flags, three lengths of two bytes, the texts and three doubles: with
        // coordinates of 4 characters each and no elevation, 1 + 6 + 8 + 24 = 39 bytes.
        const std::size_t size = 1 + 3 * 2 + lat.size() + lon.size() + ele.size() + 3 * sizeof(double);
        if (held_.size() + size > kHeldFeaturePointsBytes) {
            // The points held go on first, to keep the file's order. Holding is still true during
            // this Flush, so a pending line is left for the lines below; with overflowed_ set, the
            // feature's later points go straight on.
            Flush();
            overflowed_ = true;
            if (line_pending_) {
                line_pending_ = false;
                LineBegins();
            }
            if (valid)
                HandOn(element, lat_.form(), lat_.value(), lon_.form(), lon_.value(),
                       has_ele ? std::optional<std::string_view>(ele_.form()) : std::nullopt, ele_.value());
            else
                points_.LeftOut();
            return;
        }
        // Set aside whole, so that growing it never holds two copies.
        if (held_.capacity() < kHeldFeaturePointsBytes)
            held_.reserve(kHeldFeaturePointsBytes);
        // The lowest two bits hold the element, which must therefore be below 4; then 4 marks a
        // valid position, 8 the first point of a line and 16 an elevation. Flush reads the same
        // bits.
        held_ += static_cast<char>(static_cast<unsigned>(element) | (valid ? 4U : 0U) | (line_pending_ ? 8U : 0U) |
                                   (has_ele ? 16U : 0U));
        line_pending_ = false;
        for (const std::string_view text : {lat, lon, ele}) {
            // The length goes in two bytes, low byte first, so a text may have at most 65535
            // bytes: 300 is stored as 44 and 1, as 1 * 256 + 44.
            held_ += static_cast<char>(text.size() & 0xFF);
            held_ += static_cast<char>(text.size() >> 8);
            held_ += text;
        }
        for (const double value : {lat_.value(), lon_.value(), ele_.value()}) {
            char bytes[sizeof value];
            std::memcpy(bytes, &value, sizeof value);
            held_.append(bytes, sizeof value);
        }
        ++held_points_;
    }

    // Hands on the points kept, with the feature's name and times when its
    // properties have been read by now.
    void Flush()
    {
        std::size_t at = 0;
        const auto text = [&]() {
            // The casts to unsigned char keep a byte of 128 or more from becoming negative where
            // char is signed, which would spoil the length.
            const std::size_t size = static_cast<unsigned char>(held_[at]) |
                                     static_cast<std::size_t>(static_cast<unsigned char>(held_[at + 1])) << 8;
            const std::string_view result(held_.data() + at + 2, size);
            at += 2 + size;
            return result;
        };
        const auto number = [&]() {
            double value;
            // Copied byte by byte, as a double in the buffer can start at an address that is not
            // aligned for it.
            std::memcpy(&value, held_.data() + at, sizeof value);
            at += sizeof value;
            return value;
        };
        while (at < held_.size()) {
            const auto flags = static_cast<unsigned char>(held_[at++]);
            const std::string_view lat = text();
            const std::string_view lon = text();
            const std::string_view ele = text();
            const double latitude = number();
            const double longitude = number();
            const double elevation = number();
            // Done before the validity test, so a line begins even when its first position is left
            // out.
            if ((flags & 8U) != 0)
                LineBegins();
            if ((flags & 4U) == 0) {
                points_.LeftOut();
                if (points_.WantsValues())
                    times_.Pop();
                continue;
            }
            // Copied out: a sink may read past a page form's end.
            for (auto [held, kept] : {std::pair{&lat_text_, lat}, {&lon_text_, lon}, {&ele_text_, ele}}) {
                held->Resize(0);
                held->Append(kept);
            }
            HandOn(static_cast<PointElement>(flags & 3U), lat_text_.view(), latitude, lon_text_.view(), longitude,
                   (flags & 16U) != 0 ? std::optional<std::string_view>(ele_text_.view()) : std::nullopt, elevation);
        }
        held_.clear();
        held_points_ = 0;
        // A line that got no point has no record to carry its mark. It begins here, unless the
        // feature is still holding and a later point can take the mark.
        if (line_pending_ && !Holding()) {
            line_pending_ = false;
            LineBegins();
        }
    }

    TrackPoints points_;
    // The open containers, from the root to the innermost.
    std::vector<Level> levels_;
    std::optional<std::size_t> error_position_;

    // The feature being read.
    std::size_t feature_level_ = 0;
    std::optional<std::string> feature_name_;
    std::optional<std::string> point_time_;
    NameText name_;
    HeldTimes times_;
    bool properties_read_ = false;
    // The feature had more points than the buffer takes, so some went on before its properties
    // were read; PropertiesRead counts such a feature for the warning.
    bool overflowed_ = false;
    std::string held_;
    std::uint64_t held_points_ = 0;
    bool line_pending_ = false;
    // Lines begun so far in this feature.
    int lines_ = 0;

    // The coordinates being read.
    int depth_ = 0;          // arrays open, the coordinates' own counted
    int position_depth_ = 0; // the depth of its positions' arrays; 0 until known
    Shape shape_ = Shape::Waypoints;
    // How many values of the current position have been taken, up to 3; also the index into
    // valid_, in the order longitude, latitude, elevation.
    int component_ = 0;
    bool valid_[3] = {};
    PageDecimal lon_;
    PageDecimal lat_;
    PageDecimal ele_;
    HeldText scratch_;
    HeldText lat_text_;
    HeldText lon_text_;
    HeldText ele_text_;

    std::uint64_t areas_ = 0;
    std::uint64_t late_properties_ = 0;
    IsoTimeReader times_reader_;
    TrackPoint point_;
};

} // namespace

TrackReading ReadGeoJsonPoints(ByteReader& json, PointSink& sink)
{
    JsonInput input(json);
    GeoJsonHandler handler(sink);
    // The result is not needed: a failed parse has left its position in the handler, and Finish
    // turns it into a warning.
    nlohmann::json::sax_parse(JsonInputIterator(input), JsonInputIterator(), &handler);
    return handler.Finish(input);
}

} // namespace plotwise
