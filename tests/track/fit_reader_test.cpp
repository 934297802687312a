// The FIT reader on bytes a small writer here makes, case by case, and on the
// real samples of tests/data/track-samples/fit, checked against GPSBabel's
// reading of the same files (converted to GPX and read by the GPX scanner).
#include "track/fit_reader.h"

#include "support/string_io.h"
#include "support/temp_folder.h"
#include "track/track_file.h"
#include "values/decimal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace plotwise {
namespace {

// Base types as definitions give them.
constexpr std::uint8_t kEnum = 0x00;
constexpr std::uint8_t kSint8 = 0x01;
constexpr std::uint8_t kUint8 = 0x02;
// Types whose elements take several bytes have the top bit set, and their bytes follow the
// definition's byte order; one-byte types and strings have it clear.
constexpr std::uint8_t kUint16 = 0x84;
constexpr std::uint8_t kSint32 = 0x85;
constexpr std::uint8_t kUint32 = 0x86;
constexpr std::uint8_t kString = 0x07;
constexpr std::uint8_t kByte = 0x0D;
constexpr std::uint8_t kSint64 = 0x8E;

// The three bytes that a definition gives for each field. The size is in bytes and need not be
// that of the base type: larger makes an array, smaller leaves no room for a value.
struct FieldDef {
    std::uint8_t number;
    std::uint8_t size;
    std::uint8_t base;
};

// A field's value: a whole number (written in the field's first element,
// the rest of an array invalid) or a string.
struct Value {
    Value(std::int64_t n) : number(n) {}
    // Without this constructor a plain 0 would be ambiguous, as it converts equally well to a
    // 64-bit number and to a null pointer. None of the constructors is explicit, so a braced list
    // can mix numbers and texts.
    Value(int n) : number(n) {}
    Value(const char* t) : text(t), is_text(true) {}
    std::int64_t number = 0;
    std::string text;
    bool is_text = false;
};

// A half turn is 2^31 semicircles, so 90 degrees give 1073741824. The result has 64 bits because
// 180 degrees give 2^31 itself, one more than a signed 32-bit field can hold.
std::int64_t Semicircles(double degrees)
{
    return std::llround(degrees * 2147483648.0 / 180.0);
}

// FIT bytes as a device writes them: definitions, data messages (normal or
// with compressed timestamps), a header and checksums.
class FitWriter {
public:
    // Sets the order for definitions written from here on. Each definition remembers its own, so
    // messages of earlier ones keep theirs.
    FitWriter& BigEndian(bool big)
    {
        big_ = big;
        return *this;
    }
    // Writes a definition message and remembers it, in place of any earlier one for the same local
    // type, so that Values can lay out the data messages that follow.
    FitWriter& Define(int local, int global, std::vector<FieldDef> fields, std::vector<std::uint8_t> developer = {})
    {
        // Bit 0x40 marks a definition and 0x20 says that developer fields follow; the low bits
        // hold the local type. Local type 1 with developer fields gives 0x61.
        records_ += static_cast<char>(0x40 | (developer.empty() ? 0 : 0x20) | local);
        records_ += '\0';
        records_ += static_cast<char>(big_ ? 1 : 0);
        Put(global, 2, big_);
        records_ += static_cast<char>(fields.size());
        for (const FieldDef& f : fields) {
            records_ += static_cast<char>(f.number);
            records_ += static_cast<char>(f.size);
            records_ += static_cast<char>(f.base);
        }
        if (!developer.empty()) {
            records_ += static_cast<char>(developer.size());
            // Each developer field takes three bytes: its number, its size and the index of its
            // developer, which is 0 here.
            for (std::size_t i = 0; i < developer.size(); ++i) {
                records_ += static_cast<char>(i);
                records_ += static_cast<char>(developer[i]);
                records_ += '\0';
            }
        }
        definitions_[local] = {big_, std::move(fields), std::move(developer)};
        return *this;
    }
    // The header byte of a normal data message is its local type alone. The values must come in
    // the order of the fields defined.
    FitWriter& Data(int local, const std::vector<Value>& values)
    {
        records_ += static_cast<char>(local);
        return Values(local, values);
    }
    FitWriter& Compressed(int local, int offset, const std::vector<Value>& values)
    {
        // A compressed header has room for two bits of local type and five of time offset, so the
        // type must be 0 to 3 and the offset 0 to 31. Type 2 with offset 31 gives 0xDF.
        records_ += static_cast<char>(0x80 | local << 5 | offset);
        return Values(local, values);
    }
    // Puts in bytes that no definition describes, for files that are damaged on purpose.
    FitWriter& Raw(std::string_view bytes)
    {
        records_ += bytes;
        return *this;
    }
    // Where the records written so far end in the file.
    std::size_t End() const { return 14 + records_.size(); }

    // Builds the file around the records written so far: a header of 14 bytes, the records, and a
    // checksum of two bytes. The writer itself stays as it is, so more can be added afterwards.
    std::string File() const
    {
        std::string file(14, '\0');
        file[0] = 14;
        file[1] = 0x20;
        file[2] = static_cast<char>(2132 & 0xFF);
        file[3] = static_cast<char>(2132 >> 8);
        // The header's numbers and both checksums have their lowest byte first, whatever the byte
        // order of the records.
        for (int i = 0; i < 4; ++i)
            file[4 + i] = static_cast<char>(records_.size() >> (8 * i));
        file.replace(8, 4, ".FIT");
        // The header's checksum covers the 12 bytes before it.
        const std::uint16_t header_crc = FitCrc(0, std::string_view(file).substr(0, 12));
        file[12] = static_cast<char>(header_crc & 0xFF);
        file[13] = static_cast<char>(header_crc >> 8);
        file += records_;
        // Taken over the header with its checksum and all records, so it has to come last.
        const std::uint16_t crc = FitCrc(0, file);
        file += static_cast<char>(crc & 0xFF);
        file += static_cast<char>(crc >> 8);
        return file;
    }

private:
    struct Definition {
        bool big;
        std::vector<FieldDef> fields;
        std::vector<std::uint8_t> developer;
    };

    // Writes the lowest bytes of the value: 0x1234 in two bytes gives 12 34 big-endian and 34 12
    // little-endian. A negative number arrives in two's complement, so its low bytes are right for
    // any width.
    void Put(std::uint64_t value, std::size_t bytes, bool big)
    {
        for (std::size_t i = 0; i < bytes; ++i)
            records_ += static_cast<char>(value >> (8 * (big ? bytes - 1 - i : i)));
    }

