/*
 * Builds a GPX document from a seeded random walk, piece by piece, so that a track of any length
 * needs little memory. Next drives it as a small state machine: header, waypoints, opening of the
 * track, points, closing tags, stopping whenever enough text has been added and resuming there on
 * the next call. Position, elevation and time are kept as integers and carried from point to
 * point. All randomness comes from one generator state, so the order of the draws decides the
 * bytes, and a change in that order changes every later value.
 */
#include "track_generator.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace plotwise::bench {
namespace {

// These go into the name element without escaping, so an ampersand has to be written as &amp;
// here. Quotes may stand as they are in element text, and \xC3\xA9 is é in UTF-8, the encoding the
// header declares.
constexpr const char* kPlaceNames[] = {
    "Summit", "Hut &amp; Spring", "Bridge", "Col du Lac", "Viewpoint \"North\"", "Car park", "Caf\xC3\xA9 Alpin",
    "Ford",   "Shelter",          "Lake",   "Chapel",     "Trailhead",
};

// The longest 64-bit value takes 20 characters with its sign, so the buffer always suffices and
// the result needs no error check.
void AppendInt(std::string& out, std::int64_t value)
{
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// A fixed-point value with `places` decimals, as a GPX file writes it.
void AppendFixed(std::string& out, std::int64_t value, int places)
{
    // The sign is written separately because the whole part can be 0: -5 with one place must give
    // -0.5, and -5 / 10 alone would lose the minus.
    if (value < 0) {
        out += '-';
        value = -value;
    }
    std::int64_t scale = 1;
    for (int i = 0; i < places; ++i)
        scale *= 10;
    AppendInt(out, value / scale);
    out += '.';
    char digits[24];
    auto fraction = static_cast<std::uint64_t>(value % scale);
    // Filled from the last digit back, so leading zeros stay: 46012000 with six places has the
    // fraction 12000 and gives 46.012000.
    for (int i = places - 1; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
    }
    out.append(digits, static_cast<std::size_t>(places));
}

// Takes values from 0 to 99; anything larger would not give two digits.
void AppendTwo(std::string& out, unsigned value)
{
    out += static_cast<char>('0' + value / 10);
    out += static_cast<char>('0' + value % 10);
}

// ISO 8601 UTC time from seconds since 1970 (days-to-civil-date conversion).
void AppendTime(std::string& out, std::int64_t seconds)
{
    // Expects a time from 1970 on, as the division and remainder would go wrong for negative
    // seconds. For 1717228800 this gives day 19875 and second 28800, which is 08:00:00.
    const std::int64_t days = seconds / 86400;
    const auto second_of_day = static_cast<unsigned>(seconds % 86400);
    // Counts days from 1 March of year 0, so that a leap day falls at the end of its year. An era
    // is 400 years, always 146097 days. Day 19875 becomes 739343: era 5, day 8858 within it.
    const std::int64_t z = days + 719468;
    const std::int64_t era = z / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365: day 8858 gives year 24 of the era, and the
    // next line day 92 of that year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, their lengths following a pattern of 153 days in five months.
    // Day 92 gives mp 3, so day 1 of month 6.
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned day = doy - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they belong to the next calendar year.
    // The example ends as 2024-06-01.
    const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
    AppendInt(out, year);
    out += '-';
    AppendTwo(out, month);
    out += '-';
    AppendTwo(out, day);
    out += 'T';
    AppendTwo(out, second_of_day / 3600);
    out += ':';
    AppendTwo(out, second_of_day / 60 % 60);
    out += ':';
    AppendTwo(out, second_of_day % 60);
    out += 'Z';
}

} // namespace

// A negative waypoint count is replaced by one that grows with the track: 10000 points give 3,
// 200000 give 10, and a million or more give 50.
TrackGenerator::TrackGenerator(const TrackOptions& options)
    : options_(options), waypoints_(options.waypoints), state_(options.seed * 0x9E3779B97F4A7C15ULL + 1)
{
    if (waypoints_ < 0)
        waypoints_ = std::clamp(static_cast<long>(options_.points / 20000), 3L, 50L);
}

// Valid from construction on, since waypoints_ is no longer negative by then.
std::uint64_t TrackGenerator::PointCount() const
{
    return options_.points + static_cast<std::uint64_t>(waypoints_);
}

// splitmix64: small, fast and the same on every platform.
std::uint64_t TrackGenerator::Random()
{
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

double TrackGenerator::Uniform()
{
    // The top 53 bits scaled by 2^-53: each result is exact in a double and stays below 1.
    return static_cast<double>(Random() >> 11) * 0x1.0p-53;
}

void TrackGenerator::Lines(std::string& out, std::initializer_list<std::string_view> lines)
{
    for (const std::string_view line : lines) {
        out += line;
        EndLine(out);
    }
}

void TrackGenerator::EndLine(std::string& out)
{
    switch (options_.line_ends) {
    case LineEnds::Lf:
        out += '\n';
        break;
    case LineEnds::CrLf:
        out += "\r\n";
        break;
    case LineEnds::Cr:
        out += '\r';
        break;
    // Adds nothing, so the whole document is one line; the indentation still separates the
    // elements.
    case LineEnds::None:
        break;
    }
}

void TrackGenerator::Header(std::string& out)
{
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>";
    EndLine(out);
    out += "<gpx xmlns=\"http://www.topografix.com/GPX/1/1\" creator=\"plotwise-bench\" version=\"1.1\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:schemaLocation=\"http://www.topografix.com/"
           "GPX/1/1 http://www.topografix.com/GPX/1/1/gpx.xsd\">";
    EndLine(out);
    out += "  <metadata>";
    EndLine(out);
    out += "    <name>Generated track ";
    AppendInt(out, static_cast<std::int64_t>(options_.seed));
    out += "</name>";
    EndLine(out);
    out += "    <time>";
    // The header is written before any point moves time_, so this is the walk's start time.
    AppendTime(out, time_);
    out += "</time>";
    EndLine(out);
    out += "  </metadata>";
    EndLine(out);
}

void TrackGenerator::Waypoint(std::string& out, long index)
{
    // Waypoints lie scattered around the track's start.
    const auto lat = lat_ + static_cast<std::int64_t>((Uniform() - 0.5) * 40000);
    // Coordinates are in millionths of a degree, so waypoints lie within 0.02 degrees of latitude
    // and 0.03 of longitude of the start.
    const auto lon = lon_ + static_cast<std::int64_t>((Uniform() - 0.5) * 60000);
    out += "  <wpt lat=\"";
    AppendFixed(out, lat, 6);
    out += "\" lon=\"";
    AppendFixed(out, lon, 6);
    out += "\">";
    EndLine(out);
    out += "    <ele>";
    // Between 0 and 300 m above the start, as elevations are in tenths of a metre.
    AppendFixed(out, ele_ + static_cast<std::int64_t>(Uniform() * 3000), 1);
    out += "</ele>";
    EndLine(out);
    out += "    <name>";
    out += kPlaceNames[Random() % std::size(kPlaceNames)];
    out += ' ';
    AppendInt(out, index + 1);
    out += "</name>";
    EndLine(out);
    out += "    <sym>Flag, Blue</sym>";
    EndLine(out);
    out += "  </wpt>";
    EndLine(out);
}

void TrackGenerator::TrackPoint(std::string& out)
{
    // A walker's pace with a slowly turning heading, about 1.4 m a second.
    heading_ += (Uniform() - 0.5) * 0.3;
    // One metre is about 9.0 millionths of a degree of latitude and, near 46.5 degrees north, 13.1
    // of longitude. The factors are fixed, which suits a walk that stays near its start.
    const double step = 1.0 + Uniform() * 0.8;
    lat_ += static_cast<std::int64_t>(std::lround(std::cos(heading_) * step * 9.0));
    lon_ += static_cast<std::int64_t>(std::lround(std::sin(heading_) * step * 13.1));
    // Changes by -3 to 3 tenths of a metre a step.
    ele_ += static_cast<std::int64_t>(Random() % 7) - 3;
    // Advanced before writing, so the first point is one second after the time in the header.
    time_ += 1;
    out += "      <trkpt lat=\"";
    AppendFixed(out, lat_, 6);
    out += "\" lon=\"";
    AppendFixed(out, lon_, 6);
    out += "\">";
    EndLine(out);
    out += "        <ele>";
    AppendFixed(out, ele_, 1);
    out += "</ele>";
    EndLine(out);
    out += "        <time>";
    AppendTime(out, time_);
    out += "</time>";
    EndLine(out);
    out += "      </trkpt>";
    EndLine(out);
}

bool TrackGenerator::Next(std::string& out, std::size_t chunk_bytes)
{
    // The limit counts from what `out` already holds, so a caller may clear the string between
    // calls or let it grow. It is tested between pieces, so a chunk can run over by the last one.
    const std::size_t limit = out.size() + chunk_bytes;
    while (out.size() < limit) {
        switch (stage_) {
        case 0:
            Header(out);
            stage_ = 1;
            break;
        case 1:
            if (waypoint_index_ < waypoints_) {
                Waypoint(out, waypoint_index_++);
                // Leaves only the switch; the loop then checks the limit before the next waypoint.
                break;
            }
            Lines(out, {"  <trk>", "    <name>Generated walk</name>", "    <trkseg>"});
            stage_ = 2;
            break;
        case 2:
            if (point_index_ < options_.points) {
                TrackPoint(out);
                ++point_index_;
                break;
            }
            Lines(out, {"    </trkseg>", "  </trk>", "</gpx>"});
            stage_ = 3;
            // This last call has added text although it returns false, so the caller must still
            // use it. Further calls reach the default case and add nothing.
            return false;
        default:
            return false;
        }
    }
    return true;
}

std::string GenerateTrack(const TrackOptions& options)
{
    TrackGenerator generator(options);
    std::string text;
    // The text is not cleared between calls, so each one adds a further chunk to the end.
    while (generator.Next(text)) {
    }
    return text;
}

} // namespace plotwise::bench
