/*
 * Checks the figures measured from tracks, routes and waypoints: distance, climb, times, speeds,
 * bounds and sensor readings. Most tests build a list of Pt, which Measure writes out as GPX text,
 * scans into a TrackStats and turns into TrackFigures, so scanner and statistics are exercised
 * together. Others feed ClimbCounter, HaversineM, AddFileFigures or RecordWithoutPosition
 * directly, or measure a file from the test data. The helpers take and return whole vectors of
 * points, so a case can be composed by nesting calls. Each test builds its own input and no state
 * is shared between them.
 */
#include "stats/track_figures.h"

#include "stats/measure_file.h"

#include "support/string_io.h"
#include "track/gpx_scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <string>
#include <vector>

namespace plotwise {
namespace {

// Along a meridian a degree is the same length everywhere.
const double kMetresPerDegree = kEarthRadiusM * std::acos(-1.0) / 180;

// A point as a test writes it; TrackPoint only views such texts.
struct Pt {
    // Coordinates are kept as text so that a test decides exactly what the scanner reads, stray
    // spaces, leading zeros and out-of-range values included.
    std::string lat = "0";
    std::string lon = "0";
    // An empty optional leaves the element out of the GPX altogether, which is a different input
    // from an element whose text does not read as a number or a time.
    std::optional<std::string> ele = std::nullopt;
    std::optional<std::string> time = std::nullopt;
    PointElement element = PointElement::TrackPoint;
    // Needed between two runs of the same kind, since a change of element opens a new run by
    // itself. Waypoints have no enclosing element, so between them the flag changes nothing in the
    // text.
    bool starts_run = false;
    // Set this on track points alone, and not on the first of a run: Measure writes the closing
    // and opening segment tags whatever the element is, and on a first point that would put an
    // empty segment in front.
    bool starts_segment = false; // of a track
};

// The points as a GPX file, read by the scanner as any file is: each run is
// a track, a route or waypoints of its own.
TrackFigures Measure(const std::vector<Pt>& points)
{
    std::string gpx = "<gpx>";
    // Holds the closing tags of the run being written. It is empty until the first run opens, so
    // the same append serves for the first run, for later ones and for the end of the file.
    std::string run_end;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Pt& p = points[i];
        // The test for the first index has to come first, because the last condition looks at the
        // point before.
        if (i == 0 || p.starts_run || p.element != points[i - 1].element) {
            gpx += run_end;
            const bool track = p.element == PointElement::TrackPoint;
            gpx += p.element == PointElement::Waypoint ? "" : track ? "<trk><trkseg>" : "<rte>";
            run_end = p.element == PointElement::Waypoint ? "" : track ? "</trkseg></trk>" : "</rte>";
        }
        // This comes after the run has been opened, so the tags split a segment that exists.
        if (p.starts_segment)
            gpx += "</trkseg><trkseg>";
        const char* const tag = p.element == PointElement::Waypoint     ? "wpt"
                                : p.element == PointElement::TrackPoint ? "trkpt"
                                                                        : "rtept";
        // The texts go in without escaping, so a Pt must not hold characters that mean something
        // in XML, such as an ampersand or a less-than sign.
        gpx += std::string("<") + tag + " lat=\"" + p.lat + "\" lon=\"" + p.lon + "\">";
        if (p.ele)
            gpx += "<ele>" + *p.ele + "</ele>";
        if (p.time)
            gpx += "<time>" + *p.time + "</time>";
        gpx += std::string("</") + tag + ">";
    }
    // With no points at all this gives an empty gpx element, as nothing was opened and run_end is
    // still empty.
    gpx += run_end + "</gpx>";
    StringReader reader(gpx);
    TrackStats stats;
    ScanGpxPoints(reader, stats);
    return stats.Result();
}

// A point on the meridian `degrees` north of the equator, `seconds` after 10:00.
Pt At(double degrees, int seconds)
{
    // `seconds` may be negative to reach earlier days; a value of -1714557600 gives the start of
    // 1970.
    const std::time_t at = 1714557600 + seconds; // 2024-05-01T10:00:00Z
    std::tm utc{};
    gmtime_r(&at, &utc);
    char time[32];
    std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%SZ", &utc);
    // std::to_string writes six decimals, so positions are rounded to a millionth of a degree,
    // about 11 cm. That is fine for steps of 0.0001 degrees, 11 m, but too coarse for a walk with
    // a point every second, which sets its own latitude.
    return Pt{std::to_string(degrees), "0", std::nullopt, time};
}

// One path for ClimbCounter and the climb expected from it. Ascent less descent has to equal the
// last elevation less the first, because the test checks that for every case with elevations.
struct ClimbCase {
    const char* what;
    // Zero puts all the points at one place, as in the barograph case.
    double spacing_m; // between the points along the path
    std::vector<double> elevations;
    double ascent;
    double descent;
    // Either empty or as long as `elevations`, as the test indexes both with the same counter.
    std::vector<double> along = {}; // where the points lie along the path, when not `spacing_m` apart
};

// Elevations from `first` in steps of `rise`, `rises` times, each but the
// last followed by a step of `fall` down: a stepped climb.
std::vector<double> Steps(double first, int rises, double rise, double fall)
{
    // Steps(500, 23, 9, 5) has 23 rises and 22 falls, so 46 elevations: 23 * 9 = 207 m up, 22 * 5
    // = 110 m down, ending at 597. Smoothed into one climb the same path leaves the net 97 m,
    // which is what the case with points 1 m apart expects.
    std::vector<double> elevations = {first};
    for (int i = 0; i < rises; ++i) {
        elevations.push_back(elevations.back() + rise);
        if (i + 1 < rises)
            elevations.push_back(elevations.back() - fall);
    }
    return elevations;
}

// A barograph's log of a flight, at one place: level stretches of 40 points
// between climbs and glides in 5 m steps, ending partway down a glide.
std::vector<double> Flight()
{
    std::vector<double> elevations;
    double at = 1000;
    // `at` is captured by reference, so each call repeats the height reached by then.
    const auto level = [&] { elevations.insert(elevations.end(), 40, at); };
    const auto go_to = [&](double to) {
        // The heights are compared exactly and move by 5 at a time, so `to` must differ from the
        // current height by a multiple of 5 or the loop would not end. This is why the last 4 m,
        // from 505 to 501, are added by hand below.
        while (at != to) {
            at += to > at ? 5 : -5;
            elevations.push_back(at);
        }
    };
    level();
    go_to(1500);
    level();
    go_to(1100);
    level();
    go_to(1600);
    level();
    go_to(505);
    // The climbs make 500 + 500 = 1000 m, and the glides 400 + 1099 = 1499 m, the second one
    // running from 1600 to 501. The net of -499 m is 501 less the 1000 at the start.
    elevations.push_back(501);
    return elevations;
}

// Every other point `jitter` metres off a steady climb.
std::vector<double> Jittered(double first, int points, double per_point, double jitter)
{
    std::vector<double> elevations;
    // The odd points carry the jitter, so the first point is on the steady climb, and so is the
    // last when the count is odd. With 101 points from 200 at 0.5 m each the path ends at 250, a
    // net of 50 m, which matches the 51.5 up and 1.5 down expected.
    for (int i = 0; i < points; ++i)
        elevations.push_back(first + per_point * i + (i % 2 == 1 ? jitter : 0));
    return elevations;
}

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// ClimbCase. Without it, a failing case would be shown as the raw bytes of the struct instead of
// its description.
void PrintTo(const ClimbCase& test, std::ostream* out)
{
    *out << test.what;
}

class Climbs : public testing::TestWithParam<ClimbCase> {};

TEST_P(Climbs, CountRealClimbsAndIgnoreJitter)
{
    const ClimbCase& test = GetParam();
    ClimbCounter climb;

    // Evenly spaced paths begin at 1000 m, not at zero; a case with its own `along` gives the
    // positions itself.
    for (std::size_t i = 0; i < test.elevations.size(); ++i)
        climb.Add(test.along.empty() ? 1000 + test.spacing_m * static_cast<double>(i) : test.along[i],
                  test.elevations[i]);

    // Read after all the points are in: a path can end partway through a climb or a glide, and
    // that last part counts too, such as the closing 2 m from 90 to 92.
    EXPECT_NEAR(climb.Ascent(), test.ascent, 1e-9) << test.what;
    EXPECT_NEAR(climb.Descent(), test.descent, 1e-9) << test.what;
    // front and back may not be called on an empty vector, and one case has no elevations. For the
    // others, smoothing may remove ups and downs but must keep the net change: the 5 m dip gives
    // 15 - 5 = 10, the same as from 0 to 10.
    if (!test.elevations.empty()) {
        EXPECT_NEAR(climb.Ascent() - climb.Descent(), test.elevations.back() - test.elevations.front(), 1e-9)
            << test.what;
    }
}

// The expected figures follow from the elevations. In the last case four points share the end spot
// with 250, 240, 260 and 245, whose mean is 248.75: the path climbs from 100 to that, 148.75 m,
// then falls 3.75 m to the last elevation, 245. The hill with a flat top goes 0 to 50 to 20, so 50
// up and 30 down. The spike of 20 m vanishes among points a metre apart, while the 800 m peak with
// neighbours 5500 m away counts in full.
INSTANTIATE_TEST_SUITE_P(
    Stats, Climbs,
    testing::Values(
        ClimbCase{"no elevations", 100, {}, 0, 0}, ClimbCase{"one elevation", 100, {812}, 0, 0},
        ClimbCase{"100 m in 10 m steps", 100, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, 100, 0},
        ClimbCase{"100 m down in 25 m steps", 100, {400, 375, 350, 325, 300}, 0, 100},
        ClimbCase{"1 m steps, each below the threshold, still add up",
                  100,
                  {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20},
                  20,
                  0},
        ClimbCase{"jitter of a metre on flat ground", 100, {500, 501, 499, 501, 499, 501, 499, 500}, 0, 0},
        ClimbCase{"a 2 m dip on a climb", 100, {0, 10, 20, 30, 28, 40, 50}, 50, 0},
        ClimbCase{"a hill with a flat top", 100, {0, 10, 20, 30, 40, 50, 50, 50, 40, 30, 20}, 50, 30},
        ClimbCase{"a 5 m dip counts both ways", 100, {0, 0, 0, 10, 10, 10, 5, 5, 5, 10, 10, 10}, 15, 5},
        ClimbCase{"a rise below the threshold at the end counts", 100, {100, 100, 100, 90, 90, 90, 92}, 2, 10},
        ClimbCase{"a peak of one point far from its neighbours counts in full", 5500, {1000, 1800, 1000}, 800, 800},
        ClimbCase{"steps of 9 m up and 5 m down, 249 m apart, all count", 249, Steps(500, 23, 9, 5), 207, 110},
        ClimbCase{"the same steps 1 m apart are smoothed into one climb", 1, Steps(500, 23, 9, 5), 97, 0},
        ClimbCase{"every other point 6 m high on a climb, a metre apart: only next to the last point, where the window "
                  "narrows to it, does the jitter show",
                  1, Jittered(200, 101, 0.5, 6), 51.5, 1.5},
        ClimbCase{"a one-point spike of 20 m among points a metre apart", 1,
                  std::vector<double>{50, 50, 50, 50, 50, 70, 50, 50, 50, 50, 50}, 0, 0},
        ClimbCase{"a barograph's log at one place: its climbs and glides count", 0, Flight(), 1000, 1499},
        ClimbCase{"several points at one spot at the start and at the end: the first and last elevations stay",
                  100,
                  {100, 110, 95, 104, 150, 200, 250, 240, 260, 245},
                  148.75,
                  3.75,
                  {0, 0, 0, 0, 100, 200, 300, 300, 300, 300}}));

TEST(ClimbCounter, StandingStillKeepsTheWindowBoundedAndCountsTheClimbsAround)
{
    ClimbCounter climb;

    // The climb goes from 100 to 200 m over 10 km.
    for (int i = 0; i <= 100; ++i)
        climb.Add(i * 100.0, 100 + i);
    // All these points are at the place where the climb ended, with readings cycling through 200,
    // 201 and 202. Counted one by one they would add tens of thousands of metres of ascent and
    // descent.
    for (int i = 0; i < 100000; ++i)
        climb.Add(10000, 200 + (i % 3));
    // The way down starts one step past the standing place, at 199 m, and ends at 100 m after
    // another 10 km.
    for (int i = 1; i <= 100; ++i)
        climb.Add(10000 + i * 100.0, 200 - i);

    // The tolerance of 2 m is the spread of the readings taken while standing still, which may
    // leave its trace at the top.
    EXPECT_NEAR(climb.Ascent(), 100, 2);
    EXPECT_NEAR(climb.Descent(), 100, 2);
}

TEST(TrackStats, AClimbOfExactly100MetresInCleanSteps)
{
    // Eleven points climb from 1200 to 1300 m along a parallel, about 77 m apart, and a twelfth
    // stays at 1300. The ascent must come out at 100 in full, with smoothing taking nothing off
    // either end.
    std::vector<Pt> points;
    for (int step = 0; step <= 10; ++step)
        points.push_back(Pt{"46.5", std::to_string(7.9 + step * 0.001), std::to_string(1200 + 10 * step)});
    points.push_back(Pt{"46.5", "7.911", "1300"});

    const Figures total = Measure(points).total;

    EXPECT_DOUBLE_EQ(total.ascent_m, 100);
    EXPECT_DOUBLE_EQ(total.descent_m, 0);
    EXPECT_EQ(total.min_ele_m, 1200);
    EXPECT_EQ(total.max_ele_m, 1300);
    EXPECT_EQ(total.points_without_ele, 0u);
}

TEST(TrackStats, StandingStillSlowLegsAndLongGapsAreNotMovingTime)
{
    // A leg of 0.0001 degrees is 11.1 m, so 10 s of it is 1.1 m/s. The gap covers 0.01 degrees in
    // 600 s, about 1.9 m/s: a believable speed, so it is the length of the gap that keeps it out.
    // The last leg makes 2.2 m in 10 s.
    const std::vector<Pt> points = {
        At(0, 0),         At(0.0001, 10), At(0.0002, 20), // walking at 4 km/h
        At(0.0002, 30),   At(0.0002, 40),                 // standing
        At(0.0102, 640),                                  // a 10-minute gap, however far it went
        At(0.0103, 650),                                  // walking
        At(0.01032, 660),                                 // 0.8 km/h: standing about
    };

    const Figures total = Measure(points).total;

    // The distance takes in every leg, the gap and the slow one too, because leaving a leg out of
    // the moving time does not take it off the way.
    const double distance = 0.01032 * kMetresPerDegree;
    EXPECT_NEAR(total.distance_m, distance, 1e-6);
    EXPECT_EQ(total.duration_s, 660);
    // Three walking legs of 10 s each count as moving. The moving speed divides their own 0.0003
    // degrees by those 30 s, whereas the average speed divides the whole distance by the whole 660
    // s.
    EXPECT_NEAR(*total.moving_time_s, 30, 1e-9);
    EXPECT_NEAR(*total.avg_speed_mps, distance / 660, 1e-9);
    EXPECT_NEAR(*total.moving_speed_mps, 0.0003 * kMetresPerDegree / 30, 1e-6);
}

TEST(TrackStats, TimesWithZoneOffsetsAreComparedInUtcAndReportedAsWritten)
{
    // In UTC these are 10:00:00, 10:05:00 and 10:10:00.5, which makes 600.5 s. Compared by their
    // written clock times the second would lie before the first. The last has whitespace around
    // it, which is gone from the reported end time while its offset and fraction stay.
    const std::vector<Pt> points = {
        Pt{"0", "0", std::nullopt, "2024-05-01T12:00:00+02:00"},
        Pt{"0.0001", "0", std::nullopt, "2024-05-01T10:05:00Z"},
        Pt{"0.0002", "0", std::nullopt, " 2024-05-01T11:10:00.5+01:00\n"},
    };

    const Figures total = Measure(points).total;

    EXPECT_EQ(total.start_time, "2024-05-01T12:00:00+02:00");
    EXPECT_EQ(total.end_time, "2024-05-01T11:10:00.5+01:00");
    EXPECT_DOUBLE_EQ(*total.duration_s, 600.5);
    EXPECT_EQ(total.points_without_time, 0u);
}

TEST(TrackStats, TimesOutOfOrderSpanFromTheEarliestToTheLatestAndAreNoTravel)
{
    // The file order is 10:05, 10:00, 10:07, 10:02, so neither the first nor the last point gives
    // the start or the end. The span runs from 10:00 to 10:07, 420 s.
    std::vector<Pt> points = {At(0, 300), At(0.0001, 0), At(0.0002, 420), At(0.0003, 120)};
    for (Pt& point : points)
        point.element = PointElement::RoutePoint;

    const Figures total = Measure(points).total;

    EXPECT_EQ(total.start_time, "2024-05-01T10:00:00Z");
    EXPECT_EQ(total.end_time, "2024-05-01T10:07:00Z");
    EXPECT_EQ(total.elapsed_s, 420);
    EXPECT_FALSE(total.duration_s || total.moving_time_s || total.avg_speed_mps || total.moving_speed_mps)
        << "legs back in time are no travel";
}

// A walk at 1.4 m/s north along the meridian, a point every second.
std::vector<Pt> Walk(int seconds)
{
    // Gives `seconds` + 1 points, so Walk(600) has 601 points and covers 840 m.
    std::vector<Pt> points;
    for (int i = 0; i <= seconds; ++i) {
        char lat[32];
        // One second of walking is about 0.0000126 degrees. Six decimals would round that to
        // 0.000012 or 0.000013 and make the speed wobble from leg to leg, so the latitude gets
        // nine.
        std::snprintf(lat, sizeof lat, "%.9f", 1.4 * i / kMetresPerDegree);
        Pt point = At(0, i);
        point.lat = lat;
        points.push_back(point);
    }
    return points;
}

// The point at `index` moved `metres` east, as a GPS jump puts it.
std::vector<Pt> Stray(std::vector<Pt> points, std::size_t index, double metres)
{
    // Metres are turned into degrees of longitude as if on the equator. That holds for a Walk,
    // which stays within 0.01 degrees of it, but would fall short at higher latitudes.
    points[index].lon = std::to_string(metres / kMetresPerDegree);
    return points;
}

// Keeps the time of the points whose index is a multiple of `every`, which must not be zero. The
// first point keeps its time in any case, so an `every` beyond the last index, such as 1000 for a
// walk of 601 points, leaves a single time.
std::vector<Pt> Untimed(std::vector<Pt> points, std::size_t every)
{
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i % every != 0)
            points[i].time.reset();
    }
    return points;
}