    // Writes a message's body as its local type was last defined. A local type without a
    // definition throws at the lookup.
    FitWriter& Values(int local, const std::vector<Value>& values)
    {
        const Definition& d = definitions_.at(local);
        EXPECT_EQ(values.size(), d.fields.size());
        for (std::size_t i = 0; i < d.fields.size(); ++i) {
            const FieldDef& f = d.fields[i];
            if (values[i].is_text) {
                std::string text = values[i].text;
                // A text is filled up with zeros to the size of its field, and cut when it is
                // longer.
                text.resize(f.size, '\0');
                records_ += text;
                continue;
            }
            static const std::map<std::uint8_t, std::size_t> kSizes = {{kEnum, 1},   {kSint8, 1},  {kUint8, 1},
                                                                       {kByte, 1},   {kUint16, 2}, {kSint32, 4},
                                                                       {kUint32, 4}, {kSint64, 8}};
            // A field smaller than its type gets only the low bytes of the value; in a larger one,
            // the bytes after the first element are filled with 0xFF below.
            const std::size_t size = std::min<std::size_t>(kSizes.at(f.base), f.size);
            Put(static_cast<std::uint64_t>(values[i].number), size, d.big);
            records_.append(f.size - size, '\xFF');
        }
        // Developer fields hold filler that means nothing. A reader that did not skip them by
        // their sizes would take 0xEE for the header of the next message.
        for (const std::uint8_t size : d.developer)
            records_.append(size, '\xEE');
        return *this;
    }

    bool big_ = false;
    std::map<int, Definition> definitions_;
    std::string records_;
};

// The usual fields of a record: time, position, altitude, heart rate,
// cadence, power, temperature.
const std::vector<FieldDef> kRecordFields = {{253, 4, kUint32}, {0, 4, kSint32}, {1, 4, kSint32}, {2, 2, kUint16},
                                             {3, 1, kUint8},    {4, 1, kUint8},  {7, 2, kUint16}, {13, 1, kSint8}};

constexpr std::int64_t kInvalid32 = 0x7FFFFFFF;
// 2020-06-01T10:00:00Z in FIT's time.
constexpr std::int64_t kStart = 1591005600 - 631065600;

// Altitude as records hold it: fifths of a metre above -500 m.
std::int64_t Altitude(double metres)
{
    // An altitude of 512.4 m is stored as 5062, and -3.2 m as 2484.
    return std::llround((metres + 500) * 5);
}

// Values in the order of kRecordFields. Cadence, power and temperature get the marks for no value,
// so of the sensors only the heart rate shows up in the expected lines.
std::vector<Value> Record(std::int64_t time, double lat, double lon, double ele, int hr)
{
    return {time, Semicircles(lat), Semicircles(lon), Altitude(ele), hr, 0xFF, 0xFFFF, 0x7F};
}

// Begins an activity: a file message of type 4 under local type 0, and the usual record layout
// under local type 1. Tests define their further messages from local type 2 on, or redefine these.
FitWriter ActivityStart()
{
    FitWriter fit;
    fit.Define(0, 0, {{0, 1, kEnum}}).Data(0, {4});
    fit.Define(1, 20, kRecordFields);
    return fit;
}

// What the reader hands on, a line a point.
struct Collector final : PointSink {
    // Writes only what the point has, so a reading too many or too few changes the line and fails
    // the comparison.
    void Point(const TrackPoint& point) override
    {
        std::ostringstream line;
        line << (point.element == PointElement::Waypoint ? 'w' : point.element == PointElement::TrackPoint ? 't' : 'r');
        if (point.starts_run)
            line << " run";
        if (point.starts_segment)
            line << " segment";
        if (point.run_name)
            line << " \"" << *point.run_name << "\"";
        line << ' ' << point.lat << ',' << point.lon;
        if (point.name)
            line << " [" << *point.name << "]";
        if (point.ele)
            line << " ele " << *point.ele;
        if (point.time)
            line << ' ' << *point.time;
        // The sensors may be missing as a whole, and each reading may be missing on its own.
        if (point.sensors != nullptr) {
            const PointSensors& s = *point.sensors;
            if (s.heart_rate)
                line << " hr " << *s.heart_rate;
            if (s.cadence)
                line << " cad " << *s.cadence;
            if (s.power)
                line << " power " << *s.power;
            if (s.temperature)
                line << " temp " << *s.temperature;
        }
        lines.push_back(line.str());
        // Every reading is handed on in its page form with its value.
        EXPECT_EQ(DecimalPageForm(point.lat), std::string(point.lat));
        EXPECT_EQ(DecimalValue(point.lat), point.latitude);
        EXPECT_EQ(DecimalValue(point.lon), point.longitude);
        if (point.ele) {
            EXPECT_EQ(DecimalValue(*point.ele), point.elevation);
        }
        if (point.time) {
            EXPECT_EQ(ParseIsoTime(*point.time), point.seconds);
        }
    }
    // When this is false, the reader leaves out elevations, times, sensors and run names.
    bool WantsValues() const override { return wants_values; }
    bool wants_values = true;
    std::vector<std::string> lines;
};

struct Read {
    std::vector<std::string> lines;
    FitSummary summary;
};

// Reads FIT bytes in blocks of the given size and gives the points as lines, together with the
// summary.
Read ReadBytes(std::string_view bytes, std::size_t block_size = 1 << 16, bool wants_values = true)
{
    StringReader reader(bytes, block_size);
    Collector sink;
    sink.wants_values = wants_values;
    Read read;
    read.summary = ReadFitPoints(reader, sink);
    read.lines = sink.lines;
    return read;
}

// Ends each warning with a line end, so a comparison with one expected text also shows that there
// is no second warning.
std::string Warnings(const FitSummary& summary)
{
    std::string all;
    for (const std::string& warning : summary.warnings)
        all += warning + "\n";
    return all;
}

struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
    std::string warning; // the one warning, or "" for none
};

