#pragma once

#include "track/xml_space.h"

#include <cmath>
#include <optional>
#include <string_view>

namespace plotwise {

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
