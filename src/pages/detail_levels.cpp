#include "pages/detail_levels.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace plotwise {
namespace {

// The shallowest zoom at which half a pixel is less than `significance`.
std::uint8_t LevelOf(double significance)
{
    double half_pixel = 0.5;
    for (std::uint8_t zoom = 0; zoom < kDeepestDetailLevel; ++zoom, half_pixel /= 2)
        if (half_pixel < significance)
            return zoom;
    return kDeepestDetailLevel;
}

// The longest piece of a run that is simplified as one.
constexpr std::size_t kLongestPiece = 16384;

} // namespace

double MercatorX(double longitude)
{
    return (longitude + 180) / 360 * 256;
}

double MercatorY(double latitude)
{
    // The poles lie at infinity; the map stops where it is square.
    constexpr double kEdge = 85.0511287798066;
    const double sine = std::sin(std::clamp(latitude, -kEdge, kEdge) * std::numbers::pi / 180);
    return (0.5 - std::log((1 + sine) / (1 - sine)) / (4 * std::numbers::pi)) * 256;
}

std::vector<std::uint8_t> DetailLevels(std::span<const double> x, std::span<const double> y)
{
    const std::size_t n = x.size();
    std::vector<std::uint8_t> levels(n, kDeepestDetailLevel);
    if (n == 0)
        return levels;
    // Each stretch to split, with the significance of the point that made it:
    // a point is kept only while every split above it is.
    struct Stretch {
        std::size_t first;
        std::size_t last;
        double cap;
    };
    // Long runs are split into pieces whose ends are always drawn, so that
    // a track that goes round and round (laps of a field) costs what its
    // pieces do, not the square of its length.
    std::vector<Stretch> stretches;
    for (std::size_t first = 0; first < n - 1; first += kLongestPiece)
        stretches.push_back({first, std::min(first + kLongestPiece, n - 1), std::numeric_limits<double>::infinity()});
    for (std::size_t end = 0; end < n; end += kLongestPiece)
        levels[end] = 0;
    levels.back() = 0;
    while (!stretches.empty()) {
        const Stretch s = stretches.back();
        stretches.pop_back();
        if (s.last - s.first < 2)
            continue;
        // The point farthest from the segment between the stretch's ends,
        // by the square of its distance.
        const double ax = x[s.first];
        const double ay = y[s.first];
        const double dx = x[s.last] - ax;
        const double dy = y[s.last] - ay;
        const double length2 = dx * dx + dy * dy;
        const double inverse = length2 > 0 ? 1 / length2 : 0;
        std::size_t farthest = s.first + 1;
        double distance = -1;
        for (std::size_t i = s.first + 1; i < s.last; ++i) {
            const double px = x[i] - ax;
            const double py = y[i] - ay;
            const double t = std::clamp((px * dx + py * dy) * inverse, 0.0, 1.0);
            const double ex = px - t * dx;
            const double ey = py - t * dy;
            const double d = ex * ex + ey * ey;
            if (d > distance) {
                distance = d;
                farthest = i;
            }
        }
        const double significance = std::min(std::sqrt(distance), s.cap);
        levels[farthest] = LevelOf(significance);
        // Points no zoom needs split nothing any zoom needs.
        if (levels[farthest] == kDeepestDetailLevel)
            continue;
        stretches.push_back({s.first, farthest, significance});
        stretches.push_back({farthest, s.last, significance});
    }
    return levels;
}

} // namespace plotwise