// Builds the cases that several tests share. Some tests look a case up by its name, so a renamed
// case has to be renamed there too.
std::vector<Case> Cases()
{
    std::vector<Case> cases;
    const std::vector<std::string> two_points = {
        "t run 46.5,7.25 ele 512.4 2020-06-01T10:00:00Z hr 120",
        "t 46.50001,7.25002 ele -3.2 2020-06-01T10:00:01Z hr 121",
    };
    // The same two points in either byte order. Only the records differ, and the lines must not.
    for (const bool big : {false, true}) {
        FitWriter fit;
        fit.BigEndian(big).Define(0, 0, {{0, 1, kEnum}}).Data(0, {4});
        fit.Define(1, 20, kRecordFields);
        fit.Data(1, Record(kStart, 46.5, 7.25, 512.4, 120)).Data(1, Record(kStart + 1, 46.50001, 7.25002, -3.2, 121));
        cases.push_back({big ? "big-endian records" : "little-endian records", fit.File(), two_points, ""});
    }
    {
        // An altitude in a field wider than FIT's 32 bits is none: its metres
        // would not read back as the number written.
        FitWriter fit = ActivityStart();
        fit.Define(2, 20, {{253, 4, kUint32}, {0, 4, kSint32}, {1, 4, kSint32}, {2, 8, kSint64}});
        // The first altitude, 2^60, is dropped while its point stays. The second has the same wide
        // field but an ordinary value, and is read as 100 m.
        fit.Data(2, {kStart, Semicircles(1), Semicircles(2), std::int64_t{1} << 60});
        fit.Data(2, {kStart + 1, Semicircles(1), Semicircles(2), Altitude(100)});
        cases.push_back({"an altitude wider than 32 bits",
                         fit.File(),
                         {"t run 1,2 2020-06-01T10:00:00Z", "t 1,2 ele 100 2020-06-01T10:00:01Z"},
                         ""});
    }
    {
        // A whole timestamp at 30 seconds past a multiple of 32, then
        // offsets of five bits: 31 is a second on, 1 and 5 past the roll-over.
        FitWriter fit = ActivityStart();
        const std::int64_t base = (kStart / 32) * 32 + 30;
        // The base is 10:00:30 only because the start is a multiple of 32; another start would
        // shift the expected times below.
        EXPECT_EQ(kStart % 32, 0);
        fit.Data(1, Record(base, 1, 2, 0, 90));
        fit.Define(2, 20, {{0, 4, kSint32}, {1, 4, kSint32}});
        fit.Compressed(2, 31, {Semicircles(1.5), Semicircles(2)});
        // The last time ends in 31 and the offset 1 is smaller, so the five bits have rolled over:
        // the time is 32 + 1 = 33 seconds past the minute, two seconds on.
        fit.Compressed(2, 1, {Semicircles(2), Semicircles(2)});
        fit.Compressed(2, 5, {Semicircles(2.5), Semicircles(2)});
        cases.push_back({"compressed timestamps across the roll-over",
                         fit.File(),
                         {"t run 1,2 ele 0 2020-06-01T10:00:30Z hr 90", "t 1.5,2 2020-06-01T10:00:31Z",
                          "t 2,2 2020-06-01T10:00:33Z", "t 2.5,2 2020-06-01T10:00:37Z"},
                         ""});
    }
    {
        FitWriter fit;
        fit.Define(0, 0, {{0, 1, kEnum}}).Data(0, {4});
        // The sizes 3 and 7 put ten bytes of filler after each message. The second point only
        // comes out right when all ten are skipped.
        fit.Define(1, 20, {{253, 4, kUint32}, {0, 4, kSint32}, {1, 4, kSint32}}, {3, 7});
        fit.Data(1, {kStart, Semicircles(10), Semicircles(20)});
        fit.Data(1, {kStart + 1, Semicircles(11), Semicircles(21)});
        cases.push_back({"developer fields skipped by their sizes",
                         fit.File(),
                         {"t run 10,20 2020-06-01T10:00:00Z", "t 11,21 2020-06-01T10:00:01Z"},
                         ""});
    }
    {
        // Heart rate as an array of four, altitude of two; power in one
        // byte, too small for its type, is none.
        FitWriter fit;
        // The heart rate array stands between latitude and longitude, so a wrong size for it would
        // also spoil the position. There is no time field, and the line has no time.
        fit.Define(0, 20, {{0, 4, kSint32}, {3, 4, kUint8}, {1, 4, kSint32}, {2, 4, kUint16}, {7, 1, kUint16}});
        fit.Data(0, {Semicircles(-33.9), 150, Semicircles(151.2), Altitude(20), 7});
        cases.push_back(
            {"fields larger and smaller than their types", fit.File(), {"t run -33.9,151.2 ele 20 hr 150"}, ""});
    }
    {
        FitWriter fit = ActivityStart();
        fit.Data(1, Record(kStart, 1, 1, 0, 100));
        // A message of an unknown kind, 204 bytes long, and then a lap. Both have to be skipped by
        // their defined sizes for the next record to be found.
        fit.Define(2, 0xFF00, {{0, 200, kByte}, {1, 4, kUint32}}).Data(2, {0, 5});
        fit.Define(3, 19, {{253, 4, kUint32}, {254, 2, kUint16}}).Data(3, {kStart + 1, 0});
        fit.Data(1, Record(kStart + 2, 1, 2, 0, 100));
        cases.push_back({"messages of no interest skipped",
                         fit.File(),
                         {"t run 1,1 ele 0 2020-06-01T10:00:00Z hr 100", "t 1,2 ele 0 2020-06-01T10:00:02Z hr 100"},
                         ""});
    }
    {
        // Local type 1 becomes an event, then a record of another layout.
        FitWriter fit = ActivityStart();
        fit.Data(1, Record(kStart, 1, 1, 0, 100));
        // The event is a stop without a start after it, so the next point does not open a segment.
        fit.Define(1, 21, {{253, 4, kUint32}, {0, 1, kEnum}, {1, 1, kEnum}}).Data(1, {kStart + 1, 0, 4});
        // Longitude now comes before latitude and the time last, so the values 3 and 4 give the
        // point 4,3.
        fit.Define(1, 20, {{1, 4, kSint32}, {0, 4, kSint32}, {253, 4, kUint32}});
        fit.Data(1, {Semicircles(3), Semicircles(4), kStart + 5});
        cases.push_back({"a definition redefined",
                         fit.File(),
                         {"t run 1,1 ele 0 2020-06-01T10:00:00Z hr 100", "t 4,3 2020-06-01T10:00:05Z"},
                         ""});
    }
    {
        FitWriter fit = ActivityStart();
        fit.Data(1, Record(kStart, 1, 1, 0, 100));
        // Taken before the damage goes in, this is the offset of the first bad byte, which the
        // warning has to name.
        const std::size_t at = fit.End();
        // The first byte is the header of a data message of local type 3, which has no definition.
        // Its length cannot be known, so the good record after it is lost too.
        fit.Raw(std::string("\x03\x01\x02\x03", 4));
        fit.Data(1, Record(kStart + 1, 1, 2, 0, 100));
        cases.push_back({"a record before any definition of its kind", fit.File(),
                         std::vector<std::string>{"t run 1,1 ele 0 2020-06-01T10:00:00Z hr 100"},
                         "damaged at byte " + std::to_string(at) +
                             " (a record of a kind not defined before it): the points before it are read, the rest "
                             "of the file is left out"});
    }
    {
        std::string file = ActivityStart().Data(1, Record(kStart, 1, 1, 0, 100)).File();
        // One flipped bit in the last byte breaks the file's checksum but leaves the header and
        // the records whole.
        file.back() = static_cast<char>(file.back() ^ 1);
        cases.push_back({"a bad file checksum",
                         file,
                         {"t run 1,1 ele 0 2020-06-01T10:00:00Z hr 100"},
                         "checksum mismatch in the FIT file that ends at byte " + std::to_string(file.size()) +
                             ": its points are read all the same"});
        std::string header = ActivityStart().Data(1, Record(kStart, 1, 1, 0, 100)).File();
        // The file's checksum, which covers the header, made to match.
        header[12] = static_cast<char>(header[12] ^ 1);
        // Covers everything but the last two bytes, which are the checksum itself. With that
        // corrected, the header's checksum is the only one that fails.
        const std::uint16_t crc = FitCrc(0, std::string_view(header).substr(0, header.size() - 2));
        header[header.size() - 2] = static_cast<char>(crc & 0xFF);
        header[header.size() - 1] = static_cast<char>(crc >> 8);
        cases.push_back({"a bad header checksum",
                         header,
                         {"t run 1,1 ele 0 2020-06-01T10:00:00Z hr 100"},
                         "checksum mismatch in the FIT header at byte 0: read all the same"});
    }
    {
        // The second file defines local type 1 otherwise: definitions and
        // the last timestamp end with their file.
        const std::string first = ActivityStart().Data(1, Record(kStart, 1, 1, 0, 100)).File();
        FitWriter second;
        second.Define(1, 20, {{0, 4, kSint32}, {1, 4, kSint32}}).Data(1, {Semicircles(5), Semicircles(6)});
        // The first point of the second file begins a new run, and it has no time, since its file
        // gives none.
        cases.push_back({"two files chained",
                         first + second.File(),
                         {"t run 1,1 ele 0 2020-06-01T10:00:00Z hr 100", "t run 5,6"},
                         ""});
        // Zeros alone after a file count as padding and give no warning.
        cases.push_back({"zeros after the file",
                         first + std::string(40, '\0'),
                         {"t run 1,1 ele 0 2020-06-01T10:00:00Z hr 100"},
                         ""});
        // The four characters and 20 zeros are the 24 bytes that the warning counts.
        cases.push_back({"bytes after the file that are no FIT file",
                         first + "GPX?" + std::string(20, '\0'),
                         {"t run 1,1 ele 0 2020-06-01T10:00:00Z hr 100"},
                         "24 bytes after the FIT file that ends at byte " + std::to_string(first.size()) +
                             " are no FIT file: left out"});
    }
    {
        // No position, an invalid one, one beyond the pole: no points.
        FitWriter fit = ActivityStart();
        fit.Define(2, 20, {{253, 4, kUint32}, {3, 1, kUint8}}).Data(2, {kStart, 100});
        fit.Data(1, {kStart + 1, kInvalid32, kInvalid32, Altitude(0), 100, 0xFF, 0xFFFF, 0x7F});
        fit.Data(1, {kStart + 2, Semicircles(91), Semicircles(1), Altitude(0), 100, 0xFF, 0xFFFF, 0x7F});
        // The south pole at longitude -180 lies on the very edge of the allowed range and is kept.
        // As the first point handed on, it begins the run.
        fit.Data(1, Record(kStart + 3, -90, -180, 0, 100));
        cases.push_back(
            {"records without a position", fit.File(), {"t run -90,-180 ele 0 2020-06-01T10:00:03Z hr 100"}, ""});
    }
    {
        // A longitude in a wider field than FIT's, beyond a half turn, is
        // no coordinate; within one it is.
        FitWriter fit;
        fit.Define(0, 20, {{0, 4, kSint32}, {1, 8, kSint64}});
        // Cut to 32 bits, the first longitude would look like 2 degrees, so the reader has to
        // check the range on the full value. Only the second message gives a point.
        fit.Data(0, {Semicircles(1), (std::int64_t{1} << 32) + Semicircles(2)})
            .Data(0, {Semicircles(1), Semicircles(2)});
        cases.push_back({"a longitude beyond 32 bits", fit.File(), {"t run 1,2"}, ""});
    }
    {
        // Two sessions, the first paused once; all four sensors.
        FitWriter fit = ActivityStart();
        fit.Define(2, 21, {{253, 4, kUint32}, {0, 1, kEnum}, {1, 1, kEnum}});
        fit.Define(3, 18, {{253, 4, kUint32}, {5, 1, kEnum}, {6, 1, kEnum}});
        fit.Data(2, {kStart, 0, 0}).Data(1, Record(kStart, 1, 1, 0, 100));
        // This record comes after the stop but before the next start, so it still belongs to the
        // first segment.
        fit.Data(2, {kStart + 1, 0, 4}).Data(1, Record(kStart + 1, 1, 2, 0, 101));
        fit.Data(2, {kStart + 9, 0, 0})
            .Data(1, {kStart + 9, Semicircles(1), Semicircles(3), Altitude(0), 102, 80, 250, -5});
        // The session message comes after the records it sums up and closes their run. The next
        // point therefore begins a run and not a segment.
        fit.Data(2, {kStart + 10, 0, 4}).Data(3, {kStart + 10, 1, 0});
        fit.Data(2, {kStart + 20, 0, 0}).Data(1, Record(kStart + 20, 2, 2, 0, 103)).Data(3, {kStart + 30, 2, 0xFF});
        cases.push_back({"sessions are runs, pauses segments",
                         fit.File(),
                         {"t run 1,1 ele 0 2020-06-01T10:00:00Z hr 100", "t 1,2 ele 0 2020-06-01T10:00:01Z hr 101",
                          "t segment 1,3 ele 0 2020-06-01T10:00:09Z hr 102 cad 80 power 250 temp -5",
                          "t run 2,2 ele 0 2020-06-01T10:00:20Z hr 103"},
                         ""});
    }
    {
        FitWriter fit;
        fit.Define(0, 0, {{0, 1, kEnum}}).Data(0, {6});
        // The route's name is handed on with its XML signs escaped, as the expected line shows.
        fit.Define(1, 31, {{5, 16, kString}, {4, 1, kEnum}}).Data(1, {"Alps & <Lakes>", 2});
        fit.Define(2, 20, {{253, 4, kUint32}, {0, 4, kSint32}, {1, 4, kSint32}});
        fit.Data(2, {kStart, Semicircles(45), Semicircles(6)})
            .Data(2, {kStart + 60, Semicircles(45.1), Semicircles(6)});
        fit.Define(3, 32, {{1, 4, kUint32}, {2, 4, kSint32}, {3, 4, kSint32}, {6, 8, kString}});
        // The first waypoint begins a run of its own after the route's; the one from the other
        // kind of message joins it.
        fit.Data(3, {kStart + 60, Semicircles(45.1), Semicircles(6), "Summit"});
        fit.Define(4, 29, {{0, 8, kString}, {1, 4, kSint32}, {2, 4, kSint32}, {4, 2, kUint16}});
        // The last byte of this name is not valid UTF-8 and comes out as the replacement
        // character, while the two-byte character before it stays.
        fit.Data(4, {"\xC3\xA9t\xE9", Semicircles(45.2), Semicircles(6.1), Altitude(531.2)});
        cases.push_back(
            {"a course: a route and waypoints",
             fit.File(),
             {"r run \"Alps &amp; &lt;Lakes&gt;\" 45,6 2020-06-01T10:00:00Z", "r 45.1,6 2020-06-01T10:01:00Z",
              "w run 45.1,6 [Summit] 2020-06-01T10:01:00Z", "w 45.2,6.1 [\xC3\xA9t\xEF\xBF\xBD] ele 531.2"},
             ""});
    }
    {
        FitWriter fit;
        // An offset needs a whole time to count from. Without one the point is kept and has no
        // time.
        fit.Define(0, 20, {{0, 4, kSint32}, {1, 4, kSint32}}).Compressed(0, 3, {Semicircles(1), Semicircles(1)});
        cases.push_back({"a compressed timestamp before any whole one", fit.File(), {"t run 1,1"}, ""});
    }
    {
        // The longest definition there can be: 255 fields of 255 bytes and
        // 255 developer fields of 255 bytes, a message of 130,050 bytes.
        std::vector<FieldDef> fields = {{0, 255, kSint32}, {1, 255, kSint32}};
        // The filler fields have numbers from 150 to 249, which keeps them clear of the numbers of
        // the position, the time and the sensors.
        for (int i = 2; i < 255; ++i)
            fields.push_back({static_cast<std::uint8_t>(150 + i % 100), 255, kByte});
        std::vector<Value> values = {Semicircles(8), Semicircles(9)};
        // Values has to get one value for each of the 255 fields; for the filler fields that is 0.
        values.resize(255, Value(0));
        FitWriter fit;
        fit.Define(0, 20, fields, std::vector<std::uint8_t>(255, 255)).Data(0, values).Data(0, values);
        cases.push_back({"the longest messages", fit.File(), {"t run 8,9", "t 8,9"}, ""});
    }
    cases.push_back({"no FIT file", "<?xml version=\"1.0\"?><gpx></gpx>", {}, "no FIT file header at byte 0"});
    cases.push_back({"an empty file", "", {}, "no FIT file header: the file is empty"});
    return cases;
}