struct SpeedCase {
    const char* what;
    std::vector<Pt> points;
    bool speeds; // false: none; true: within 10 % of the clean walk's
};

void PrintTo(const SpeedCase& test, std::ostream* out)
{
    *out << test.what;
}

class Speeds : public testing::TestWithParam<SpeedCase> {};

TEST_P(Speeds, LeaveOutJumpsAndAreNoneWhenTheTimesCannotBeTrusted)
{
    // The clean walk is measured in the same way as the case, so the comparison below is between
    // two measured results and not with an ideal 1.4 m/s.
    const Figures clean = Measure(Walk(600)).total;

    const Figures total = Measure(GetParam().points).total;

    // Having no speeds means that all three figures are absent together, not zero. The return
    // keeps the comparisons below from reading empty optionals.
    if (!GetParam().speeds) {
        EXPECT_FALSE(total.avg_speed_mps || total.moving_speed_mps || total.moving_time_s);
        return;
    }
    // An ASSERT and not an EXPECT: it ends the test before the empty optionals would be
    // dereferenced.
    ASSERT_TRUE(total.avg_speed_mps && total.moving_speed_mps && total.moving_time_s);
    EXPECT_NEAR(*clean.avg_speed_mps, 1.4, 0.001);
    // A tenth of 600 s is 60 s, so a few legs around a stray point may be dropped. The 10 km out
    // and back to a point 5 km off would, if counted, raise the average more than tenfold.
    EXPECT_NEAR(*total.avg_speed_mps, *clean.avg_speed_mps, 0.1 * *clean.avg_speed_mps);
    EXPECT_NEAR(*total.moving_speed_mps, *clean.moving_speed_mps, 0.1 * *clean.moving_speed_mps);
    EXPECT_NEAR(*total.moving_time_s, *clean.moving_time_s, 0.1 * *clean.moving_time_s);
}

