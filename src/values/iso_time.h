#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace plotwise {

/// Reads times as GPX writes them, keeping the last date it read: the points
/// of a track share their date for hours, and it is worked out once.
class IsoTimeReader {
public:
    /// As ParseIsoTime.
    std::optional<double> Read(std::string_view text);
    /// Minutes east of UTC of the zone of the last time read ("Z" or none: 0).
    int OffsetMinutes() const { return offset_minutes_; }

private:
    char date_[10] = {}; // YYYY-MM-DD
    std::int64_t days_ = 0;
    bool valid_ = false;
    int offset_minutes_ = 0;
};

/// Seconds since 1970-01-01T00:00:00Z of a time as GPX writes it: an ISO 8601
/// date and time ("2024-05-01T10:22:03Z"), perhaps with a fraction of a second
/// and a zone ("Z", "+02:00", "-0530", "+02"; none reads as UTC), spaces
/// around it allowed. None for any other text.
std::optional<double> ParseIsoTime(std::string_view text);

/// Minutes east of UTC of the zone a time is written in, when it reads as
/// ParseIsoTime reads it.
std::optional<int> IsoTimeOffsetMinutes(std::string_view text);

} // namespace plotwise
