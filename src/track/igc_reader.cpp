/*
 * Reads an IGC flight log block by block, joins the bytes into lines and hands on each B record
 * that can be read as a track point, in file order. H records produce no points: they set the
 * date, pilot and glider that later fixes draw on, so a header counts only for what follows it. A
 * fix goes from fixed columns to whole numbers, then through IgcDegrees to decimal text, which is
 * read back as the point's form and value. The points form one run, named when the first of them
 * is handed on.
 */
#include "track/igc_reader.h"

#include "values/earth.h"
#include "values/utf8.h"

#include <cstring>
#include <vector>

namespace plotwise {
namespace {

// IGC lines are short; a longer one is passed over, so memory stays bounded.
constexpr std::size_t kLongestLine = 1024;
constexpr std::size_t kBlock = 1 << 16;
// A B record: B HHMMSS DDMMmmmN DDDMMmmmE V PPPPP GGGGG.
constexpr std::size_t kFixLength = 35;
constexpr std::int64_t kDay = 86400;

// Reads exactly `count` digits from `at`; a sign, a space or too short a text gives false. On
// false `value` may be unset or half built, so callers use it only after true.
bool Digits(std::string_view text, std::size_t at, std::size_t count, int& value)
{
    if (at + count > text.size())
        return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t DaysOf(int year, int month, int day)
{
    // January and February count to the year before, so a leap day comes last in its year. For
    // 2001-07-16: y 2001, era 5, yoe 1, mp 4, doy 122 + 15 = 137, doe 502, and 5 * 146097 + 502 -
    // 719468 = 11519 days.
    const int y = year - (month <= 2 ? 1 : 0);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int mp = (month + 9) % 12;
    // The days before a month counted from March: 0, 31, 61, 92, 122 and so on.
    const int doy = (153 * mp + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<std::int64_t>(era) * 146097 + doe - 719468;
}

// Holds for 0 to 99; a larger value would give a first character that is no digit.
void AppendTwo(std::string& out, std::int64_t value)
{
    out += static_cast<char>('0' + value / 10);
    out += static_cast<char>('0' + value % 10);
}

// The time as ISO 8601 writes it, "2001-07-16T16:02:40Z".
std::string IsoTimeOf(std::int64_t seconds)
{
    // Rounded down, not towards zero, so that of_day is never negative: -1 second is day -1 at
    // 86399, the last second of 1969.
    const std::int64_t days = seconds >= 0 ? seconds / kDay : (seconds - kDay + 1) / kDay;
    const std::int64_t of_day = seconds - days * kDay;
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Takes out the leap days before dividing by 365. Day 11519 gives era 5 and doe 502, hence yoe
    // 1, doy 137, mp 4, and so 2001-07-16: DaysOf backwards.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    std::string text = std::to_string(year);
    text += '-';
    AppendTwo(text, month);
    text += '-';
    AppendTwo(text, day);
    text += 'T';
    AppendTwo(text, of_day / 3600);
    text += ':';
    AppendTwo(text, of_day / 60 % 60);
    text += ':';
    AppendTwo(text, of_day % 60);
    text += 'Z';
    return text;
}

// The value of an H record: after its first ':', else after its five-byte
// code ("HFPLTPILOT:Bill Bloggs", "HFGIDABCD"), without the spaces around it.
std::string HeaderValue(std::string_view line)
{
    const std::size_t colon = line.find(':');
    // Needs a line of at least five bytes, or substr throws; Header checks that first.
    std::string_view value = colon != std::string_view::npos ? line.substr(colon + 1) : line.substr(5);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    std::string text;
    AppendUtf8Text(text, value);
    return text;
}

// Holds the state of one pass over one file, so Read is called once for each object.
class IgcReader {
public:
    IgcReader(ByteReader& igc, PointSink& sink) : igc_(igc), points_(sink), block_(kBlock) {}

    TrackReading Read()
    {
        bool last_line_ended = true;
        std::size_t got;
        while ((got = igc_.Read(block_.data(), block_.size())) > 0) {
            offset_ += got;
            std::string_view bytes(block_.data(), got);
            while (!bytes.empty()) {
                const std::size_t newline = bytes.find('\n');
                const std::string_view piece = bytes.substr(0, newline);
                // A line may span blocks, so its pieces gather in line_. Once one piece doesn't
                // fit, the rest of the line is dropped too, until EndLine clears the flag.
                if (!line_lost_ && line_.size() + piece.size() <= kLongestLine)
                    line_.append(piece);
                else
                    line_lost_ = true;
                if (newline == std::string_view::npos) {
                    last_line_ended = false;
                    break;
                }
                EndLine(false);
                last_line_ended = true;
                bytes.remove_prefix(newline + 1);
            }
        }
        // A file that ends in a newline, or an empty one, has no line left over here.
        if (!last_line_ended)
            EndLine(true);
        return points_.Finish();
    }

private:
    void EndLine(bool at_end)
    {
        std::string_view line = line_;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line_lost_ && !line.empty()) {
            if (line[0] == 'B')
                Fix(line, at_end);
            else if (line[0] == 'H')
                Header(line);
        }
        line_.clear();
        line_lost_ = false;
    }

    void Header(std::string_view line)
    {
        if (line.size() < 5)
            return;
        // The code follows the 'H' and one more letter: "HFDTE160701" gives "DTE", with the date
        // from the sixth byte on.
        const std::string_view code = line.substr(2, 3);
        if (code == "DTE") {
            std::string_view date = line.substr(5);
            if (date.substr(0, 5) == "DATE:")
                date.remove_prefix(5);
            int day;
            int month;
            int year;
            if (Digits(date, 0, 2, day) && Digits(date, 2, 2, month) && Digits(date, 4, 2, year) && month >= 1 &&
                month <= 12 && day >= 1 && day <= 31) {
                // Two-digit years 80 to 99 are 1980 to 1999, and 00 to 79 are 2000 to 2079.
                day_ = DaysOf(year < 80 ? 2000 + year : 1900 + year, month, day);
                // A new date is the day of the fixes after it, so midnights counted from the old
                // date must not be added to it.
                day_turns_ = 0;
                last_of_day_.reset();
            }
        } else if (code == "PLT") {
            pilot_ = HeaderValue(line);
        } else if (code == "GTY") {
            glider_ = HeaderValue(line);
        } else if (code == "GID") {
            glider_id_ = HeaderValue(line);
        }
    }

    // Gives "pilot — glider (id)", less whatever the headers left out; empty when they named
    // nothing.
    std::string RunName() const
    {
        std::string glider = glider_;
        if (!glider_id_.empty())
            glider += glider.empty() ? glider_id_ : " (" + glider_id_ + ")";
        if (pilot_.empty())
            return glider;
        return glider.empty() ? pilot_ : pilot_ + " \u2014 " + glider;
    }

    void Fix(std::string_view line, bool at_end)
    {
        if (line.size() < kFixLength) {
            // A last line cut short is where the file was cut off.
            if (at_end)
                points_.Warn(CutOffWarning(offset_));
            else
                points_.LeftOut();
            return;
        }
        int hours;
        int minutes;
        int seconds;
        int lat_degrees;
        int lat_thousandths;
        int lon_degrees;
        int lon_thousandths;
        const char ns = line[14];
        const char ew = line[23];
        // The numbers are set only if each Digits call succeeds, so nothing below may use them
        // before this test. Minutes come in thousandths, 0 to 59999; the degrees have no bound
        // yet.
        if (!Digits(line, 1, 2, hours) || !Digits(line, 3, 2, minutes) || !Digits(line, 5, 2, seconds) ||
            !Digits(line, 7, 2, lat_degrees) || !Digits(line, 9, 5, lat_thousandths) ||
            !Digits(line, 15, 3, lon_degrees) || !Digits(line, 18, 5, lon_thousandths) || (ns != 'N' && ns != 'S') ||
            (ew != 'E' && ew != 'W') || lat_thousandths >= 60000 || lon_thousandths >= 60000) {
            points_.LeftOut();
            return;
        }
        const std::string lat = IgcDegrees(lat_degrees, lat_thousandths, ns == 'S');
        const std::string lon = IgcDegrees(lon_degrees, lon_thousandths, ew == 'W');
        if (!lat_.Read(Padded(lat_text_, lat)) || !lon_.Read(Padded(lon_text_, lon)) ||
            !IsOnGlobe(lat_.value(), lon_.value())) {
            points_.LeftOut();
            return;
        }
        TrackPoint& point = point_;
        point.lat = lat_.form();
        point.lon = lon_.form();
        point.latitude = lat_.value();
        point.longitude = lon_.value();
        point.element = PointElement::TrackPoint;
        // point_ is used again for each fix, so what the last one set must be cleared.
        point.ele.reset();
        point.time.reset();
        point.seconds.reset();
        if (points_.WantsValues()) {
            // The GPS altitude where the fix is valid and gives one; else the
            // pressure altitude; 0 in both is no reading.
            const std::string_view pressure = line.substr(25, 5);
            const std::string_view gps = line.substr(30, 5);
            const bool valid = line[24] == 'A';
            const auto reading = [&](std::string_view text) {
                return ele_.Read(Padded(ele_text_, text)) && ele_.value() != 0;
            };
            // Both readings go through ele_, so it holds the one accepted last: the pressure
            // altitude is tried only if the GPS one was not taken.
            if ((valid && reading(gps)) || reading(pressure)) {
                point.ele = ele_.form();
                point.elevation = ele_.value();
            }
            if (day_) {
                const int of_day = hours * 3600 + minutes * 60 + seconds;
                // A fall of more than half a day means midnight has passed: from 86390 (23:59:50)
                // to 5, the day goes up by one. A smaller step back, such as a few seconds, stays
                // on the same day.
                if (last_of_day_ && of_day < *last_of_day_ - kDay / 2)
                    ++day_turns_;
                last_of_day_ = of_day;
                const std::int64_t at = (*day_ + day_turns_) * kDay + of_day;
                if (hours < 24 && minutes < 60 && seconds < 60) {
                    time_ = IsoTimeOf(at);
                    point.time = time_;
                    point.seconds = static_cast<double>(at);
                }
            }
        }
        // Waits for a fix that is handed on, so the headers before it can name the run, and a file
        // without such a fix begins none.
        if (!run_begun_) {
            run_begun_ = true;
            const std::string name = RunName();
            if (name.empty())
                points_.BeginRun();
            else
                points_.BeginRun(MarkupOfText(name));
        }
        points_.HandOn(point);
    }

    // Copies `text` to where kCoordinatePadding bytes can be read after it. Append is used because
    // it reads no further than `text` itself, which has no such padding. The view holds until
    // `held` is changed again.
    static std::string_view Padded(HeldText& held, std::string_view text)
    {
        held.Resize(0);
        held.Append(text);
        return held.view();
    }

    ByteReader& igc_;
    TrackPoints points_;
    std::vector<char> block_;
    // Bytes read so far, which at the end of the file is where it was cut off.
    std::uint64_t offset_ = 0;
    std::string line_;
    bool line_lost_ = false;
    // Unset until a valid date header; fixes before it have no time.
    std::optional<std::int64_t> day_;
    std::int64_t day_turns_ = 0;
    std::optional<int> last_of_day_;
    std::string pilot_;
    std::string glider_;
    std::string glider_id_;
    bool run_begun_ = false;
    // One store for each number, so that reading one leaves the text of the others in place.
    HeldText lat_text_;
    HeldText lon_text_;
    HeldText ele_text_;
    PageDecimal lat_;
    PageDecimal lon_;
    PageDecimal ele_;
    std::string time_;
    TrackPoint point_;
};

} // namespace

std::string IgcDegrees(int degrees, int thousandths, bool negative)
{
    // DD + MMmmm/60000 is seldom a finite decimal: 7 places, rounded half
    // up, keep every fix within a centimetre, and the exact value where it
    // has no more places.
    const std::int64_t total = std::int64_t{degrees} * 60000 + thousandths;
    // Adding 30000, half the divisor, rounds half up. 45 degrees and 30500 thousandths make
    // 2730500 in total and 455083333 steps: "45.5083333".
    const std::int64_t steps = (total * 10'000'000 + 30000) / 60000;
    std::string digits = std::to_string(steps % 10'000'000);
    // Puts back the zeros to_string leaves out: 167 steps are "0000167", so 0.0000167 and not
    // 0.167.
    digits.insert(0, 7 - digits.size(), '0');
    while (!digits.empty() && digits.back() == '0')
        digits.pop_back();
    // Zero gets no sign, so 0 degrees south is "0" and not "-0".
    std::string text = negative && steps != 0 ? "-" : "";
    text += std::to_string(steps / 10'000'000);
    if (!digits.empty())
        text += '.' + digits;
    return text;
}

TrackReading ReadIgcPoints(ByteReader& igc, PointSink& sink)
{
    return IgcReader(igc, sink).Read();
}

} // namespace plotwise