// Times on every other point are enough for speeds, on every third they are not. The jumps last
// one second each, so 200 m is 720 km/h and 30 m is 108 km/h; both are left out without costing
// the rest of the walk its speeds.
INSTANTIATE_TEST_SUITE_P(
    Stats, Speeds,
    testing::Values(SpeedCase{"a clean walk", Walk(600), true},
                    SpeedCase{"one point 5 km off", Stray(Walk(600), 300, 5000), true},
                    SpeedCase{"one point 200 m off, at 720 km/h", Stray(Walk(600), 300, 200), true},
                    SpeedCase{"two points 30 m off", Stray(Stray(Walk(600), 100, 30), 400, -30), true},
                    SpeedCase{"a time every other point", Untimed(Walk(600), 2), true},
                    SpeedCase{"a time every third point", Untimed(Walk(600), 3), false},
                    SpeedCase{"one time", Untimed(Walk(600), 1000), false},
                    SpeedCase{"two points swapped in time",
                              [] {
                                  std::vector<Pt> points = Walk(600);
                                  // The times now run 199, 201, 200, 202, with a single leg of one
                                  // second going back. That alone is enough to leave the whole
                                  // track without speeds.
                                  std::swap(points[200].time, points[201].time);
                                  return points;
                              }(),
                              false},
                    SpeedCase{"a route stamped every second with points 2 km apart",
                              [] {
                                  std::vector<Pt> points;
                                  // These are written as track points, so it is not their kind
                                  // that rules out speeds: each leg is 2 km in one second, and
                                  // with all legs like that no believable ones remain.
                                  for (int i = 0; i < 20; ++i)
                                      points.push_back(At(i * 2000 / kMetresPerDegree, i));
                                  return points;
                              }(),
                              false}));

