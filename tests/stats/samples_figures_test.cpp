// The figures of real GPX files, as measured when the rules were chosen (the
// comparison with gpxpy in docs/climb.md); a change of rule shows here. The
// files of several segments (garmin-gpsmap64s, garmin-oregon600, link2gps)
// measure each segment's own way, none of the steps between them.
#include "stats/measure_file.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace plotwise {
namespace {

// Marks a figure that must be absent for a file, as opposed to one measured as 0.
constexpr std::optional<double> kNone = std::nullopt;

// One file and its expected figures. Distances and climbs are given to 0.1 m and times to 0.001 s,
// the steps in which ExpectRounded compares them.
struct SampleCase {
    const char* file;
    std::uint64_t points;
    std::size_t runs;
    double distance_m;
    double ascent_m;
    double descent_m;
    std::optional<double> duration_s;
    std::optional<double> moving_time_s;
    std::uint64_t points_without_time;
    std::uint64_t points_without_ele;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SampleCase. It makes a failure name the file instead of dumping the bytes of the struct.
void PrintTo(const SampleCase& sample, std::ostream* out)
{
    *out << sample.file;
}

class Samples : public testing::TestWithParam<SampleCase> {};

// The measured figures are rounded as the JSON prints them.
void ExpectRounded(std::optional<double> actual, std::optional<double> expected, double unit, const char* what)
{
    // A failed ASSERT leaves only this helper, so the caller goes on to the next figure. Past this
    // line both values exist or neither does, so testing one is enough.
    ASSERT_EQ(actual.has_value(), expected.has_value()) << what;
    if (actual) {
        // Half a unit accepts what would round to the expected figure: 16624.46 passes for 16624.5
        // with a unit of 0.1, as it is 0.04 away. The small extra term absorbs floating point
        // error at an exact half.
        EXPECT_NEAR(*actual, *expected, unit / 2 + 1e-9) << what;
    }
}

TEST_P(Samples, GiveTheFiguresMeasuredWhenTheRulesWereChosen)
{
    const SampleCase& sample = GetParam();

    const MeasuredFile measured = MeasureTrackFile(test::SamplePath(sample.file));

    const Figures& total = measured.figures.total;
    EXPECT_EQ(total.points, sample.points);
    EXPECT_EQ(measured.figures.runs.size(), sample.runs);
    // The plain doubles of the sample turn into optionals here, so one helper serves both the
    // figures that are required and those that may be absent.
    ExpectRounded(total.distance_m, sample.distance_m, 0.1, "distance");
    ExpectRounded(total.ascent_m, sample.ascent_m, 0.1, "ascent");
    ExpectRounded(total.descent_m, sample.descent_m, 0.1, "descent");
    ExpectRounded(total.duration_s, sample.duration_s, 0.001, "duration");
    ExpectRounded(total.moving_time_s, sample.moving_time_s, 0.001, "moving time");
    EXPECT_EQ(total.moving_speed_mps.has_value(), total.moving_time_s.has_value()) << "speeds with a moving time";
    // An absent speed counts as 0 and passes. A speed that is present must stay below the limit,
    // even in files whose recorded positions jump.
    EXPECT_LT(total.moving_speed_mps.value_or(0), kFastestMps);
    EXPECT_LT(total.avg_speed_mps.value_or(0), kFastestMps);
    EXPECT_EQ(total.points_without_time, sample.points_without_time);
    EXPECT_EQ(total.points_without_ele, sample.points_without_ele);
}

// Each row becomes a test of its own, with the columns in the order of the fields of SampleCase.
// Missing data affects only the figures that need it: the Strava route has no times at all and so
// no duration, but its distance and climb are still measured, and the OpenCPN route has no
// elevations and so a climb of 0. The files without usable points give zero sums and no runs.
INSTANTIATE_TEST_SUITE_P(
    Stats, Samples,
    testing::Values(
        SampleCase{"expertgps-crlf-waypoints-routes.gpx", 132, 2, 11194.0, 220.2, 220.2, kNone, kNone, 1, 1},
        SampleCase{"garmin-basecamp-charref-names-wptx1.gpx", 1911, 2, 16353.5, 707.3, 703.0, 20942.0, 14432.0, 0, 0},
        SampleCase{"garmin-gpsmap64s-track-large.gpx", 3540, 1, 18188.1, 1294.8, 1350.6, 36622.0, 24796.0, 0, 0},
        SampleCase{"garmin-mapsource-no-points.gpx", 0, 0, 0.0, 0.0, 0.0, kNone, kNone, 0, 0},
        SampleCase{"garmin-oregon600-tabs-segments.gpx", 16, 1, 61.8, 6.0, 0.0, 42.0, 42.0, 0, 0},
        SampleCase{"google-mytracks-gpx10.gpx", 415, 2, 4446.0, 205.4, 222.4, 1850.0, 1809.0, 2, 2},
        SampleCase{"gpsbabel-quot-entity-names.gpx", 39, 1, 0.0, 0.0, 0.0, kNone, kNone, 0, 6},
        SampleCase{"invalid-coordinates-undefined.gpx", 0, 0, 0.0, 0.0, 0.0, kNone, kNone, 0, 0},
        SampleCase{"ios-open-gpx-tracker-crlf-tabs.gpx", 15, 2, 38.9, 1.9, 0.0, 21.0, 21.0, 0, 1},
        SampleCase{"link2gps-cr-only.gpx", 182, 1, 3072.5, 74.7, 54.1, 3036.0, 2464.0, 0, 0},
        SampleCase{"link2gps-cr-only-large.gpx", 7968, 1, 1594981.1, 8550.7, 9511.1, 57645.0, 52188.0, 0, 0},
        SampleCase{"opencpn-route-crlf.gpx", 16, 1, 62606.6, 0.0, 0.0, kNone, kNone, 0, 16},
        SampleCase{"qlandkarte-lon-first.gpx", 13, 3, 25739.7, 0.0, 0.0, kNone, kNone, 5, 12},
        SampleCase{"opentracks-cdata-names-third-line.gpx", 6, 2, 333.1, 0.0, 0.0, 4.924, 4.567, 0, 0},
        SampleCase{"osmand-track-large.gpx", 4592, 1, 16624.5, 557.8, 563.8, 13805.0, 11291.0, 0, 0},
        SampleCase{"strava-route.gpx", 113, 1, 4529.9, 2.0, 17.5, kNone, kNone, 113, 0}));

} // namespace
} // namespace plotwise