// Gives a reference into the caller's list, which therefore has to outlive its use.
const Case& Named(const std::vector<Case>& cases, std::string_view name)
{
    for (const Case& c : cases)
        if (c.name == name)
            return c;
    throw std::logic_error("no case " + std::string(name));
}

// Small blocks make headers, definitions and values straddle two reads. The lines, the warnings
// and the count of points must not depend on that.
TEST(FitReader, ReadsEachCaseInAnyBlocks)
{
    for (const Case& c : Cases()) {
        for (const std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 16}) {
            SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(block));

            const Read read = ReadBytes(c.bytes, block);

            EXPECT_EQ(read.lines, c.lines);
            EXPECT_EQ(Warnings(read.summary), c.warning.empty() ? "" : c.warning + "\n");
            EXPECT_EQ(read.summary.scan.points, c.lines.size());
        }
    }
}

TEST(FitReader, SummarisesRecordsSessionsAndTheFile)
{
    const std::vector<Case> cases = Cases();
    const auto find = [&cases](std::string_view name) { return ReadBytes(Named(cases, name).bytes).summary; };

    const FitSummary sessions = find("sessions are runs, pauses segments");
    const FitSummary without = find("records without a position");
    const FitSummary course = find("a course: a route and waypoints");
    const FitSummary chained = find("two files chained");

    ASSERT_EQ(sessions.sessions.size(), 2u);
    EXPECT_EQ(sessions.sessions[0].sport, 1);
    // Runs count from 0, so the first session has run 0 and the second run 1.
    EXPECT_EQ(sessions.sessions[0].run, 0u);
    EXPECT_EQ(sessions.sessions[1].sport, 2);
    // The second session was written with sub-sport 0xFF, the mark for no value.
    EXPECT_EQ(sessions.sessions[1].sub_sport, kFitNone);
    EXPECT_EQ(sessions.sessions[1].run, 1u);
    EXPECT_EQ(sessions.sport, 1);
    EXPECT_EQ(FitSportName(*sessions.sport), "running");
    EXPECT_EQ(sessions.scan.runs, 2u);
    EXPECT_EQ(sessions.scan.segments, 1u);
    EXPECT_EQ(sessions.file_type, fit_file_type::kActivity);
    // Of four records, two have no position, one lies beyond the pole and is left out, and one is
    // handed on.
    EXPECT_EQ(without.records, 4u);
    EXPECT_EQ(without.records_without_position, 2u);
    EXPECT_EQ(without.scan.left_out, 1u);
    EXPECT_EQ(course.file_type, fit_file_type::kCourse);
    EXPECT_EQ(course.sport, 2);
    // The route is one run and its waypoints are another.
    EXPECT_EQ(course.scan.runs, 2u);
    EXPECT_EQ(chained.files, 2u);
}