TEST(TrackStats, PointsWithoutATimeOrWithOneThatDoesNotReadAreCountedAndWalkedThrough)
{
    // At gives both points the time 10:00:00, which is then removed from one and replaced on the
    // other by an hour of 25. They keep their positions, so the way still runs through them.
    Pt untimed = At(0.0001, 0);
    untimed.time.reset();
    Pt unreadable = At(0.0002, 0);
    unreadable.time = "2024-05-01T25:00:00Z";
    const std::vector<Pt> points = {At(0, 0), untimed, unreadable, At(0.0003, 30)};

    const TrackFigures figures = Measure(points);

    EXPECT_EQ(figures.total.points_without_time, 2u);
    // The two readable times are 30 s apart with three legs between them. The moving speed takes
    // the 0.0003 degrees of all three, not just the leg that ends in a timed point.
    EXPECT_EQ(figures.total.duration_s, 30);
    EXPECT_EQ(figures.total.moving_time_s, 30);
    EXPECT_NEAR(*figures.total.moving_speed_mps, 0.0003 * kMetresPerDegree / 30, 1e-6);
    EXPECT_EQ(figures.total.end_time, "2024-05-01T10:00:30Z");
}

TEST(TrackStats, ATrackWithoutTimesOrElevationsHasThoseFiguresUnknown)
{
    // What cannot be known is empty, not zero. Ascent is the exception and stays a plain 0, and
    // the distance is measured because it needs positions alone.
    const TrackFigures figures = Measure({Pt{"1", "2"}, Pt{"1.001", "2"}});

    const Figures& total = figures.total;
    EXPECT_EQ(total.points, 2u);
    EXPECT_EQ(total.points_without_time, 2u);
    EXPECT_EQ(total.points_without_ele, 2u);
    EXPECT_FALSE(total.min_ele_m || total.max_ele_m || total.start_time || total.end_time || total.duration_s ||
                 total.moving_time_s || total.avg_speed_mps || total.moving_speed_mps);
    EXPECT_DOUBLE_EQ(total.ascent_m, 0);
    EXPECT_NEAR(total.distance_m, 0.001 * kMetresPerDegree, 1e-6);
}

TEST(TrackStats, ARunBoundaryStartsDistanceClimbAndMovingTimeAfresh)
{
    // Two runs of one leg each, lasting 60 s and 120 s. If the step between them counted, it would
    // add almost a degree of distance and a climb of 390 m, from 110 to 500.
    std::vector<Pt> points = {At(0, 0), At(0.001, 60), At(1, 3600), At(1.002, 3720)};
    points[0].ele = "100";
    points[1].ele = "110";
    points[2].ele = "500";
    points[2].starts_run = true;
    points[3].ele = "480";

    const TrackFigures figures = Measure(points);

    ASSERT_EQ(figures.runs.size(), 2u);
    EXPECT_NEAR(figures.runs[0].distance_m, 0.001 * kMetresPerDegree, 1e-6);
    EXPECT_NEAR(figures.runs[1].distance_m, 0.002 * kMetresPerDegree, 1e-6);
    EXPECT_EQ(figures.runs[1].points, 2u);
    EXPECT_EQ(figures.runs[1].start_time, "2024-05-01T11:00:00Z");
    EXPECT_EQ(figures.runs[1].duration_s, 120);
    const Figures& total = figures.total;
    EXPECT_NEAR(total.distance_m, 0.003 * kMetresPerDegree, 1e-6);
    EXPECT_DOUBLE_EQ(total.ascent_m, 10);
    EXPECT_DOUBLE_EQ(total.descent_m, 20);
    EXPECT_EQ(total.min_ele_m, 100);
    EXPECT_EQ(total.max_ele_m, 500);
    // The duration adds the runs' own spans, 60 + 120 = 180 s, whereas the elapsed time runs from
    // the first time to the last, 3720 s, with the hours between included.
    EXPECT_EQ(total.duration_s, 180);
    EXPECT_EQ(total.elapsed_s, 3720);
    EXPECT_EQ(total.moving_time_s, 180);
}

// A segment of `points` points from (lat, lon), going 0.001 degrees north a
// minute from `seconds` after 10:00, at the elevations given.
std::vector<Pt> Segment(double lat, double lon, int seconds, std::vector<double> elevations)
{
    std::vector<Pt> points;
    // The number of elevations sets the number of points, so three of them make two legs and 120
    // s.
    for (std::size_t i = 0; i < elevations.size(); ++i) {
        Pt point = At(lat + 0.001 * static_cast<double>(i), seconds + 60 * static_cast<int>(i));
        point.lon = std::to_string(lon);
        point.ele = std::to_string(elevations[i]);
        points.push_back(point);
    }
    return points;
}

struct SegmentCase {
    const char* what;
    std::vector<std::vector<Pt>> segments; // of one track, in file order
    double moving_time;
    double duration; // the segments' own spans
    double elapsed;
    double ascent;
    double descent;
};

void PrintTo(const SegmentCase& test, std::ostream* out)
{
    *out << test.what;
}

class Segments : public testing::TestWithParam<SegmentCase> {};

