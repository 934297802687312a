#include "track/fit_reader.h"

#include "values/decimal.h"
#include "values/utf8.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace plotwise {
namespace {

// FIT's CRC-16 is CRC-16/ARC: the reflected polynomial 0xA001, from 0, with
// no final step. Tables for eight bytes at a time: table k gives the CRC of
// a byte followed by k zero bytes.
using CrcTables = std::array<std::array<std::uint16_t, 256>, 8>;

constexpr CrcTables MakeCrcTables()
{
    CrcTables tables{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        auto crc = static_cast<std::uint16_t>(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>((crc & 1) != 0 ? (crc >> 1) ^ 0xA001 : crc >> 1);
        tables[0][byte] = crc;
    }
    for (std::size_t k = 1; k < tables.size(); ++k)
        for (unsigned byte = 0; byte < 256; ++byte) {
            const std::uint16_t before = tables[k - 1][byte];
            tables[k][byte] = static_cast<std::uint16_t>((before >> 8) ^ tables[0][before & 0xFF]);
        }
    return tables;
}

constexpr CrcTables kCrcTables = MakeCrcTables();

std::uint16_t Crc(std::uint16_t crc, const unsigned char* p, std::size_t size)
{
    const auto& t = kCrcTables;
    std::uint32_t c = crc;
    for (; size >= 8; p += 8, size -= 8) {
        std::uint32_t low;
        std::uint32_t high;
        std::memcpy(&low, p, 4);
        std::memcpy(&high, p + 4, 4);
        low ^= c;
        c = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
            t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
    }
    for (; size > 0; ++p, --size)
        c = (c >> 8) ^ t[0][(c ^ *p) & 0xFF];
    return static_cast<std::uint16_t>(c);
}

// Seconds from 1970-01-01T00:00:00Z to FIT's epoch, 1989-12-31T00:00:00Z.
constexpr std::int64_t kFitEpoch = 631065600;

// The longest message a definition can describe: 255 fields of 255 bytes,
// and as many developer fields. The buffer holds one whole message at least.
constexpr std::size_t kLongestMessage = 1 + 2 * 255 * 255;
constexpr std::size_t kBufferSize = 512 * 1024;
static_assert(kBufferSize >= 2 * kLongestMessage);

// The messages read, by their global numbers; every other message is
// skipped by its size.
enum class Kind : std::uint8_t { Other, FileId, Sport, Session, Record, Event, Location, Course, CoursePoint, kKinds };

struct MessageKind {
    std::uint16_t global;
    Kind kind;
};

constexpr MessageKind kMessageKinds[] = {
    {0, Kind::FileId}, {12, Kind::Sport},    {18, Kind::Session}, {20, Kind::Record},
    {21, Kind::Event}, {29, Kind::Location}, {31, Kind::Course},  {32, Kind::CoursePoint},
};

Kind KindOf(std::uint16_t global)
{
    for (const MessageKind& known : kMessageKinds)
        if (known.global == global)
            return known.kind;
    return Kind::Other;
}

// The values a message is read for, each found at a place its definition
// fixes. kType and kSubType are the file type, the sport, or the event and
// its type, as the message has them.
enum Slot : std::uint8_t {
    kTimestamp, // field 253 of any message
    kLat,
    kLon,
    kAltitude,
    kEnhancedAltitude,
    kHeartRate,
    kCadence,
    kPower,
    kTemperature,
    kPointTime, // a course point's own time
    kType,
    kSubType,
    kName,
    kSlots,
    kNoSlot = 0xFF,
};

struct FieldSlot {
    Kind kind;
    std::uint8_t field;
    Slot slot;
};

// The field numbers of each message's values.
constexpr FieldSlot kFieldSlots[] = {
    {Kind::FileId, 0, kType},
    {Kind::Sport, 0, kType},
    {Kind::Sport, 1, kSubType},
    {Kind::Session, 5, kType},
    {Kind::Session, 6, kSubType},
    {Kind::Record, 0, kLat},
    {Kind::Record, 1, kLon},
    {Kind::Record, 2, kAltitude},
    {Kind::Record, 3, kHeartRate},
    {Kind::Record, 4, kCadence},
    {Kind::Record, 7, kPower},
    {Kind::Record, 13, kTemperature},
    {Kind::Record, 78, kEnhancedAltitude},
    {Kind::Event, 0, kType},
    {Kind::Event, 1, kSubType},
    {Kind::Location, 0, kName},
    {Kind::Location, 1, kLat},
    {Kind::Location, 2, kLon},
    {Kind::Location, 4, kAltitude},
    {Kind::Course, 4, kType},
    {Kind::Course, 5, kName},
    {Kind::Course, 7, kSubType},
    {Kind::CoursePoint, 1, kPointTime},
    {Kind::CoursePoint, 2, kLat},
    {Kind::CoursePoint, 3, kLon},
    {Kind::CoursePoint, 6, kName},
};

using SlotTable = std::array<std::array<Slot, 256>, static_cast<std::size_t>(Kind::kKinds)>;

constexpr SlotTable MakeSlotTable()
{
    SlotTable table{};
    for (auto& fields : table) {
        for (Slot& slot : fields)
            slot = kNoSlot;
        fields[253] = kTimestamp;
    }
    for (const FieldSlot& known : kFieldSlots)
        table[static_cast<std::size_t>(known.kind)][known.field] = known.slot;
    return table;
}

constexpr SlotTable kSlotTable = MakeSlotTable();

// Where a value lies in a data message and how it reads: whole numbers of
// 1, 2, 4 or 8 bytes, and the base type's value for "invalid". A field larger
// than its base type (an array) gives its first element.
struct Field {
    std::uint16_t offset = 0;
    std::uint8_t bytes = 0; // 0: the message has no such value
    bool is_signed = false;
    std::uint64_t invalid = 0;
};

struct BaseType {
    std::uint8_t bytes; // 0: no whole number
    bool is_signed;
    std::uint64_t invalid;
};

// By base type number; strings, floats and numbers beyond are no whole
// numbers.
constexpr BaseType kBaseTypes[] = {
    {1, false, 0xFF},              // enum
    {1, true, 0x7F},               // sint8
    {1, false, 0xFF},              // uint8
    {2, true, 0x7FFF},             // sint16
    {2, false, 0xFFFF},            // uint16
    {4, true, 0x7FFFFFFF},         // sint32
    {4, false, 0xFFFFFFFF},        // uint32
    {0, false, 0},                 // string
    {0, false, 0},                 // float32
    {0, false, 0},                 // float64
    {1, false, 0},                 // uint8z
    {2, false, 0},                 // uint16z
    {4, false, 0},                 // uint32z
    {1, false, 0xFF},              // byte
    {8, true, 0x7FFFFFFFFFFFFFFF}, // sint64
    {8, false, ~std::uint64_t{0}}, // uint64
    {8, false, 0},                 // uint64z
};

constexpr std::uint8_t kStringType = 7;

BaseType BaseTypeOf(std::uint8_t base)
{
    const std::size_t number = base & 0x1F;
    return number < std::size(kBaseTypes) ? kBaseTypes[number] : BaseType{0, false, 0};
}

// A definition message as the data messages of its local type read: their
// size, their byte order, and where each value of interest lies.
struct Definition {
    bool defined = false;
    bool big_endian = false;
    Kind kind = Kind::Other;
    std::uint32_t size = 0; // of a data message after its header
    std::array<Field, kSlots> fields{};
    std::uint8_t name_size = 0; // of a string field kName
};

template <typename T>
T Load(const unsigned char* p)
{
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// The whole number of `slot` in the data message at `m`, or false when the
// message has none or it is the base type's "invalid".
[[gnu::always_inline]] inline bool Value(const Definition& d, const unsigned char* m, Slot slot, std::int64_t& value)
{
    const Field& f = d.fields[slot];
    const unsigned char* p = m + f.offset;
    std::uint64_t raw;
    switch (f.bytes) {
    case 0:
        return false;
    case 1:
        raw = p[0];
        break;
    case 2: {
        const auto x = Load<std::uint16_t>(p);
        raw = d.big_endian ? __builtin_bswap16(x) : x;
        break;
    }
    case 4: {
        const auto x = Load<std::uint32_t>(p);
        raw = d.big_endian ? __builtin_bswap32(x) : x;
        break;
    }
    default: {
        const auto x = Load<std::uint64_t>(p);
        raw = d.big_endian ? __builtin_bswap64(x) : x;
        break;
    }
    }
    if (raw == f.invalid)
        return false;
    if (f.is_signed) {
        const int shift = 64 - 8 * f.bytes;
        value = static_cast<std::int64_t>(raw << shift) >> shift;
    } else {
        value = static_cast<std::int64_t>(raw);
    }
    return true;
}

constexpr std::uint64_t kPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

constexpr char kDigitPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                               "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                               "8081828384858687888990919293949596979899";

// Writes the digits of `value` (below 10^digits), `digits` of them with
// leading zeros; returns the end.
char* PutDigits(char* at, std::uint64_t value, int digits)
{
    int left = digits;
    for (; left >= 2; left -= 2) {
        std::memcpy(at + left - 2, kDigitPairs + 2 * (value % 100), 2);
        value /= 100;
    }
    if (left == 1)
        at[0] = static_cast<char>('0' + value);
    return at + digits;
}

char* PutWhole(char* at, std::uint64_t value)
{
    int digits = 1;
    for (std::uint64_t rest = value / 10; rest != 0; rest /= 10)
        ++digits;
    return PutDigits(at, value, digits);
}

// Semicircles (2^31 of them make 180 degrees) as degrees: the decimal with
// the fewest digits after the point that lies within half a semicircle of
// the exact value, so that it reads back as the same semicircles. Eight
// digits always do; fewer do when they happen to. Returns the end of the
// text, and its value as a decimal reader reads it.
char* PutDegrees(char* at, std::int32_t semicircles, double& value)
{
    const bool negative = semicircles < 0;
    const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(semicircles) : semicircles;
    // With k digits the exact value times 10^k is P / 2^29, P = magnitude *
    // 45 * 10^k (below 2^64 for k up to 8), and the nearest decimal m / 10^k,
    // m the nearest whole number to P / 2^29. It is near enough when
    // |m / 10^k - P / (2^29 * 10^k)| < 90 / 2^31, that is when the distance
    // e of P from a multiple of 2^29 has 2 e < 45 * 10^k.
    constexpr std::uint64_t kHalf = std::uint64_t{1} << 28;
    constexpr std::uint64_t kLow = (std::uint64_t{1} << 29) - 1;
    const auto near_enough = [magnitude](int k) {
        const std::uint64_t low = magnitude * 45 * kPowersOfTen[k] & kLow;
        const std::uint64_t distance = low < kHalf ? low : kLow + 1 - low;
        return 2 * distance < 45 * kPowersOfTen[k];
    };
    // Fewer digits do only where more do, as a decimal of k digits is one of
    // k + 1 digits too. Seven do for one coordinate in two, six for one in
    // twelve: both are tried without a jump, which would be mispredicted.
    const bool seven = near_enough(7);
    const bool six = seven && near_enough(6);
    int digits = six ? 6 : seven ? 7 : 8;
    if (six)
        while (digits > 0 && near_enough(digits - 1))
            --digits;
    const std::uint64_t m = (magnitude * 45 * kPowersOfTen[digits] + kHalf) >> 29;
    value = static_cast<double>(m) / static_cast<double>(kPowersOfTen[digits]);
    if (negative && m != 0) {
        value = -value;
        *at++ = '-';
    }
    // Division by a constant is a multiplication; by a number, a division.
    std::uint64_t whole;
    std::uint64_t fraction;
    switch (digits) {
    case 8:
        whole = m / 100000000;
        fraction = m % 100000000;
        break;
    case 7:
        whole = m / 10000000;
        fraction = m % 10000000;
        break;
    default:
        whole = m / kPowersOfTen[digits];
        fraction = m % kPowersOfTen[digits];
    }
    at = PutWhole(at, whole);
    if (digits > 0) {
        *at++ = '.';
        at = PutDigits(at, fraction, digits);
    }
    return at;
}

// An altitude as FIT records it, in fifths of a metre above 500 m below the
// sea, as metres: "-12.4", "531.2", "100".
char* PutAltitude(char* at, std::int64_t fifths, double& value)
{
    const std::int64_t steps = fifths - 2500;
    value = static_cast<double>(steps) / 5;
    const std::uint64_t magnitude = static_cast<std::uint64_t>(steps < 0 ? -steps : steps);
    if (steps < 0)
        *at++ = '-';
    at = PutWhole(at, magnitude / 5);
    if (magnitude % 5 != 0) {
        *at++ = '.';
        *at++ = static_cast<char>('0' + 2 * (magnitude % 5));
    }
    return at;
}

// The civil date of a day counted from 1970-01-01 (proleptic Gregorian).
void CivilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day)
{
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto day_of_era = static_cast<unsigned>(days - era * 146097);
    const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const unsigned shifted_month = (5 * day_of_year + 2) / 153;
    day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
}

// FIT times as the text GPX writes, "2015-08-15T14:45:08Z", the date worked
// out once a day.
class TimeText {
public:
    std::string_view Write(std::uint32_t fit_time, double& seconds)
    {
        const std::int64_t unix_time = kFitEpoch + fit_time;
        seconds = static_cast<double>(unix_time);
        const std::int64_t days = unix_time / 86400;
        auto of_day = static_cast<unsigned>(unix_time % 86400);
        if (days != days_) {
            std::int64_t year;
            unsigned month;
            unsigned day;
            CivilFromDays(days, year, month, day);
            char* at = PutDigits(text_, static_cast<std::uint64_t>(year), 4);
            *at++ = '-';
            at = PutDigits(at, month, 2);
            *at++ = '-';
            at = PutDigits(at, day, 2);
            *at = 'T';
            days_ = days;
        }
        PutDigits(text_ + 11, of_day / 3600, 2);
        text_[13] = ':';
        PutDigits(text_ + 14, of_day / 60 % 60, 2);
        text_[16] = ':';
        PutDigits(text_ + 17, of_day % 60, 2);
        text_[19] = 'Z';
        return {text_, 20};
    }

private:
    char text_[20] = {};
    std::int64_t days_ = -1;
};

// A FIT string (UTF-8, ended by a NUL or its field's end) as markup, the form
// in which points carry names: ill-formed bytes as U+FFFD, '&', '<' and '>'
// as references.
void PutNameMarkup(std::string_view bytes, std::string& text, std::string& markup)
{
    bytes = bytes.substr(0, bytes.find('\0'));
    text.clear();
    AppendUtf8Text(text, bytes);
    markup.clear();
    for (const char c : text) {
        switch (c) {
        case '&':
            markup += "&amp;";
            break;
        case '<':
            markup += "&lt;";
            break;
        case '>':
            markup += "&gt;";
            break;
        default:
            markup += c;
        }
    }
}

std::string Number(std::uint64_t value)
{
    return std::to_string(value);
}

// Reads a stream of FIT files, one after another, to its end or its first
// damage.
class FitStream {
public:
    FitStream(ByteReader& source, PointSink& sink, FitRecordSink* positionless)
        : source_(source), sink_(sink), positionless_(positionless), wants_values_(sink.WantsValues()),
          buffer_(new char[kBufferSize])
    {
    }

    FitSummary Read()
    {
        for (bool first = true; Need(1); first = false)
            if (!ReadFile(first))
                break;
        if (summary_.files == 0 && summary_.warnings.empty())
            Warn("no FIT file header: the file is empty");
        if (first_session_sport_)
            summary_.sport = first_session_sport_;
        else if (sport_message_sport_)
            summary_.sport = sport_message_sport_;
        else
            summary_.sport = course_sport_;
        return std::move(summary_);
    }

private:
    const unsigned char* At() const { return reinterpret_cast<const unsigned char*>(buffer_.get()) + pos_; }
    std::uint64_t Offset() const { return buffer_start_ + pos_; }

    // At least `count` bytes from pos_ on in the buffer, reading more as
    // needed; false when the stream ends before.
    [[gnu::always_inline]] bool Need(std::size_t count) { return end_ - pos_ >= count || Refill(count); }

    bool Refill(std::size_t count)
    {
        UpdateCrc();
        const std::size_t kept = end_ - pos_;
        std::memmove(buffer_.get(), buffer_.get() + pos_, kept);
        buffer_start_ += pos_;
        pos_ = 0;
        crc_from_ = 0;
        end_ = kept;
        while (end_ < count && !at_end_) {
            const std::size_t got = source_.Read(buffer_.get() + end_, kBufferSize - end_);
            if (got == 0)
                at_end_ = true;
            end_ += got;
        }
        return end_ >= count;
    }

    void UpdateCrc()
    {
        crc_ = Crc(crc_, reinterpret_cast<const unsigned char*>(buffer_.get()) + crc_from_, pos_ - crc_from_);
        crc_from_ = pos_;
    }

    void Warn(std::string warning)
    {
        if (summary_.warnings.size() < kMostFitWarnings)
            summary_.warnings.push_back(std::move(warning));
        else
            ++summary_.warnings_left_out;
    }

    bool CutOff()
    {
        const std::uint64_t end = buffer_start_ + end_;
        if (expected_end_ != 0)
            Warn("cut off at byte " + Number(end) + " of " + Number(expected_end_) +
                 ": the points before the cut are read");
        else
            Warn("cut off at byte " + Number(end) + ", within a FIT file header");
        return false;
    }

    bool Damaged(const char* what)
    {
        Warn("damaged at byte " + Number(Offset()) + " (" + what +
             "): the points before it are read, the rest of the file is left out");
        return false;
    }

    // One FIT file: its header, its records, its checksum. False when the
    // stream ends there or reading stops.
    bool ReadFile(bool first)
    {
        const std::uint64_t start = Offset();
        expected_end_ = 0;
        crc_ = 0;
        crc_from_ = pos_;
        if (!Need(12) || !IsFitHeader({reinterpret_cast<const char*>(At()), 12})) {
            if (first)
                Warn("no FIT file header at byte " + Number(start));
            else
                TrailingBytes(start);
            return false;
        }
        const std::size_t header_size = At()[0];
        if (!Need(header_size))
            return CutOff();
        const unsigned char* header = At();
        const std::uint32_t data_size = header[4] | header[5] << 8 | header[6] << 16 | std::uint32_t{header[7]} << 24;
        if (header_size >= 14) {
            const std::uint16_t header_crc = static_cast<std::uint16_t>(header[12] | header[13] << 8);
            if (header_crc != 0 && Crc(0, header, 12) != header_crc)
                Warn("checksum mismatch in the FIT header at byte " + Number(start) + ": read all the same");
        }
        pos_ += header_size;
        data_end_ = start + header_size + data_size;
        expected_end_ = data_end_ + 2;
        ++summary_.files;
        for (Definition& definition : definitions_)
            definition.defined = false;
        has_last_time_ = false;
        course_file_ = false;
        timer_stopped_ = false;
        run_break_ = true;

        if (!ReadRecords())
            return false;
        if (!Need(2))
            return CutOff();
        pos_ += 2;
        UpdateCrc();
        if (crc_ != 0)
            Warn("checksum mismatch in the FIT file that ends at byte " + Number(expected_end_) +
                 ": its points are read all the same");
        return true;
    }

    // Bytes after the last FIT file: zeros that pad it are nothing to say.
    void TrailingBytes(std::uint64_t start)
    {
        bool zeros = true;
        while (Need(1)) {
            const auto* begin = At();
            const auto* end = begin + (end_ - pos_);
            zeros = zeros && std::all_of(begin, end, [](unsigned char c) { return c == 0; });
            pos_ = end_;
        }
        if (!zeros)
            Warn(Number(Offset() - start) + " bytes after the FIT file that ends at byte " + Number(start) +
                 " are no FIT file: left out");
    }

    bool ReadRecords()
    {
        while (Offset() < data_end_) {
            if (!Need(1))
                return CutOff();
            const unsigned char header = At()[0];
            if ((header & 0x80) != 0) {
                // A compressed timestamp header: local types 0 to 3, and the
                // time as five bits past the last whole timestamp, rolling
                // over every 32 seconds.
                const Definition& definition = definitions_[(header >> 5) & 3];
                std::optional<std::uint32_t> time;
                if (has_last_time_) {
                    const std::uint32_t offset = header & 0x1F;
                    last_time_ += (offset - last_time_) & 0x1F;
                    time = last_time_;
                }
                if (!DataMessage(definition, time))
                    return false;
            } else if ((header & 0x40) != 0) {
                if (!DefinitionMessage(header))
                    return false;
            } else if (!DataMessage(definitions_[header & 0x0F], std::nullopt)) {
                return false;
            }
        }
        return true;
    }

    bool DefinitionMessage(unsigned char header)
    {
        // Header, reserved byte, architecture, global number, field count.
        if (!Need(6))
            return CutOff();
        const unsigned char architecture = At()[2];
        if (architecture > 1)
            return Damaged("a definition of an unknown byte order");
        const std::size_t fields = At()[5];
        const bool developer_fields = (header & 0x20) != 0;
        std::size_t length = 6 + 3 * fields;
        if (!Need(length + (developer_fields ? 1 : 0)))
            return CutOff();
        std::size_t developer_count = 0;
        if (developer_fields) {
            developer_count = At()[length];
            length += 1 + 3 * developer_count;
            if (!Need(length))
                return CutOff();
        }
        if (Offset() + length > data_end_)
            return Damaged("a definition past the end of the data");

        const unsigned char* p = At();
        Definition& definition = definitions_[header & 0x0F];
        definition = Definition{};
        definition.defined = true;
        definition.big_endian = architecture == 1;
        const std::uint16_t global = definition.big_endian ? static_cast<std::uint16_t>(p[3] << 8 | p[4])
                                                           : static_cast<std::uint16_t>(p[3] | p[4] << 8);
        definition.kind = KindOf(global);
        std::uint32_t offset = 0;
        for (std::size_t i = 0; i < fields; ++i) {
            const unsigned char* field = p + 6 + 3 * i;
            const std::uint8_t size = field[1];
            const Slot slot = kSlotTable[static_cast<std::size_t>(definition.kind)][field[0]];
            if (slot == kName) {
                if ((field[2] & 0x1F) == kStringType && definition.name_size == 0 && size > 0) {
                    definition.fields[kName].offset = static_cast<std::uint16_t>(offset);
                    definition.name_size = size;
                }
            } else if (slot != kNoSlot && definition.fields[slot].bytes == 0) {
                const BaseType type = BaseTypeOf(field[2]);
                // A field smaller than its base type is read as none.
                if (type.bytes != 0 && size >= type.bytes)
                    definition.fields[slot] = {static_cast<std::uint16_t>(offset), type.bytes, type.is_signed,
                                               type.invalid};
            }
            offset += size;
        }
        for (std::size_t i = 0; i < developer_count; ++i)
            offset += p[6 + 3 * fields + 1 + 3 * i + 1];
        definition.size = offset;
        pos_ += length;
        return true;
    }

    bool DataMessage(const Definition& definition, std::optional<std::uint32_t> time)
    {
        if (!definition.defined)
            return Damaged("a record of a kind not defined before it");
        const std::size_t length = 1 + definition.size;
        if (!Need(length))
            return CutOff();
        if (Offset() + length > data_end_)
            return Damaged("a record past the end of the data");
        const unsigned char* m = At() + 1;
        std::int64_t value;
        if (Value(definition, m, kTimestamp, value)) {
            last_time_ = static_cast<std::uint32_t>(value);
            has_last_time_ = true;
            time = last_time_;
        }
        switch (definition.kind) {
        case Kind::Record:
            Record(definition, m, time);
            break;
        case Kind::Other:
        case Kind::kKinds:
            break;
        case Kind::FileId:
            if (Value(definition, m, kType, value)) {
                if (!summary_.file_type)
                    summary_.file_type = static_cast<std::uint8_t>(value);
                if (value == fit_file_type::kCourse)
                    course_file_ = true;
            }
            break;
        case Kind::Sport:
            if (!sport_message_sport_ && Value(definition, m, kType, value))
                sport_message_sport_ = static_cast<std::uint8_t>(value);
            break;
        case Kind::Session:
            Session(definition, m);
            break;
        case Kind::Event:
            Event(definition, m);
            break;
        case Kind::Course:
            Course(definition, m);
            break;
        case Kind::CoursePoint: {
            std::optional<std::uint32_t> point_time;
            if (Value(definition, m, kPointTime, value))
                point_time = static_cast<std::uint32_t>(value);
            Waypoint(definition, m, point_time);
            break;
        }
        case Kind::Location:
            Waypoint(definition, m, time);
            break;
        }
        pos_ += length;
        return true;
    }

    void Record(const Definition& d, const unsigned char* m, std::optional<std::uint32_t> time)
    {
        ++summary_.records;
        std::int64_t lat;
        std::int64_t lon;
        if (!Value(d, m, kLat, lat) || !Value(d, m, kLon, lon)) {
            ++summary_.records_without_position;
            if (positionless_ != nullptr) {
                point_ = TrackPoint{};
                if (time)
                    PutTime(*time);
                positionless_->Record(point_.time, point_.seconds, Sensors(d, m));
            }
            return;
        }
        const PointElement element = course_file_ ? PointElement::RoutePoint : PointElement::TrackPoint;
        if (!StartPoint(lat, lon))
            return;
        if (wants_values_) {
            std::int64_t value;
            if (Value(d, m, kEnhancedAltitude, value) || Value(d, m, kAltitude, value))
                PutElevation(value);
            if (time)
                PutTime(*time);
            point_.sensors = Sensors(d, m);
        }
        HandOn(element);
    }

    // The record's sensors, or null when it has none.
    const PointSensors* Sensors(const Definition& d, const unsigned char* m)
    {
        bool any = false;
        sensors_ = PointSensors{};
        std::int64_t value;
        if (Value(d, m, kHeartRate, value)) {
            sensors_.heart_rate = static_cast<double>(value);
            any = true;
        }
        if (Value(d, m, kCadence, value)) {
            sensors_.cadence = static_cast<double>(value);
            any = true;
        }
        if (Value(d, m, kPower, value)) {
            sensors_.power = static_cast<double>(value);
            any = true;
        }
        if (Value(d, m, kTemperature, value)) {
            sensors_.temperature = static_cast<double>(value);
            any = true;
        }
        return any ? &sensors_ : nullptr;
    }

    void Waypoint(const Definition& d, const unsigned char* m, std::optional<std::uint32_t> time)
    {
        std::int64_t lat;
        std::int64_t lon;
        if (!Value(d, m, kLat, lat) || !Value(d, m, kLon, lon) || !StartPoint(lat, lon))
            return;
        if (d.name_size != 0 && m[d.fields[kName].offset] != 0) {
            PutNameMarkup({reinterpret_cast<const char*>(m) + d.fields[kName].offset, d.name_size}, scratch_, name_);
            point_.name = name_;
        }
        if (wants_values_) {
            std::int64_t value;
            if (Value(d, m, kAltitude, value))
                PutElevation(value);
            if (time)
                PutTime(*time);
        }
        HandOn(PointElement::Waypoint);
    }

    void Session(const Definition& d, const unsigned char* m)
    {
        FitSession session;
        std::int64_t value;
        if (Value(d, m, kType, value))
            session.sport = static_cast<std::uint8_t>(value);
        if (Value(d, m, kSubType, value))
            session.sub_sport = static_cast<std::uint8_t>(value);
        if (session_has_points_)
            session.run = path_run_;
        if (!first_session_sport_ && session.sport != kFitNone)
            first_session_sport_ = session.sport;
        if (summary_.sessions.size() < kMostFitSessions)
            summary_.sessions.push_back(session);
        else
            ++summary_.sessions_left_out;
        // Each session's points are a run of their own.
        run_break_ = true;
        session_has_points_ = false;
    }

    void Event(const Definition& d, const unsigned char* m)
    {
        // The timer's start after a stop (stop, stop all, stop and disable,
        // stop and disable all): the device recorded nothing in between, so
        // the step over the pause is no leg. Devices write a record as the
        // timer stops, which still ends the segment before the pause.
        std::int64_t event;
        std::int64_t type;
        if (!Value(d, m, kType, event) || event != 0 || !Value(d, m, kSubType, type))
            return;
        if (type == 1 || type == 4 || type == 8 || type == 9) {
            timer_stopped_ = true;
        } else if (type == 0 && timer_stopped_) {
            timer_stopped_ = false;
            segment_break_ = true;
        }
    }

    void Course(const Definition& d, const unsigned char* m)
    {
        course_file_ = true;
        std::int64_t value;
        if (!course_sport_ && Value(d, m, kType, value))
            course_sport_ = static_cast<std::uint8_t>(value);
        if (d.name_size != 0 && m[d.fields[kName].offset] != 0) {
            PutNameMarkup({reinterpret_cast<const char*>(m) + d.fields[kName].offset, d.name_size}, scratch_,
                          course_name_);
            has_course_name_ = true;
        }
    }

    // Begins the point at the position; false, counting it as left out,
    // when the latitude is beyond a pole or the longitude no 32-bit number
    // of semicircles (from a field of another type).
    [[gnu::always_inline]] bool StartPoint(std::int64_t lat, std::int64_t lon)
    {
        constexpr std::int64_t kPole = std::int64_t{1} << 30;
        constexpr std::int64_t kHalfTurn = std::int64_t{1} << 31;
        if (lat < -kPole || lat > kPole || lon < -kHalfTurn || lon >= kHalfTurn) {
            ++summary_.scan.left_out;
            return false;
        }
        point_ = TrackPoint{};
        point_.lat = {
            lat_, static_cast<std::size_t>(PutDegrees(lat_, static_cast<std::int32_t>(lat), point_.latitude) - lat_)};
        point_.lon = {
            lon_, static_cast<std::size_t>(PutDegrees(lon_, static_cast<std::int32_t>(lon), point_.longitude) - lon_)};
        return true;
    }

    void PutElevation(std::int64_t fifths)
    {
        // FIT's altitudes are at most 32 bits of fifths of a metre: a wider
        // field holds none, and its metres would not read back as the number.
        if (fifths < 0 || fifths > std::int64_t{0xFFFFFFFF})
            return;
        point_.ele =
            std::string_view(ele_, static_cast<std::size_t>(PutAltitude(ele_, fifths, point_.elevation) - ele_));
    }

    void PutTime(std::uint32_t fit_time)
    {
        double seconds;
        point_.time = times_.Write(fit_time, seconds);
        point_.seconds = seconds;
    }

    void HandOn(PointElement element)
    {
        TrackPoint& point = point_;
        point.element = element;
        if (run_break_ || element != last_element_) {
            point.starts_run = true;
            ++summary_.scan.runs;
            run_break_ = false;
            segment_break_ = false;
            if (element != PointElement::Waypoint && has_course_name_) {
                if (wants_values_)
                    point.run_name = course_name_;
                has_course_name_ = false;
            }
        } else if (segment_break_ && element == PointElement::TrackPoint) {
            point.starts_segment = true;
            ++summary_.scan.segments;
            segment_break_ = false;
        }
        if (element != PointElement::Waypoint) {
            session_has_points_ = true;
            path_run_ = summary_.scan.runs - 1;
        }
        last_element_ = element;
        ++summary_.scan.points;
        sink_.Point(point);
    }

    ByteReader& source_;
    PointSink& sink_;
    FitRecordSink* positionless_;
    bool wants_values_;
    FitSummary summary_;

    // The bytes: buffer_[pos_, end_) are read and not yet taken, and
    // buffer_start_ is the offset in the stream of buffer_[0]. The checksum
    // covers the bytes of the current FIT file up to crc_from_.
    std::unique_ptr<char[]> buffer_; // kBufferSize bytes, not zeroed
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::uint64_t buffer_start_ = 0;
    bool at_end_ = false;
    std::uint16_t crc_ = 0;
    std::size_t crc_from_ = 0;

    // The FIT file being read.
    std::uint64_t data_end_ = 0;     // where its records end
    std::uint64_t expected_end_ = 0; // where its checksum ends; 0 before its header
    std::array<Definition, 16> definitions_{};
    std::uint32_t last_time_ = 0; // the last whole timestamp, for compressed ones
    bool has_last_time_ = false;
    bool course_file_ = false;

    // Runs and segments: a run begins with the stream's first point, each
    // file's, each point after a session and each point of another element
    // than the one before; a segment where the timer starts again.
    bool run_break_ = true;
    bool timer_stopped_ = false;
    bool segment_break_ = false;
    // Whether a track or route point came since the last session, and the
    // number of the run of the last one.
    bool session_has_points_ = false;
    std::uint64_t path_run_ = 0;
    // No element before the first point handed on.
    PointElement last_element_ = static_cast<PointElement>(0xFF);
    std::string course_name_; // as markup, for the next route's first point
    bool has_course_name_ = false;
    std::optional<std::uint8_t> first_session_sport_;
    std::optional<std::uint8_t> sport_message_sport_;
    std::optional<std::uint8_t> course_sport_;

    // The point handed on, and its texts; the coordinates' have room for the
    // pieces in which pages copy them.
    TrackPoint point_;
    char lat_[16 + kDecimalPadding] = {};
    char lon_[16 + kDecimalPadding] = {};
    char ele_[24 + kDecimalPadding] = {};
    TimeText times_;
    PointSensors sensors_;
    std::string name_;
    std::string scratch_;
};

struct Named {
    std::uint8_t number;
    std::string_view name;
};

// The sports and file types a user is told of by name.
constexpr Named kSportNames[] = {
    {0, "generic"},         {1, "running"},           {2, "cycling"},
    {3, "transition"},      {4, "fitness equipment"}, {5, "swimming"},
    {10, "training"},       {11, "walking"},          {12, "cross-country skiing"},
    {13, "alpine skiing"},  {14, "snowboarding"},     {15, "rowing"},
    {16, "mountaineering"}, {17, "hiking"},           {19, "paddling"},
    {21, "e-biking"},
};

constexpr Named kFileTypeNames[] = {
    {1, "device"},
    {2, "settings"},
    {3, "sport"},
    {fit_file_type::kActivity, "activity"},
    {5, "workout"},
    {fit_file_type::kCourse, "course"},
    {7, "schedules"},
    {9, "weight"},
    {10, "totals"},
    {11, "goals"},
    {14, "blood pressure"},
    {15, "monitoring"},
    {20, "activity summary"},
    {28, "monitoring"},
    {32, "monitoring"},
    {34, "segment"},
    {35, "segment list"},
};

template <std::size_t count>
std::optional<std::string_view> NameOf(const Named (&names)[count], std::uint8_t number)
{
    for (const Named& named : names)
        if (named.number == number)
            return named.name;
    return std::nullopt;
}

} // namespace

bool IsFitHeader(std::string_view head)
{
    return head.size() >= 12 && static_cast<unsigned char>(head[0]) >= 12 && head.substr(8, 4) == ".FIT";
}

std::uint16_t FitCrc(std::uint16_t crc, std::string_view bytes)
{
    return Crc(crc, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::optional<std::string_view> FitSportName(std::uint8_t sport)
{
    return NameOf(kSportNames, sport);
}

std::optional<std::string_view> FitFileTypeName(std::uint8_t type)
{
    return NameOf(kFileTypeNames, type);
}

std::optional<std::string> FitWithoutPointsNote(const FitSummary& fit)
{
    if (fit.scan.points > 0 || fit.scan.left_out > 0)
        return std::nullopt;
    if (fit.file_type && *fit.file_type != fit_file_type::kActivity && *fit.file_type != fit_file_type::kCourse) {
        const auto name = FitFileTypeName(*fit.file_type);
        return "a FIT file that is no activity (" +
               (name ? std::string(*name) : "file type " + std::to_string(*fit.file_type)) + ")";
    }
    if (fit.records > 0 || fit.file_type == fit_file_type::kActivity)
        return "an activity without positions";
    return std::nullopt;
}

FitSummary ReadFitPoints(ByteReader& fit, PointSink& sink, FitRecordSink* positionless)
{
    return FitStream(fit, sink, positionless).Read();
}

} // namespace plotwise
