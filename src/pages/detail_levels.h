#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace plotwise {

/// Points of this level are drawn only from this zoom on, where every point
/// of a track is drawn.
inline constexpr std::uint8_t kDeepestDetailLevel = 15;

/// Web Mercator at zoom 0, in pixels: the world is 256 wide and high, x from
/// the antimeridian eastwards, y from the north edge (85.05°) southwards.
double MercatorX(double longitude);
double MercatorY(double latitude);

/// For each point of a run (its Web Mercator pixels at zoom 0), the
/// shallowest zoom from which a map must draw it: the points of level up to Z
/// are those the Douglas-Peucker simplification keeps with a tolerance of half
/// a pixel at zoom Z, so the line they draw lies within half a pixel of the
/// whole run's. The first and last point have level 0, and so has every
/// 16,384th, where long runs are cut into pieces simplified one by one; points
/// that no zoom below kDeepestDetailLevel needs have that level.
std::vector<std::uint8_t> DetailLevels(std::span<const double> x, std::span<const double> y);

} // namespace plotwise