// A new segment begins where a device lost its fix: the step into it is no
// leg, whether it jumps across the world or back in time, and the time
// between segments is in the elapsed time only.
TEST_P(Segments, TheStepIntoANewSegmentIsNoDistanceTimeOrClimb)
{
    const SegmentCase& test = GetParam();
    std::vector<Pt> points;
    double distance = 0;
    for (const std::vector<Pt>& segment : test.segments) {
        for (std::size_t i = 0; i < segment.size(); ++i) {
            points.push_back(segment[i]);
            // The first segment is told by its address, so the loop has to go over references; a
            // copy would have an address of its own. The very first point stays unmarked because
            // Measure opens its segment along with the track.
            points.back().starts_segment = i == 0 && &segment != &test.segments.front();
            // The expected distance is summed within each segment from the same texts that go into
            // the file, so both sides round the coordinates alike.
            if (i > 0)
                distance += HaversineM(std::stod(segment[i - 1].lat), std::stod(segment[i - 1].lon),
                                       std::stod(segment[i].lat), std::stod(segment[i].lon));
        }
    }

    const TrackFigures figures = Measure(points);

    ASSERT_EQ(figures.run_count, 1u) << "one track, one run";
    const Figures& total = figures.total;
    EXPECT_NEAR(total.distance_m, distance, 1e-6);
    EXPECT_EQ(total.moving_time_s, test.moving_time);
    EXPECT_EQ(total.duration_s, test.duration);
    EXPECT_EQ(total.elapsed_s, test.elapsed);
    ASSERT_TRUE(total.avg_speed_mps);
    // The average speed divides by the segments' own spans. Dividing by the elapsed time would
    // count the hours without a fix as travel.
    EXPECT_NEAR(*total.avg_speed_mps, distance / test.duration, 1e-9);
    EXPECT_NEAR(total.ascent_m, test.ascent, 1e-9);
    EXPECT_NEAR(total.descent_m, test.descent, 1e-9);
}

// Each leg lasts 60 s. From Colorado to Taiwan there are two legs on either side, 240 s, and the
// times reach 3600 + 120 = 3720 s; the climb is 100 + 30 = 130 m, and the drop from 200 to 50
// between segments is no descent. Out of time order, five legs give 300 s and the span still goes
// from the earliest time to the latest. The lone point at 9000 m adds no leg and no climb.
INSTANTIATE_TEST_SUITE_P(
    Stats, Segments,
    testing::Values(SegmentCase{"from Colorado to Taiwan an hour later",
                                {Segment(39.7, -105.0, 0, {100, 150, 200}), Segment(25.0, 121.5, 3600, {50, 65, 80})},
                                240,
                                240,
                                3720,
                                130,
                                0},
                    SegmentCase{"segments out of time order",
                                {Segment(46.5, 7.5, 3600, {500, 520, 540}), Segment(46.6, 7.5, 0, {600, 580, 560}),
                                 Segment(46.55, 7.5, 1800, {510, 530})},
                                300,
                                300,
                                3720,
                                60,
                                40},
                    SegmentCase{"a segment of one point far off between two",
                                {Segment(46.5, 7.5, 0, {500, 510}), Segment(-33.9, 151.2, 600, {9000}),
                                 Segment(46.502, 7.5, 1200, {510, 520})},
                                120,
                                120,
                                1260,
                                20,
                                0}));

// A trip in a file as a device writes it: a walk in Denver, a flight without
// a fix, two walks in Taipei whose segments lie out of time order, and a
// second track.
TEST(TrackStats, AFileOfSegmentsFarApartAndOutOfTimeOrderMeasuresEachSegmentsOwnWay)
{
    const MeasuredFile measured = MeasureTrackFile(PLOTWISE_TEST_DATA "/segments.gpx");

    const TrackFigures& figures = measured.figures;
    ASSERT_EQ(figures.runs.size(), 2u) << "the segments of a track are one run";
    const RunFigures& trip = figures.runs[0];
    const double north = 0.001 * kMetresPerDegree;
    EXPECT_NEAR(trip.distance_m, 5 * north, 0.5) << "seven points, five legs";
    EXPECT_EQ(trip.duration_s, 300);
    EXPECT_EQ(trip.moving_time_s, 300);
    EXPECT_EQ(trip.elapsed_s, 34 * 3600 + 60);
    EXPECT_DOUBLE_EQ(trip.ascent_m, 10 + 10 + 8);
    EXPECT_DOUBLE_EQ(trip.descent_m, 0);
    // The second track adds one more stretch of 0.001 degrees and its 60 s to the total: six
    // against five, and 360 s against 300.
    EXPECT_NEAR(figures.total.distance_m, 6 * north, 0.5);
    EXPECT_EQ(figures.total.duration_s, 360);
}

// A run of `kind` starting at `degrees` north and `seconds` after 10:00,
// going 0.001 degrees north a minute for `minutes`, climbing 10 m a minute.
std::vector<Pt> RunOf(PointElement kind, double degrees, int seconds, int minutes)
{
    std::vector<Pt> points;
    // Both ends are included, so ten minutes give eleven points, 0.01 degrees, 600 s and
    // elevations from 100 to 200.
    for (int i = 0; i <= minutes; ++i) {
        Pt point = At(degrees + 0.001 * i, seconds + 60 * i);
        point.ele = std::to_string(100 + 10 * i);
        point.element = kind;
        // Marking the first point keeps two runs of the same kind apart when Joined puts them one
        // after the other.
        point.starts_run = i == 0;
        points.push_back(point);
    }
    return points;
}

// A planned route whose points were stamped a second apart as they were
// placed, 0.1 degrees (11 km) apart.
std::vector<Pt> StampedRoute()
{
    std::vector<Pt> points;
    // The legs total 1 degree in 10 s. That is far beyond any travel, yet the stamps are in order
    // and all readable.
    for (int i = 0; i <= 10; ++i) {
        Pt point = At(0.1 * i, i);
        point.ele = std::to_string(100 + 10 * i);
        point.element = PointElement::RoutePoint;
        point.starts_run = i == 0;
        points.push_back(point);
    }
    return points;
}

// The run with the times of two of its points exchanged: its times go back.
std::vector<Pt> TimesSwapped(std::vector<Pt> points, std::size_t a, std::size_t b)
{
    std::swap(points[a].time, points[b].time);
    return points;
}

std::vector<Pt> Joined(std::initializer_list<std::vector<Pt>> runs)
{
    std::vector<Pt> points;
    // Points are appended as they are, with their flags. Runs of the same kind stay separate only
    // if their first points have starts_run set.
    for (const auto& run : runs)
        points.insert(points.end(), run.begin(), run.end());
    return points;
}

struct TotalsCase {
    const char* what;
    std::vector<Pt> points;
    double distance_degrees; // along the meridian
    double ascent;
    // An empty optional is itself the expected result here: the test compares the optionals, so a
    // duration of 0 would not pass for an unknown one.
    std::optional<double> duration;
    std::optional<double> elapsed;
    std::optional<std::string> start_time;
    bool speeds;
    // The default is the top of a run of ten minutes, 100 + 10 * 10.
    std::optional<double> highest = 200; // elevation
};

