#pragma once

namespace plotwise {

/// The units figures are shown in: km, m and km/h, or mi, ft and mph. Every
/// figure is kept and written in SI units; these are for people.
enum class Units { Metric, Imperial };

inline constexpr double kMetresPerMile = 1609.344;
inline constexpr double kMetresPerFoot = 0.3048;
inline constexpr double kMetresPerSecondPerMph = kMetresPerMile / 3600;

} // namespace plotwise