// The waypoint opens run 1 before the session message arrives, so taking the latest run would be
// wrong: the session belongs to run 0, where its track is.
TEST(FitReader, GivesASessionTheRunOfItsTrackThoughAWaypointFollows)
{
    FitWriter fit = ActivityStart();
    fit.Data(1, Record(kStart, 1, 1, 0, 100)).Data(1, Record(kStart + 1, 1, 2, 0, 100));
    fit.Define(2, 29, {{0, 8, kString}, {1, 4, kSint32}, {2, 4, kSint32}});
    fit.Data(2, {"Hut", Semicircles(1.5), Semicircles(2)});
    fit.Define(3, 18, {{253, 4, kUint32}, {5, 1, kEnum}}).Data(3, {kStart + 2, 17});

    const FitSummary summary = ReadBytes(fit.File()).summary;

    ASSERT_EQ(summary.sessions.size(), 1u);
    EXPECT_EQ(summary.sessions[0].run, 0u);
    EXPECT_EQ(summary.scan.runs, 2u);
}

// What an indoor activity's records give: no points, but their times and
// sensors.
struct RecordCollector final : FitRecordSink {
    void Record(std::optional<std::string_view> time, std::optional<double> seconds,
                const PointSensors* sensors) override
    {
        std::ostringstream line;
        // Without the fixed format, seconds as large as 1591005600 would be printed in exponent
        // form. A missing time shows as "-" and missing seconds as -1.
        line << time.value_or("-") << ' ' << std::fixed << std::setprecision(0) << seconds.value_or(-1);
        if (sensors != nullptr && sensors->heart_rate)
            line << " hr " << *sensors->heart_rate;
        lines.push_back(line.str());
    }
    std::vector<std::string> lines;
};