void PrintTo(const TotalsCase& test, std::ostream* out)
{
    *out << test.what;
}

class Totals : public testing::TestWithParam<TotalsCase> {};

TEST_P(Totals, SumEachTrackAndRouteAndLeaveWaypointsOutOfThePath)
{
    const TotalsCase& test = GetParam();

    const Figures total = Measure(test.points).total;

    EXPECT_NEAR(total.distance_m, test.distance_degrees * kMetresPerDegree, 1e-6);
    EXPECT_DOUBLE_EQ(total.ascent_m, test.ascent);
    EXPECT_EQ(total.duration_s, test.duration);
    EXPECT_EQ(total.elapsed_s, test.elapsed);
    EXPECT_EQ(total.start_time, test.start_time);
    EXPECT_EQ(total.max_ele_m, test.highest);
    EXPECT_EQ(total.avg_speed_mps.has_value(), test.speeds);
    EXPECT_EQ(total.moving_speed_mps.has_value(), test.speeds);
    if (test.speeds) {
        // A track and an untimed route cover 0.02 degrees together, but the track's 600 s belong
        // to its own 0.01. Dividing the whole distance by that time would give 3.7 m/s instead of
        // the 1.85 m/s expected.
        EXPECT_NEAR(*total.avg_speed_mps, 0.001 * kMetresPerDegree / 60, 1e-9) << "every run's own speed";
    }
}

constexpr auto kTrack = PointElement::TrackPoint;
constexpr auto kRoute = PointElement::RoutePoint;
constexpr auto kWaypoints = PointElement::Waypoint;

// Two tracks last 600 + 300 = 900 s, while the span reaches 7200 + 300 = 7500 s. Waypoints count
// in the elevations and the span when they are alone, up to 300 m and 1200 s. Beside a route they
// still stretch the span, to 3600 + 600 = 4200 s, but the highest point is then the route's 200.
// Once a track has times, the times of routes and waypoints leave the start and the span alone.
INSTANTIATE_TEST_SUITE_P(
    Stats, Totals,
    testing::Values(TotalsCase{"one track", RunOf(kTrack, 0, 0, 10), 0.01, 100, 600, 600, "2024-05-01T10:00:00Z", true},
                    TotalsCase{"two tracks hours apart: the hours between are not travel",
                               Joined({RunOf(kTrack, 0, 0, 10), RunOf(kTrack, 1, 7200, 5)}), 0.015, 150, 900, 7500,
                               "2024-05-01T10:00:00Z", true},
                    TotalsCase{"a track and a route: the route's planned times are neither travel nor the span",
                               Joined({RunOf(kTrack, 0, 0, 10), RunOf(kRoute, 1, 3600, 10)}), 0.02, 200, 600, 600,
                               "2024-05-01T10:00:00Z", true},
                    TotalsCase{"a route before a track, stamped a year earlier: the track's times alone",
                               Joined({RunOf(kRoute, 1, -366 * 86400, 10), RunOf(kTrack, 0, 0, 10)}), 0.02, 200, 600,
                               600, "2024-05-01T10:00:00Z", true},
                    TotalsCase{"waypoints before a track add no distance, climb, time or elevation",
                               Joined({RunOf(kWaypoints, 5, 0, 20), RunOf(kTrack, 0, 7200, 10)}), 0.01, 100, 600, 600,
                               "2024-05-01T12:00:00Z", true},
                    TotalsCase{"waypoints alone: no distance, climb, duration or speed", RunOf(kWaypoints, 5, 0, 20), 0,
                               0, std::nullopt, 1200, "2024-05-01T10:00:00Z", false, 300},
                    TotalsCase{"a route and waypoints: the span of both, no duration and no speed",
                               Joined({RunOf(kWaypoints, 5, 0, 20), RunOf(kRoute, 1, 3600, 10)}), 0.01, 100,
                               std::nullopt, 4200, "2024-05-01T10:00:00Z", false},
                    TotalsCase{"a route whose times go back: its span is no travel time",
                               Joined({RunOf(kTrack, 0, 0, 10), TimesSwapped(RunOf(kRoute, 1, 3600, 10), 2, 7)}), 0.02,
                               200, 600, 600, "2024-05-01T10:00:00Z", true},
                    TotalsCase{"a route stamped a second a point, 11 km apart: no duration, only the span",
                               StampedRoute(), 1.0, 100, std::nullopt, 10, "2024-05-01T10:00:00Z", false},
                    TotalsCase{"a route timed as if travelled: no duration and no speed", RunOf(kRoute, 1, 0, 10), 0.01,
                               100, std::nullopt, 600, "2024-05-01T10:00:00Z", false},
                    TotalsCase{"a route with one time beside a track: its distance counts, but not in the speeds",
                               Joined({RunOf(kTrack, 0, 0, 10), Untimed(RunOf(kRoute, 1, 0, 10), 1000)}), 0.02, 200,
                               600, 600, "2024-05-01T10:00:00Z", true}));

// Legs are worked out a batch of points at a time, several points a step,
// with the general sine where a leg is too long for the series: whatever the
// length of the track and wherever a long leg or a point near a pole falls,
// the distance is the sum of the legs one by one, to the bit, and climb and
// moving time take each point in order; a new segment leaves its step out
// wherever in a batch it falls.
TEST(TrackStats, LegsWorkedOutInBatchesAddUpAsTheLegsOneByOne)
{
    struct Case {
        const char* what;
        int points;
        // This point lies 20 degrees south of the one before. Where it is also the start of a
        // segment, the long step is no leg and must not show in the distance.
        int long_leg_at; // the point that lies far from the one before, or -1
        double first_lat;
        int segment_at = -1; // the point that starts a new segment, or -1
    };
    const Case cases[] = {
        {"one point", 1, -1, 46.5},
        {"two points", 2, -1, 46.5},
        {"a batch less one", 127, -1, 46.5},
        {"a batch", 128, -1, 46.5},
        {"a batch and one", 129, -1, 46.5},
        {"several batches", 300, -1, 46.5},
        {"a long leg first in a batch", 300, 129, 46.5},
        {"a long leg last in a batch", 300, 128, -33.9},
        {"a long leg in the last lanes", 131, 130, 46.5},
        {"up to the pole", 200, -1, 89.998},
        {"a new segment first in a batch", 300, 128, 46.5, 128},
        {"a new segment last in a batch", 300, -1, 46.5, 127},
        {"a new segment in the last lanes", 131, -1, 46.5, 130},
        {"a new segment second", 40, 1, 46.5, 1},
    };
    for (const Case& test : cases) {
        std::vector<Pt> points;
        double lat = test.first_lat;
        for (int i = 0; i < test.points; ++i) {
            // The latitude is carried from point to point, so the track goes on from where the
            // long leg ended. The cap stops it at 90: from 89.998 the 200 steps end at the pole.
            lat = i == test.long_leg_at ? lat - 20 : std::min(lat + 0.00001, 90.0);
            // One point a second, with legs of about 1.35 m near latitude 46.5, a walking pace
            // that counts as moving.
            Pt point = At(0, i);
            point.lat = std::to_string(lat);
            point.lon = std::to_string(7.5 + 0.00001 * i);
            point.ele = std::to_string(500 + 0.5 * i);
            point.starts_segment = i == test.segment_at;
            points.push_back(point);
        }
        double distance = 0;
        // Added in file order, from the first leg to the last. Floating-point sums depend on their
        // order, so adding in any other order could differ in the last bits and fail the exact
        // comparison below.
        for (std::size_t i = 1; i < points.size(); ++i)
            if (!points[i].starts_segment)
                distance += HaversineM(std::stod(points[i - 1].lat), std::stod(points[i - 1].lon),
                                       std::stod(points[i].lat), std::stod(points[i].lon));

        const Figures figures = Measure(points).total;

        // n points have n - 1 legs, and a new segment takes one away. 300 points with a segment
        // break leave 298 legs, so 149 m of climb in half-metre steps.
        const int legs = test.points - 1 - (test.segment_at >= 0 ? 1 : 0);
        EXPECT_EQ(figures.distance_m, distance) << test.what;
        EXPECT_NEAR(figures.ascent_m, 0.5 * legs, 1e-9) << test.what;
        // The moving time is checked just for tracks without a long leg, as 20 degrees in one
        // second is no travel. A single point has no leg, so its moving time may not be
        // dereferenced.
        if (test.long_leg_at < 0 && test.points > 1) {
            EXPECT_NEAR(*figures.moving_time_s, legs, 1e-9) << test.what;
        }
    }
}

