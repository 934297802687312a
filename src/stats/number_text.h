#pragma once

#include <cmath>
#include <optional>
#include <string_view>

namespace plotwise {

/// `text` without the spaces, tabs and line ends around it.
constexpr std::string_view TrimmedText(std::string_view text)
{
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_space(text[begin]))
        ++begin;
    while (end > begin && is_space(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

/// The finite number that `text` reads as (spaces around it, a sign and
/// leading zeros allowed, as GPX writes coordinates and elevations), rounded
/// as std::from_chars rounds it; NaN for any other text.
double GpxNumberOrNan(std::string_view text);

/// GpxNumberOrNan as an optional; inline, so that the value stays in a
/// register (an optional<double> returned from a call goes through memory).
inline std::optional<double> ParseGpxNumber(std::string_view text)
{
    const double value = GpxNumberOrNan(text);
    return std::isnan(value) ? std::nullopt : std::optional<double>(value);
}

} // namespace plotwise