TEST(FitReader, HandsOnTheTimesAndSensorsOfRecordsWithoutPositions)
{
    FitWriter fit = ActivityStart();
    // The second record's heart rate is 0xFF, no value: it is handed on with its time alone.
    fit.Define(2, 20, {{253, 4, kUint32}, {3, 1, kUint8}}).Data(2, {kStart, 100}).Data(2, {kStart + 1, 0xFF});
    fit.Data(1, Record(kStart + 2, 1, 1, 0, 102));
    const std::string bytes = fit.File();
    StringReader reader(bytes);
    Collector points;
    RecordCollector records;

    const FitSummary summary = ReadFitPoints(reader, points, &records);

    EXPECT_EQ(records.lines,
              (std::vector<std::string>{"2020-06-01T10:00:00Z 1591005600 hr 100", "2020-06-01T10:00:01Z 1591005601"}));
    // A record with a position goes to the point sink and not to the record sink as well.
    EXPECT_EQ(points.lines, std::vector<std::string>{"t run 1,1 ele 0 2020-06-01T10:00:02Z hr 102"});
    EXPECT_EQ(summary.records_without_position, 2u);
}

// A file without points gets a note that says why: an activity without positions, or a file of
// another kind.
TEST(FitReader, TellsOfFilesWithoutPoints)
{
    const auto note = [](const std::string& bytes) { return FitWithoutPointsNote(ReadBytes(bytes).summary); };
    FitWriter indoor = ActivityStart();
    indoor.Define(2, 20, {{253, 4, kUint32}, {3, 1, kUint8}}).Data(2, {kStart, 100}).Data(2, {kStart + 1, 101});
    FitWriter settings;
    settings.Define(0, 0, {{0, 1, kEnum}}).Data(0, {2});
    FitWriter monitoring;
    monitoring.Define(0, 0, {{0, 1, kEnum}}).Data(0, {32});
    FitWriter odd;
    odd.Define(0, 0, {{0, 1, kEnum}}).Data(0, {200});

    EXPECT_EQ(note(indoor.File()), "an activity without positions");
    // An activity with no records at all gets the same note as one whose records lack positions.
    EXPECT_EQ(note(ActivityStart().File()), "an activity without positions");
    EXPECT_EQ(note(settings.File()), "a FIT file that is no activity (settings)");
    EXPECT_EQ(note(monitoring.File()), "a FIT file that is no activity (monitoring)");
    // A file type that has no name is told by its number.
    EXPECT_EQ(note(odd.File()), "a FIT file that is no activity (file type 200)");
    // One point is enough for there to be no note.
    EXPECT_EQ(note(ActivityStart().Data(1, Record(kStart, 1, 1, 0, 100)).File()), std::nullopt);
}

TEST(FitReader, GivesOnlyCoordinatesAndNamesToASinkThatWantsNoValues)
{
    // The list of cases is a temporary that lives until the end of this statement, by which time
    // the lines have been copied out.
    const Read read = ReadBytes(Named(Cases(), "a course: a route and waypoints").bytes, 1 << 16, false);

    // The names of waypoints stay, but the route's name is gone along with the times and the
    // elevation.
    EXPECT_EQ(read.lines, (std::vector<std::string>{"r run 45,6", "r 45.1,6", "w run 45.1,6 [Summit]",
                                                    "w 45.2,6.1 [\xC3\xA9t\xEF\xBF\xBD]"}));
}

TEST(FitReader, ChecksumsAsFitDoes)
{
    // CRC-16/ARC's check value, and a sample's last two bytes, which make
    // the checksum of the whole file 0.
    const std::string sample = test::ReadAll(test::DataPath("track-samples/fit/fitparse-Activity.fit"));

    EXPECT_EQ(FitCrc(0, "123456789"), 0xBB3D);
    // The sum over the first 100 bytes is the start value for the rest, so a file can be summed
    // block by block.
    EXPECT_EQ(FitCrc(FitCrc(0, std::string_view(sample).substr(0, 100)), std::string_view(sample).substr(100)), 0);
}