// The totals of several files: one route stamped over 408 days from 1970,
// which a tool wrote as it placed the points, takes nothing from the time
// of a track recorded in 2024.
TEST(AddFileFigures, TheTimesOfRoutesStretchNoTotalWhereTracksHaveTimes)
{
    std::vector<Pt> route;
    // Seven points, 68 days apart.
    for (int day = 0; day <= 408; day += 68) {
        // Subtracting the base time that At adds leaves day * 86400 s since the start of 1970.
        Pt point = At(1 + day * 0.001, day * 86400 - 1714557600);
        point.element = PointElement::RoutePoint;
        route.push_back(point);
    }
    const TrackFigures track = Measure(RunOf(PointElement::TrackPoint, 0, 0, 10));
    TrackFigures total;

    AddFileFigures(total, Measure(route));
    // A copy, taken before the track goes in: while no track has times, the route's own times make
    // the span.
    const Figures routes_alone = total.total;
    AddFileFigures(total, track);
    // The same route goes in before and after the track, so its times must be dropped when the
    // track arrives and ignored when they come later.
    AddFileFigures(total, Measure(route));

    EXPECT_EQ(routes_alone.start_time, "1970-01-01T00:00:00Z");
    EXPECT_EQ(routes_alone.elapsed_s, 408 * 86400);
    EXPECT_FALSE(routes_alone.duration_s || routes_alone.avg_speed_mps) << "planned times are no travel";
    EXPECT_EQ(total.total.start_time, "2024-05-01T10:00:00Z");
    EXPECT_EQ(total.total.end_time, "2024-05-01T10:10:00Z");
    EXPECT_EQ(total.total.elapsed_s, 600);
    EXPECT_EQ(total.total.duration_s, 600);
    EXPECT_EQ(total.total.moving_time_s, 600);
    EXPECT_NEAR(*total.total.avg_speed_mps, *track.total.avg_speed_mps, 1e-12);
}

TEST(TrackStats, CoordinatesAndElevationsAreReadAsWritten)
{
    // Signs, leading zeros and surrounding whitespace are accepted, so " 0812.5 " reads as 812.5.
    // "high" and "1e3" are the two elevations that do not read; their points still count, and lie
    // inside the bounds set by the first two.
    const TrackFigures figures = Measure({Pt{" +046.5000 ", "-007.25", " 0812.5 "}, Pt{"-0.5", "\t179.75", "+12"},
                                          Pt{"10", "20", "high"}, Pt{"10", "20", "1e3"}});

    EXPECT_EQ(figures.total.points, 4u);
    ASSERT_TRUE(figures.total.bounds);
    EXPECT_EQ(figures.total.bounds->min_lat, -0.5);
    EXPECT_EQ(figures.total.bounds->max_lat, 46.5);
    EXPECT_EQ(figures.total.bounds->min_lon, -7.25);
    EXPECT_EQ(figures.total.bounds->max_lon, 179.75);
    EXPECT_EQ(figures.total.min_ele_m, 12);
    EXPECT_EQ(figures.total.max_ele_m, 812.5) << "an exponent is no decimal, as for coordinates";
    EXPECT_EQ(figures.total.points_without_ele, 2u);
}

TEST(TrackStats, PointsOffTheGlobeAreLeftOutAsThePagesLeaveThemOut)
{
    // A latitude of 100 is beyond the pole, and the longitude is a 1 with 308 zeros, which still
    // fits a double, so it has to be refused for its range and not for failing to read. The single
    // leg left joins the first point to the last.
    const TrackFigures figures =
        Measure({Pt{"3", "14", "1", "2024-05-01T10:00:00Z"}, Pt{"100", "0", "2", "2024-05-01T10:00:04Z"},
                 Pt{"3", "1" + std::string(308, '0'), "3", "2024-05-01T10:00:08Z"},
                 Pt{"3.001", "14", "4", "2024-05-01T10:00:10Z"}});

    EXPECT_EQ(figures.total.points, 2u);
    EXPECT_NEAR(figures.total.distance_m, 0.001 * kMetresPerDegree, 1e-6);
    ASSERT_TRUE(figures.total.bounds);
    EXPECT_EQ(figures.total.bounds->max_lat, 3.001);
    EXPECT_EQ(figures.total.bounds->max_lon, 14);
    EXPECT_EQ(figures.total.moving_time_s, 10) << "one leg of 111 m in 10 s";
    EXPECT_EQ(figures.total.max_ele_m, 4);
}

TEST(TrackStats, RunsBeyondTheKeptOnesAreInTheTotalOnly)
{
    std::vector<Pt> points;
    // More runs than are kept, so that 500 of them must be folded into the total.
    const std::size_t runs = kKeptRuns + 500;
    for (std::size_t run = 0; run < runs; ++run) {
        // A run starts every 20 s and lasts 10 s, at the same two places each time. The steps back
        // between runs, 11 m and 10 s each, would double the distance if they counted.
        Pt start = At(0, static_cast<int>(run) * 20);
        start.starts_run = true;
        points.push_back(start);
        points.push_back(At(0.0001, static_cast<int>(run) * 20 + 10));
    }

    const TrackFigures figures = Measure(points);

    EXPECT_EQ(figures.run_count, runs);
    EXPECT_EQ(figures.runs.size(), kKeptRuns);
    EXPECT_EQ(figures.FoldedRuns(), 500u);
    EXPECT_EQ(figures.total.points, 2 * runs);
    EXPECT_NEAR(figures.total.distance_m, static_cast<double>(runs) * 0.0001 * kMetresPerDegree, 1e-6);
    EXPECT_NEAR(*figures.total.moving_time_s, static_cast<double>(runs) * 10, 1e-9);
    // The last point belongs to a folded run, so the end time shows that such runs still reach the
    // total.
    EXPECT_EQ(figures.total.end_time, points.back().time);
}

