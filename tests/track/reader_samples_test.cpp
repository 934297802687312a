// Every real TCX, KML, GeoJSON and IGC sample, read by its reader and by
// GPSBabel (converting it to GPX, which the GPX scanner then reads): the
// points, times, elevations and heart rates must be the same, apart from the
// differences in what the two programs make of a file, each named below.
// The figures of each sample are pinned as well.
#include "track/geojson_reader.h"
#include "track/gpx_scanner.h"
#include "track/igc_reader.h"
#include "track/kml_reader.h"
#include "track/tcx_reader.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace plotwise {
namespace {

struct Point {
    PointElement element = PointElement::TrackPoint;
    double lat = 0;
    double lon = 0;
    std::optional<double> ele;
    std::optional<double> seconds;
    std::optional<double> heart_rate;
    std::optional<double> cadence;
    std::string name;
    std::string run; // the name of the run the point is in
    bool starts_run = false;
};

class Points final : public PointSink {
public:
    void Point(const TrackPoint& p) override
    {
        if (p.starts_run)
            run_ = std::string(p.run_name.value_or(""));
        struct Point point;
        point.element = p.element;
        point.lat = p.latitude;
        point.lon = p.longitude;
        if (p.ele)
            point.ele = p.elevation;
        point.seconds = p.seconds;
        if (p.sensors != nullptr) {
            point.heart_rate = p.sensors->heart_rate;
            point.cadence = p.sensors->cadence;
        }
        point.name = std::string(p.name.value_or(""));
        point.run = run_;
        point.starts_run = p.starts_run;
        all.push_back(point);
    }
    std::vector<struct Point> all;

private:
    std::string run_;
};

using Reader = std::function<TrackReading(ByteReader&, PointSink&)>;

struct Sample {
    const char* file; // under tests/data/track-samples/
    const char* gpsbabel_format;
    Reader reader;
    // Pinned: points, runs, segments, the first and last time handed on.
    std::uint64_t points;
    std::uint64_t runs;
    std::uint64_t segments;
    const char* first_time;
    const char* last_time;
    std::vector<std::string> warnings = {};
};

void PrintTo(const Sample& sample, std::ostream* out)
{
    *out << sample.file;
}

std::string IsoOf(std::optional<double> seconds)
{
    if (!seconds)
        return "-";
    const auto whole = static_cast<std::time_t>(std::floor(*seconds));
    std::tm utc{};
    gmtime_r(&whole, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::vector<Point> Of(const std::vector<Point>& points, bool waypoints)
{
    std::vector<Point> kept;
    for (const Point& point : points)
        if ((point.element == PointElement::Waypoint) == waypoints)
            kept.push_back(point);
    return kept;
}

// What GPSBabel makes of the sample that this program does not, taken away.
std::vector<Point> WithoutGpsBabelsOwn(std::string_view format, std::vector<Point> points)
{
    std::vector<Point> kept;
    if (format == "gtrnctr") {
        // GPSBabel makes a waypoint of each lap's start ("LAP001"); a lap is
        // no place of its own here.
        static const std::regex kLap("LAP[0-9]{3}");
        for (const Point& point : points)
            if (!(point.element == PointElement::Waypoint && std::regex_match(point.name, kLap)))
                kept.push_back(point);
    } else if (format == "geojson") {
        // GPSBabel reads a polygon's rings as routes; here areas are passed
        // over. A ring is a run that ends where it began.
        for (std::size_t start = 0; start < points.size();) {
            std::size_t end = start + 1;
            while (end < points.size() && !points[end].starts_run)
                ++end;
            const bool ring = end - start >= 4 && points[start].lat == points[end - 1].lat &&
                              points[start].lon == points[end - 1].lon;
            if (!ring)
                kept.insert(kept.end(), points.begin() + static_cast<std::ptrdiff_t>(start),
                            points.begin() + static_cast<std::ptrdiff_t>(end));
            start = end;
        }
    } else if (format == "igc") {
        // GPSBabel makes a route of the task (C records) and a track of the
        // fixes twice, with their pressure and with their GPS altitudes; this
        // program makes one track of the GPS altitudes.
        for (const Point& point : points)
            if (point.run == "GNSSALTTRK")
                kept.push_back(point);
    } else {
        kept = std::move(points);
    }
    return kept;
}

class ReaderSamples : public testing::TestWithParam<Sample> {};

TEST_P(ReaderSamples, GiveThePointsTimesElevationsAndHeartRatesThatGpsBabelFinds)
{
    const Sample& sample = GetParam();
    const std::string path = test::DataPath(std::string("track-samples/") + sample.file);
    Points ours;
    InputFile file(path);
    const TrackReading reading = sample.reader(file, ours);

    // The figures of the sample, pinned.
    EXPECT_EQ(reading.scan.points, sample.points);
    EXPECT_EQ(reading.scan.runs, sample.runs);
    EXPECT_EQ(reading.scan.segments, sample.segments);
    ASSERT_FALSE(ours.all.empty());
    EXPECT_EQ(IsoOf(ours.all.front().seconds), sample.first_time);
    EXPECT_EQ(IsoOf(ours.all.back().seconds), sample.last_time);
    EXPECT_EQ(reading.warnings, sample.warnings);

    const std::string gpsbabel = PLOTWISE_GPSBABEL;
    if (gpsbabel.empty())
        GTEST_SKIP() << "gpsbabel is not installed (tools/install-deps build): the samples are not checked against it";
    test::TempFolder folder;
    const std::string gpx = folder / "out.gpx";
    const std::string command = "TZ=UTC '" + gpsbabel + "' -i " + sample.gpsbabel_format + " -f '" + path +
                                "' -o gpx,gpxver=1.1,garminextensions=1 -F '" + gpx + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    Points converted;
    InputFile gpx_file(gpx);
    ScanGpxPoints(gpx_file, converted);
    const std::vector<Point> theirs = WithoutGpsBabelsOwn(sample.gpsbabel_format, converted.all);

    // GPSBabel writes waypoints first, then routes, then tracks: each kind is
    // compared in its order. Routes and tracks are compared alike: GPSBabel
    // reads a TCX course as a track and a GeoJSON LineString as a route.
    const std::string_view format = sample.gpsbabel_format;
    for (const bool waypoints : {true, false}) {
        const std::vector<Point> a = Of(ours.all, waypoints);
        const std::vector<Point> b = Of(theirs, waypoints);
        ASSERT_EQ(a.size(), b.size()) << (waypoints ? "waypoints" : "track and route points");
        for (std::size_t i = 0; i < a.size(); ++i) {
            const std::string where = std::string(waypoints ? "waypoint " : "point ") + std::to_string(i);
            EXPECT_NEAR(a[i].lat, b[i].lat, 1e-7) << where;
            EXPECT_NEAR(a[i].lon, b[i].lon, 1e-7) << where;
            // GPSBabel writes elevations to the millimetre.
            EXPECT_EQ(a[i].ele.has_value(), b[i].ele.has_value()) << where;
            if (a[i].ele && b[i].ele) {
                EXPECT_NEAR(*a[i].ele, *b[i].ele, 0.0005 + 1e-9) << where;
            }
            std::optional<double> their_time = b[i].seconds;
            // GPSBabel takes every step back in time between IGC fixes for a
            // turn past midnight; this program only one of more than 12 hours
            // (the sample's last two fixes are 22 s before the one before).
            if (format == "igc" && i >= a.size() - 2 && their_time)
                *their_time -= 86400;
            EXPECT_EQ(a[i].seconds.has_value(), their_time.has_value()) << where;
            if (a[i].seconds && their_time) {
                EXPECT_NEAR(*a[i].seconds, *their_time, 1e-3) << where;
            }
            EXPECT_EQ(a[i].heart_rate, b[i].heart_rate) << where;
            EXPECT_EQ(a[i].cadence, b[i].cadence) << where;
            // GPSBabel names GeoJSON's nameless points itself ("WPT001").
            if (waypoints && format != "geojson") {
                EXPECT_EQ(a[i].name, b[i].name) << where;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Samples, ReaderSamples,
    testing::Values(Sample{"tcx/gpsbabel-bike.tcx", "gtrnctr", ReadTcxPoints, 1812, 1, 1, "2013-04-30T19:23:57Z",
                           "2013-04-30T19:54:11Z"},
                    Sample{"tcx/gpsbabel-course.tcx", "gtrnctr", ReadTcxPoints, 1202, 1, 0, "2008-08-21T13:08:52Z",
                           "2008-08-21T14:58:06Z"},
                    Sample{"tcx/gpsbabel-gtrnctr-readcp.tcx", "gtrnctr", ReadTcxPoints, 34, 2, 0,
                           "2012-01-04T00:00:00Z", "2012-01-04T00:05:09Z"},
                    Sample{"tcx/gpsbabel-kona2013.tcx", "gtrnctr", ReadTcxPoints, 5, 1, 0, "2013-10-12T18:17:26Z",
                           "2013-10-12T18:17:30Z"},
                    Sample{"tcx/gpsbabel-tcxdata.tcx", "gtrnctr", ReadTcxPoints, 4, 1, 0, "2026-02-23T23:40:52Z",
                           "2026-02-23T23:40:55Z"},
                    Sample{"kml/gpsbabel-Placemark-Track-1.kml", "kml", ReadKmlPoints, 7, 1, 0, "2010-05-28T02:02:09Z",
                           "2010-05-28T02:02:56Z"},
                    Sample{"kml/gpsbabel-google_ext.kml", "kml", ReadKmlPoints, 451, 1, 0, "2014-05-25T18:30:59Z",
                           "2014-05-25T20:13:09Z"},
                    Sample{"kml/gpsbabel-kml-points.kml", "kml", ReadKmlPoints, 9, 1, 0, "-", "-"},
                    Sample{"kml/gpsbabel-opentracks.kml", "kml", ReadKmlPoints, 2, 1, 0, "2021-03-02T09:30:41Z",
                           "2021-03-02T12:34:53Z"},
                    Sample{"kml/gpsbabel-segmented_tracks.kml", "kml", ReadKmlPoints, 92, 4, 8, "-", "-"},
                    Sample{"other/gpsbabel-geojson.geojson",
                           "geojson",
                           ReadGeoJsonPoints,
                           10,
                           3,
                           2,
                           "-",
                           "-",
                           {"2 polygons passed over: areas are not tracks"}},
                    Sample{"other/gpsbabel-igc2.igc", "igc", ReadIgcPoints, 9, 1, 0, "2001-07-16T16:02:40Z",
                           "2001-07-16T16:02:52Z"}),
    [](const testing::TestParamInfo<Sample>& info) { return "Case" + std::to_string(info.index); });

} // namespace
} // namespace plotwise
