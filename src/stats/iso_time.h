#pragma once

#include <optional>
#include <string_view>

namespace plotwise {

/// Seconds since 1970-01-01T00:00:00Z of a time as GPX writes it: an ISO 8601
/// date and time ("2024-05-01T10:22:03Z"), perhaps with a fraction of a second
/// and a zone ("Z", "+02:00", "-0530", "+02"; none reads as UTC), spaces
/// around it allowed. None for any other text.
std::optional<double> ParseIsoTime(std::string_view text);

} // namespace plotwise