// A file cut at each of its bytes gives the points whose records lie whole
// before the cut, and a warning that says where it ends.
TEST(FitReader, ReadsAFileCutAtEveryByteAsFarAsItGoes)
{
    FitWriter fit = ActivityStart();
    std::vector<std::size_t> record_ends;
    fit.Define(2, 21, {{253, 4, kUint32}, {0, 1, kEnum}, {1, 1, kEnum}}).Data(2, {kStart, 0, 0});
    for (int i = 0; i < 4; ++i) {
        fit.Data(1, Record(kStart + i, 1, 1 + i, 0, 100));
        // The offset just after each record, from which the loop below works out how many points a
        // cut leaves.
        record_ends.push_back(fit.End());
    }
    // The session message comes after the last record, so cuts within it or within the checksum
    // still leave all four points.
    fit.Define(3, 18, {{253, 4, kUint32}, {5, 1, kEnum}}).Data(3, {kStart + 4, 1});
    const std::string file = fit.File();
    const std::vector<std::string> whole = ReadBytes(file).lines;
    ASSERT_EQ(whole.size(), 4u);

    for (std::size_t cut = 0; cut < file.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));

        const Read read = ReadBytes(std::string_view(file).substr(0, cut), 5);

        // A record counts when its last byte lies before the cut, which is when its end is at or
        // below the cut.
        const auto expected = static_cast<std::size_t>(
            std::count_if(record_ends.begin(), record_ends.end(), [cut](std::size_t end) { return end <= cut; }));
        EXPECT_EQ(read.lines, std::vector<std::string>(whole.begin(), whole.begin() + static_cast<long>(expected)));
        ASSERT_EQ(read.summary.warnings.size(), 1u) << Warnings(read.summary);
        const std::string& warning = read.summary.warnings[0];
        // Below 12 bytes the ".FIT" mark is not complete, so there is no header to speak of. At 12
        // and 13 only the header's checksum is cut. From 14 on the header is whole, and its size
        // field tells how long the file should be.
        if (cut == 0)
            EXPECT_EQ(warning, "no FIT file header: the file is empty");
        else if (cut < 12)
            EXPECT_EQ(warning, "no FIT file header at byte 0");
        else if (cut < 14)
            EXPECT_EQ(warning, "cut off at byte " + std::to_string(cut) + ", within a FIT file header");
        else
            EXPECT_EQ(warning, "cut off at byte " + std::to_string(cut) + " of " + std::to_string(file.size()) +
                                   ": the points before the cut are read");
    }
}

// Each coordinate is the shortest decimal that reads back as its
// semicircles: the C library's correctly rounded decimals of the exact value
// (a double holds it), with fewer and fewer digits, are the reference.
TEST(FitReader, WritesCoordinatesAsTheShortestDecimalOfTheirSemicircles)
{
    // The edges of the range are here: -2^31 is -180 degrees, and 0x7FFFFFFE is the last value
    // before the mark for no position.
    std::vector<std::int64_t> semicircles = {
        0,       1,        -1,        2,        1 << 30, -(1 << 30), 0x7FFFFFFE, -0x7FFFFFFF - 1,
        5965232, -5965232, 596523235, 11930465, 3 << 20, 1 << 21,    -(5 << 20)};
    // A fixed seed gives the same numbers in every run, so a failure can be repeated.
    std::mt19937 random(11);
    for (int i = 0; i < 3000; ++i)
        semicircles.push_back(static_cast<std::int32_t>(random()));
    FitWriter fit;
    // The values under test are longitudes, because a longitude may take the whole 32-bit range,
    // while a latitude beyond 90 degrees would be left out. The latitude is 0 throughout.
    fit.Define(0, 20, {{1, 4, kSint32}, {0, 4, kSint32}});
    for (const std::int64_t s : semicircles)
        fit.Data(0, {s, 0});

    const Read read = ReadBytes(fit.File());

    // One line for each value, or the indices below would not match.
    ASSERT_EQ(read.lines.size(), semicircles.size());
    for (std::size_t i = 0; i < semicircles.size(); ++i) {
        // The product stays below 2^53 and the division is by a power of two, so neither step
        // rounds.
        const double exact = static_cast<double>(semicircles[i]) * 180.0 / 2147483648.0;
        std::string shortest;
        // Tries more and more digits and stops at the first text that reads back. For 1
        // semicircle, about 0.000000084 degrees, six digits give 0 and fail, while seven give
        // 0.0000001, which rounds to 1.
        for (int digits = 0; digits <= 9; ++digits) {
            char text[64];
            std::snprintf(text, sizeof text, "%.*f", digits, exact);
            if (std::llround(std::strtod(text, nullptr) * 2147483648.0 / 180.0) == semicircles[i]) {
                shortest = std::string(text) == "-0" ? "0" : text;
                break;
            }
        }
        const std::string& line = read.lines[i];
        // The records hold nothing but a position, so all that follows the comma is the longitude.
        const std::string lon = line.substr(line.find(',') + 1);
        EXPECT_EQ(lon, shortest) << semicircles[i];
    }
}

// The real samples. GPSBabel 1.8.0 reads the same points; it refuses the
// damaged files unless told to recover, and then gives the points before
// the damage too.
struct Sample {
    const char* name;
    std::uint64_t points;
    std::uint64_t runs;
    std::uint64_t segments;
    std::uint64_t without_position;
    // The only warning expected, or an empty text for none; the note below follows the same rule
    // for files that give points.
    const char* warning;
    const char* note;
    bool recover; // GPSBabel reads it only with recoverymode
};

// Damaged files keep the points before the damage and have a warning, while sound files without
// points have a note.
const Sample kSamples[] = {
    {"fitparse-2015-10-13-08-43-15.fit", 221, 1, 5, 0, "", "", false},
    {"fitparse-Activity.fit", 14, 1, 0, 0, "", "", false},
    {"fitparse-MonitoringFile.fit", 0, 0, 0, 0, "", "a FIT file that is no activity (monitoring)", false},
    {"fitparse-Settings.fit", 0, 0, 0, 0, "", "a FIT file that is no activity (settings)", false},
    {"fitparse-activity-settings-corruptheader.fit", 14, 1, 0, 0,
     "83 bytes after the FIT file that ends at byte 771 are no FIT file: left out", "", true},
    {"fitparse-activity-small-fenix2-run.fit", 2809, 1, 0, 0, "", "", false},
    {"fitparse-activity-unexpected-eof.fit", 14, 1, 0, 0,
     "cut off at byte 768 of 771: the points before the cut are read", "", true},
    {"fitparse-compressed-speed-distance.fit", 0, 0, 0, 755, "", "an activity without positions", false},
    {"fitparse-developer-types-sample.fit", 3424, 1, 0, 0, "", "", false},
    {"fitparse-garmin-edge-500-activity.fit", 10677, 1, 46, 9, "", "", false},
    {"fitparse-garmin-fenix-5-bike.fit", 19, 1, 0, 0, "", "", false},
    {"fitparse-sample_mulitple_header.fit", 1462, 5, 0, 311, "", "", false},
    {"gpsbabel-fitlocations-sample.fit", 2, 1, 0, 0, "", "", false},
    {"gpsbabel-garmin-edge-800.fit", 1286, 1, 7, 0, "", "", false},
    {"gpsbabel-garmin-forerunner-10.fit", 514, 1, 6, 0, "", "", false},
    {"gpsbabel-garmin-vivosmart-hr.fit", 0, 0, 0, 15, "", "an activity without positions", false},
    {"gpsbabel-lezyne_super_gps-garmin_fit-sample-bad-endian.fit", 804, 1, 3, 0,
     "damaged at byte 22225 (a definition of an unknown byte order): the points before it are read, the rest of the "
     "file is left out",
     "", true},
};