TEST(TrackStats, AFileWithoutPointsTakesItsTimesAndReadingsFromItsRecordsWithoutPosition)
{
    // The values are heart rate, cadence and power in that order, with the fourth left empty. A
    // missing value is skipped and not counted as 0, so the single cadence of 80 and power of 200
    // stand by themselves.
    const PointSensors first{140.0, 80.0, std::nullopt, std::nullopt};
    const PointSensors second{160.0, std::nullopt, 200.0, std::nullopt};
    for (const bool with_points : {false, true}) {
        TrackStats stats;
        // The time is passed twice, as written and in seconds since 1970, and the two must agree.
        // The third record is 30 s earlier than the first, so the start has to be the earliest
        // time, not the first one given. A record may also come without a time or, with a null
        // pointer, without readings.
        stats.RecordWithoutPosition("2024-05-01T10:00:30Z", 1714557630, &first);
        stats.RecordWithoutPosition(std::nullopt, std::nullopt, &second);
        stats.RecordWithoutPosition(" 2024-05-01T10:00:00Z", 1714557600, nullptr);
        stats.RecordWithoutPosition("2024-05-01T10:20:00Z", 1714558800, nullptr);
        if (with_points) {
            // The point is scanned after the records have been given, so what they brought in has
            // to be discarded in the result.
            StringReader gpx(R"(<trk><trkpt lat="1" lon="2"><time>2024-05-01T11:00:00Z</time></trkpt></trk>)");
            ScanGpxPoints(gpx, stats);
        }

        const Figures total = stats.Result().total;

        if (with_points) {
            // A file with points is measured by its points alone.
            EXPECT_EQ(total.start_time, "2024-05-01T11:00:00Z");
            EXPECT_EQ(total.sensors.heart_rate.count, 0u);
            continue;
        }
        EXPECT_EQ(total.points, 0u);
        EXPECT_EQ(total.start_time, "2024-05-01T10:00:00Z");
        EXPECT_EQ(total.end_time, "2024-05-01T10:20:00Z");
        EXPECT_EQ(total.elapsed_s, 1200);
        EXPECT_EQ(total.duration_s, 1200);
        // The average of 140 and 160, over the two records that have a heart rate.
        EXPECT_EQ(total.sensors.heart_rate.Average(), 150);
        EXPECT_EQ(total.sensors.cadence.max, 80);
        EXPECT_EQ(total.sensors.power.min, 200);
        EXPECT_EQ(total.distance_m, 0);
        EXPECT_FALSE(total.moving_time_s);
    }
}

TEST(TrackStats, AFilesSportIsItsFirstRunsThatHasOne)
{
    TrackStats stats;
    // The first track has no type, so the sport comes from the second, trimmed and with its entity
    // decoded. The third has another sport, which stays with its own run.
    StringReader gpx(R"(<trk><trkpt lat="1" lon="2"/></trk><trk><type> Trail &amp; run </type><trkpt lat="1" lon="3"/>)"
                     R"(</trk><trk><type>cycling</type><trkpt lat="1" lon="4"/></trk>)");
    ScanGpxPoints(gpx, stats);

    const TrackFigures figures = stats.Result();

    EXPECT_EQ(figures.sport, "Trail & run");
    ASSERT_EQ(figures.runs.size(), 3u);
    EXPECT_EQ(figures.runs[0].sport, std::nullopt);
    EXPECT_EQ(figures.runs[2].sport, "cycling");
}

TEST(Haversine, AQuarterOfTheEquatorIsAQuarterOfTheEarthsCircumference)
{
    EXPECT_NEAR(HaversineM(0, 0, 0, 90), kEarthRadiusM * std::acos(-1.0) / 2, 1e-6);
    // The two longitudes are 359 apart as numbers but one degree apart on the globe, across the
    // antimeridian.
    EXPECT_NEAR(HaversineM(0, 179.5, 0, -179.5), kMetresPerDegree, 1e-6);
}

// Short legs take a quicker sine and arcsine than the general ones; from a
// millimetre to half the globe, on both sides of where they switch, every leg
// agrees with the formula in long double to within rounding.
TEST(Haversine, AgreesWithTheFormulaInLongDoubleFromMillimetresToHalfTheGlobe)
{
    // Written out plainly with no shortcut for short legs, and in long double, so that its own
    // rounding stays small against the tolerance.
    const auto reference = [](long double lat0, long double lon0, long double lat1, long double lon1) {
        const long double radians = std::acos(-1.0L) / 180;
        const long double half_dlat = std::sin((lat1 - lat0) * radians / 2);
        const long double half_dlon = std::sin((lon1 - lon0) * radians / 2);
        const long double h =
            half_dlat * half_dlat + std::cos(lat0 * radians) * std::cos(lat1 * radians) * half_dlon * half_dlon;
        return 2 * static_cast<long double>(kEarthRadiusM) * std::asin(std::sqrt(h));
    };
    const double steps[] = {1e-8, 1e-5, 1e-3, 0.1, 1, 3.4, 3.5, 6.8, 6.9, 20, 90, 179};
    for (const double step : steps) {
        // The four paths go north, east, south-east from the southern hemisphere, and north-east
        // from just short of the antimeridian, where the longitude passes 180 without being
        // wrapped.
        for (const auto& [lat, lon, dlat, dlon] :
             {std::array{46.5, 7.5, step, 0.0}, std::array{46.5, 7.5, 0.0, step},
              std::array{-33.9, 151.2, -step, step / 2}, std::array{0.0, 179.9, step / 3, step}}) {
            // Large steps would go past the pole: 46.5 + 90 is held at 90. The rounded end point
            // goes to both the function and the reference, so the rounding of this sum is no
            // difference between them.
            const double lat1 = std::clamp(lat + dlat, -90.0, 90.0);
            const double lon1 = lon + dlon;
            const long double expected = reference(lat, lon, lat1, lon1);
            // The relative part rules long legs, about 2e-7 m at 20000 km. For a leg of 1e-8
            // degrees, 1.1 mm, it would be 1.1e-17, so the absolute part takes over.
            EXPECT_NEAR(HaversineM(lat, lon, lat1, lon1), expected, 1e-14 * expected + 1e-15)
                << lat << ", " << lon << " to " << lat1 << ", " << lon1;
        }
    }
}

} // namespace
} // namespace plotwise
