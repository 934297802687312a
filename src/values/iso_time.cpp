#include "values/iso_time.h"

#include "values/xml_space.h"

#include <cstdint>
#include <cstring>

namespace plotwise {
namespace {

// The number of `count` digits at `at`, or -1.
int Digits(std::string_view text, std::size_t at, std::size_t count)
{
    if (at + count > text.size())
        return -1;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        const unsigned digit = static_cast<unsigned char>(text[i]) - unsigned('0');
        if (digit > 9)
            return -1;
        value = value * 10 + static_cast<int>(digit);
    }
    return value;
}

// The two digits at `at`, which the caller has checked lie within `text`.
int TwoDigits(std::string_view text, std::size_t at)
{
    const unsigned tens = static_cast<unsigned char>(text[at]) - unsigned('0');
    const unsigned ones = static_cast<unsigned char>(text[at + 1]) - unsigned('0');
    return tens <= 9 && ones <= 9 ? static_cast<int>(tens * 10 + ones) : -1;
}

bool IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian calendar).
std::int64_t DaysFromCivil(std::int64_t year, int month, int day)
{
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t year_of_era = year - era * 400;
    const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

} // namespace

std::optional<double> IsoTimeReader::Read(std::string_view raw)
{
    // YYYY-MM-DDThh:mm:ss, then an optional fraction and zone.
    const std::string_view text = TrimmedText(raw);
    if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    if (!valid_ || std::memcmp(date_, text.data(), sizeof date_) != 0) {
        const int year = Digits(text, 0, 4);
        const int month = Digits(text, 5, 2);
        const int day = Digits(text, 8, 2);
        if (year < 0 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
            return std::nullopt;
        std::memcpy(date_, text.data(), sizeof date_);
        days_ = DaysFromCivil(year, month, day);
        valid_ = true;
    }
    const int hour = TwoDigits(text, 11);
    const int minute = TwoDigits(text, 14);
    const int second = TwoDigits(text, 17);
    if (hour < 0 || hour > 24 || minute < 0 || minute > 59 || second < 0 || second > 60 ||
        (hour == 24 && (minute != 0 || second != 0)))
        return std::nullopt;

    std::size_t at = 19;
    double fraction = 0;
    if (at < text.size() && text[at] == '.') {
        double scale = 0.1;
        const std::size_t first_digit = ++at;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, scale /= 10)
            fraction += (text[at] - '0') * scale;
        if (at == first_digit)
            return std::nullopt;
    }

    int offset_minutes = 0;
    if (at < text.size() && text[at] == 'Z') {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        const int sign = text[at] == '-' ? -1 : 1;
        const int zone_hours = Digits(text, at + 1, 2);
        at += 3;
        int zone_minutes = 0;
        if (at < text.size()) {
            at += text[at] == ':';
            zone_minutes = Digits(text, at, 2);
            at += 2;
        }
        if (zone_hours < 0 || zone_hours > 14 || zone_minutes < 0 || zone_minutes > 59)
            return std::nullopt;
        offset_minutes = sign * (zone_hours * 60 + zone_minutes);
    }
    if (at != text.size())
        return std::nullopt;
    offset_minutes_ = offset_minutes;

    const std::int64_t seconds =
        days_ * 86400 + hour * 3600 + minute * 60 + second - static_cast<std::int64_t>(offset_minutes) * 60;
    return static_cast<double>(seconds) + fraction;
}

std::optional<double> ParseIsoTime(std::string_view text)
{
    return IsoTimeReader().Read(text);
}

std::optional<int> IsoTimeOffsetMinutes(std::string_view text)
{
    IsoTimeReader reader;
    if (!reader.Read(text))
        return std::nullopt;
    return reader.OffsetMinutes();
}

} // namespace plotwise