std::string FitSamplePath(std::string_view name)
{
    return test::DataPath("track-samples/fit/" + std::string(name));
}

TEST(FitReader, ReadsTheRealSamples)
{
    for (const Sample& sample : kSamples) {
        SCOPED_TRACE(sample.name);
        Collector sink;

        const FitSummary summary = FitFile(FitSamplePath(sample.name)).Read(sink);

        EXPECT_EQ(summary.scan.points, sample.points);
        EXPECT_EQ(summary.scan.left_out, 0u);
        EXPECT_EQ(summary.scan.runs, sample.runs);
        EXPECT_EQ(summary.scan.segments, sample.segments);
        EXPECT_EQ(summary.records_without_position, sample.without_position);
        // An empty expected warning stands for no warning at all, so it gets no line end.
        EXPECT_EQ(Warnings(summary), *sample.warning == '\0' ? "" : std::string(sample.warning) + "\n");
        EXPECT_EQ(FitWithoutPointsNote(summary).value_or(""), sample.note);
    }
}

// This sample is a chain of four files with five sessions, and its run numbers go on from one file
// to the next.
TEST(FitReader, GivesEachSessionOfAMultisportFileItsSportAndRun)
{
    Collector sink;

    const FitSummary summary = FitFile(FitSamplePath("fitparse-sample_mulitple_header.fit")).Read(sink);

    ASSERT_EQ(summary.sessions.size(), 5u);
    std::string sports;
    for (const FitSession& session : summary.sessions)
        sports += std::string(FitSportName(session.sport).value_or("?")) + " " +
                  (session.run ? std::to_string(*session.run) : "-") + ", ";
    EXPECT_EQ(sports, "swimming 0, transition 1, cycling 2, transition 3, running 4, ");
    EXPECT_EQ(summary.files, 4u);
}

// A point as the GPX scanner reads GPSBabel's GPX, or as the FIT reader
// hands it on.
struct Reading {
    PointElement element;
    // Positions are compared in semicircles, so two different decimals for the same stored
    // position count as equal.
    std::int64_t lat;
    std::int64_t lon;
    std::string name;
    std::optional<double> ele;
    std::string time;
    PointSensors sensors;
};

struct ReadingCollector final : PointSink {
    void Point(const TrackPoint& point) override
    {
        Reading reading{point.element,
                        std::llround(point.latitude * 2147483648.0 / 180.0),
                        std::llround(point.longitude * 2147483648.0 / 180.0),
                        std::string(point.name.value_or("")),
                        point.ele ? std::optional<double>(point.elevation) : std::nullopt,
                        std::string(point.time.value_or("")),
                        point.sensors != nullptr ? *point.sensors : PointSensors{}};
        readings.push_back(reading);
    }
    std::vector<Reading> readings;
};

std::string Text(const std::optional<double>& value)
{
    return value ? std::to_string(*value) : "-";
}

// Turns a reading into one line for comparison. Power is not part of it, so the comparison says
// nothing about power.
std::string Describe(const Reading& r)
{
    return std::to_string(r.lat) + "," + std::to_string(r.lon) + " [" + r.name + "] ele " + Text(r.ele) + " " + r.time +
           " hr " + Text(r.sensors.heart_rate) + " cad " + Text(r.sensors.cadence) + " temp " +
           Text(r.sensors.temperature);
}

// Converts each sample with GPSBabel, scans the GPX it writes, and compares those points in order
// with the ones our reader gives.
TEST(FitReader, ReadsTheSamePointsAsGpsBabel)
{
    const std::string gpsbabel = PLOTWISE_GPSBABEL;
    if (gpsbabel.empty())
        GTEST_SKIP() << "gpsbabel is not installed (tools/install-deps build): the samples are not checked against it";
    test::TempFolder folder;
    for (const Sample& sample : kSamples) {
        SCOPED_TRACE(sample.name);
        // Each sample writes over the same file, and the folder goes away at the end of the test.
        const std::string gpx = folder / "out.gpx";
        const std::string command = "'" + gpsbabel + "' -i garmin_fit" + (sample.recover ? ",recoverymode=1" : "") +
                                    " -f '" + FitSamplePath(sample.name) +
                                    "' -o gpx,gpxver=1.1,garminextensions=1 -F '" + gpx + "' 2>/dev/null";
        // Stops the test when the conversion fails, since the file might then still hold the
        // sample before.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        ReadingCollector theirs;
        TrackFile(gpx).Scan(theirs);
        ReadingCollector ours;

        FitFile(FitSamplePath(sample.name)).Read(ours);

        // GPSBabel makes a waypoint of each lap; only the locations file has
        // waypoints of its own.
        const bool waypoints = std::string_view(sample.name) == "gpsbabel-fitlocations-sample.fit";
        // Keeps the waypoints for the locations file, and everything but waypoints for the other
        // samples.
        std::vector<std::string> expected;
        for (const Reading& r : theirs.readings)
            if ((r.element == PointElement::Waypoint) == waypoints)
                expected.push_back(Describe(r));
        std::vector<std::string> found;
        // Taken by value, as the loop changes the reading to match what GPSBabel leaves out.
        for (Reading r : ours.readings) {
            // GPSBabel writes no cadence of 0, nor waypoints' times.
            if (r.sensors.cadence == 0.0)
                r.sensors.cadence.reset();
            if (waypoints)
                r.time.clear();
            found.push_back(Describe(r));
        }
        EXPECT_EQ(found, expected);
    }
}

} // namespace
} // namespace plotwise
