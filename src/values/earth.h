#pragma once

#include <cmath>
#include <cstdint>
#include <string_view>

namespace plotwise {

namespace detail {
// The value of a short plain decimal such as "6371.071": an exact integer
// over an exact power of ten, which rounds as the compiler reads a literal.
constexpr double ShortDecimal(std::string_view text)
{
    std::uint64_t digits = 0;
    double scale = 1;
    bool fraction = false;
    for (const char c : text) {
        if (c == '.') {
            fraction = true;
            continue;
        }
        digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
        if (fraction)
            scale *= 10;
    }
    return static_cast<double>(digits) / scale;
}
} // namespace detail

/// The earth's radius in kilometres, as every distance of the program uses
/// it: the figures and the scripts of every page, which write this text.
inline constexpr std::string_view kEarthRadiusKmText = "6371.071";
inline constexpr double kEarthRadiusKm = detail::ShortDecimal(kEarthRadiusKmText);
inline constexpr double kEarthRadiusM = kEarthRadiusKm * 1000.0;

/// True for a latitude and a longitude on the globe, in degrees. Points off
/// it are left out of pages and figures alike.
inline bool IsOnGlobe(double lat, double lon)
{
    return std::abs(lat) <= 90 && std::abs(lon) <= 180;
}

} // namespace plotwise
