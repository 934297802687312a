// Levels of detail: at every zoom, the points drawn keep the line within half
// a pixel of the whole run, and the ends are always drawn.
#include "pages/detail_levels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace plotwise {
namespace {

struct Track {
    std::string name;
    std::vector<double> x;
    std::vector<double> y;
};

double SegmentDistance(double px, double py, double ax, double ay, double bx, double by)
{
    const double dx = bx - ax;
    const double dy = by - ay;
    const double length2 = dx * dx + dy * dy;
    const double t = length2 > 0 ? std::clamp(((px - ax) * dx + (py - ay) * dy) / length2, 0.0, 1.0) : 0;
    return std::hypot(px - ax - t * dx, py - ay - t * dy);
}

std::vector<Track> Tracks()
{
    std::vector<Track> tracks;
    // A walk of 1 s steps of a few metres (at zoom 0 a metre is about 6e-6).
    Track walk{"random walk", {}, {}};
    std::mt19937_64 random(7);
    std::normal_distribution<double> step(0, 2e-5);
    double x = MercatorX(7.9);
    double y = MercatorY(46.5);
    double heading = 0;
    for (int i = 0; i < 20000; ++i) {
        heading += step(random) * 5e3;
        x += std::cos(heading) * 1.5e-5 + step(random) * 0.1;
        y += std::sin(heading) * 1.5e-5 + step(random) * 0.1;
        walk.x.push_back(x);
        walk.y.push_back(y);
    }
    tracks.push_back(walk);
    // Out and back along the same line: the far end must stay.
    Track out_and_back{"out and back", {}, {}};
    for (int i = 0; i <= 2000; ++i) {
        const double along = i <= 1000 ? i : 2000 - i;
        out_and_back.x.push_back(100 + along * 1e-4);
        out_and_back.y.push_back(90 + along * 5e-5);
    }
    tracks.push_back(out_and_back);
    Track spiral{"spiral", {}, {}};
    for (int i = 0; i < 5000; ++i) {
        const double angle = i * 0.05;
        spiral.x.push_back(128 + std::cos(angle) * i * 1e-5);
        spiral.y.push_back(100 + std::sin(angle) * i * 1e-5);
    }
    tracks.push_back(spiral);
    // Forty laps of a field, each a little off the one before.
    Track laps{"laps", {}, {}};
    for (int i = 0; i < 40 * 2000; ++i) {
        const double angle = i * 2 * std::numbers::pi / 2000;
        laps.x.push_back(130 + std::cos(angle) * 3e-4 + i * 1e-10);
        laps.y.push_back(90 + std::sin(angle) * 2e-4);
    }
    tracks.push_back(laps);
    tracks.push_back({"standing still", std::vector<double>(500, 50.0), std::vector<double>(500, 60.0)});
    tracks.push_back({"two points", {1, 2}, {1, 2}});
    tracks.push_back({"one point", {1}, {1}});
    return tracks;
}

TEST(DetailLevels, EveryZoomDrawsWithinHalfAPixelOfTheWholeRun)
{
    for (const Track& track : Tracks()) {
        SCOPED_TRACE(track.name);
        const std::vector<std::uint8_t> levels = DetailLevels(track.x, track.y);
        ASSERT_EQ(levels.size(), track.x.size());
        EXPECT_EQ(levels.front(), 0);
        EXPECT_EQ(levels.back(), 0);
        for (int zoom = 0; zoom <= kDeepestDetailLevel; ++zoom) {
            const double half_pixel = 0.5 / std::pow(2.0, zoom);
            std::size_t previous = 0;
            double worst = 0;
            for (std::size_t i = 1; i < levels.size(); ++i) {
                if (levels[i] > zoom)
                    continue;
                for (std::size_t k = previous + 1; k < i; ++k)
                    worst = std::max(worst, SegmentDistance(track.x[k], track.y[k], track.x[previous],
                                                            track.y[previous], track.x[i], track.y[i]));
                previous = i;
            }
            EXPECT_LE(worst, half_pixel) << "zoom " << zoom;
        }
        EXPECT_TRUE(std::all_of(levels.begin(), levels.end(), [](int level) { return level <= kDeepestDetailLevel; }));
    }
}

TEST(DetailLevels, ShallowZoomsDrawFewPoints)
{
    const Track walk = Tracks().front();
    const std::vector<std::uint8_t> levels = DetailLevels(walk.x, walk.y);
    const auto drawn_at = [&](int zoom) {
        return std::count_if(levels.begin(), levels.end(), [&](int level) { return level <= zoom; });
    };
    // The walk spans some 80 pixels at zoom 8: a few dozen points draw it.
    EXPECT_LT(drawn_at(8), static_cast<long>(walk.x.size() / 100));
    EXPECT_LT(drawn_at(12), drawn_at(14));
    EXPECT_EQ(drawn_at(kDeepestDetailLevel), static_cast<long>(walk.x.size()));
}

TEST(DetailLevels, MercatorMatchesTheMapsPixels)
{
    // Leaflet's own pixels at zoom 0 for these places.
    EXPECT_DOUBLE_EQ(MercatorX(-180), 0);
    EXPECT_DOUBLE_EQ(MercatorX(180), 256);
    EXPECT_NEAR(MercatorY(0), 128, 1e-12);
    EXPECT_NEAR(MercatorY(85.0511287798066), 0, 1e-9);
    EXPECT_NEAR(MercatorY(-90), 256, 1e-9);
    EXPECT_NEAR(MercatorY(46.5), 90.560839, 1e-6);
}

} // namespace
} // namespace plotwise
