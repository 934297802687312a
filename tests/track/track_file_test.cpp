// Track files: the format told by the content alone, each read by its reader
// behind the one point interface, and a clear answer for a file of none.
#include "track/track_file.h"

#include "io/file_error.h"
#include "io/gzip_source.h"
#include "io/test_archives.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace plotwise {
namespace {

using namespace std::string_literals;

const std::string kNoneRead = "none of GPX, TCX, KML, GeoJSON, IGC or FIT";

std::string Utf16(std::string_view ascii, bool big_endian)
{
    std::string text = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char c : ascii)
        text += big_endian ? "\0"s + c : std::string(1, c) + '\0';
    return text;
}

// Collects what a track file's reader hands on.
struct Collected final : PointSink {
    void Point(const TrackPoint& point) override
    {
        ++points;
        if (points == 1)
            first = std::string(point.lat) + "," + std::string(point.lon);
    }
    void RecordWithoutPosition(std::optional<std::string_view>, std::optional<double>, const PointSensors*) override
    {
        ++records;
    }
    std::uint64_t points = 0;
    std::uint64_t records = 0;
    std::string first;
};

std::string Sample(std::string_view name)
{
    return test::ReadAll(test::DataPath("track-samples/" + std::string(name)));
}

std::string FitSample(std::string_view name)
{
    return Sample("fit/" + std::string(name));
}

// `bytes` gzipped `layers` times over.
std::string Gzipped(std::string bytes, int layers = 1)
{
    for (int i = 0; i < layers; ++i)
        bytes = test::GzipBytes(bytes);
    return bytes;
}

TEST(TrackFile, ReadsEachFileByItsContentWhateverItsName)
{
    test::TempFolder folder;
    const std::string gpx = R"(<?xml version="1.0" encoding="windows-1252"?><gpx><trk><trkseg>)"
                            R"(<trkpt lat="46.5" lon="7.9"/><trkpt lat="46.6" lon="7.9"/></trkseg></trk></gpx>)";
    const struct {
        const char* name;
        std::string bytes;
        TrackFormat format;
        std::string encoding;
        std::uint64_t points;
        std::string first;
        std::vector<std::string> warnings = {};
    } cases[] = {
        {"run.gpx", FitSample("fitparse-activity-small-fenix2-run.fit"), TrackFormat::Fit, "utf-8", 2809,
         "58.9591828,5.728839"},
        {"walk.fit", gpx, TrackFormat::Gpx, "windows-1252", 2, "46.5,7.9"},
        {"walk", Utf16(gpx, false), TrackFormat::Gpx, "utf-8", 2, "46.5,7.9"},
        {"walk.txt", "\xEF\xBB\xBF" + gpx, TrackFormat::Gpx, "windows-1252", 2, "46.5,7.9"},
        {"nothing.fit", " \n", TrackFormat::Gpx, "utf-8", 0, "", {"no points found"}},
        {"bike.gpx", Sample("tcx/gpsbabel-bike.tcx"), TrackFormat::Tcx, "UTF-8", 1812,
         "40.78170446678996,-73.96090054884553"},
        {"bike.tcx", Utf16(Sample("tcx/gpsbabel-tcxdata.tcx"), true), TrackFormat::Tcx, "utf-8", 4,
         "40.0000000,-105.0000000"},
        {"ext.gpx", Sample("kml/gpsbabel-google_ext.kml"), TrackFormat::Kml, "UTF-8", 451, "30.244696,-97.8586"},
        {"a.json",
         Sample("other/gpsbabel-geojson.geojson"),
         TrackFormat::GeoJson,
         "utf-8",
         10,
         "1.0,1.0",
         {"2 polygons passed over: areas are not tracks"}},
        {"flight", Sample("other/gpsbabel-igc2.igc"), TrackFormat::Igc, "utf-8", 9, "54.1186833,-2.8223667"},
        {"walk.gpx.gz", Gzipped(gpx), TrackFormat::Gpx, "windows-1252", 2, "46.5,7.9"},
        {"run.fit", Gzipped(FitSample("fitparse-activity-small-fenix2-run.fit"), 3), TrackFormat::Fit, "utf-8", 2809,
         "58.9591828,5.728839"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.Write(c.name, c.bytes);
        TrackFile file(path);
        Collected sink;

        EXPECT_EQ(file.Format(), c.format);
        EXPECT_EQ(file.Encoding(), c.encoding);
        const TrackFileSummary summary = file.Scan(sink);

        EXPECT_EQ(summary.format, c.format);
        EXPECT_EQ(summary.scan.points, c.points);
        EXPECT_EQ(sink.points, c.points);
        EXPECT_EQ(sink.first, c.first);
        EXPECT_EQ(TrackFileWarnings(summary), c.warnings);
    }
}

TEST(TrackFile, AFileOfNoFormatReadIsRefusedNamingTheFile)
{
    test::TempFolder folder;
    const struct {
        const char* name;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"notes.gpx", "a shopping list\n", "is not a track file: it is " + kNoneRead},
        {"track.fit", "\x89PNG\r\n\x1A\n"s, "is not a track file: it is " + kNoneRead},
        {"notes.gz", Gzipped("a shopping list\n"), "is not a track file: it is " + kNoneRead},
        {"export.zip", "PK\x05\x06"s + std::string(18, '\0'), "is a zip file, a format not read yet"},
        {"ride.gpx.gz", "\x1F\x8B\x08\x00\x00\x00"s,
         "The file ends early: its gzip data is cut off after 0 bytes of content"},
        {"deep.gpx.gz", Gzipped("<gpx/>", kMostArchiveDepth + 1),
         "The file lies within more than 4 compressed files or archives, and is not read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.Write(c.name, c.bytes);
        for (const bool scan : {false, true}) {
            TrackFile file(path);
            Collected sink;
            try {
                if (scan)
                    file.Scan(sink);
                else
                    file.Encoding();
                ADD_FAILURE() << "no error";
            } catch (const FileError& error) {
                EXPECT_EQ(error.what(), c.message);
                EXPECT_EQ(error.path(), path);
            }
            EXPECT_EQ(sink.points, 0u);
        }
    }
}

TEST(TrackFile, AFitFileWithoutPointsSaysWhyAndHandsOnItsRecords)
{
    test::TempFolder folder;
    const struct {
        const char* sample;
        std::string note;
        bool holds_no_track;
        std::uint64_t records; // without a position
        std::optional<std::string> sport;
    } cases[] = {
        {"gpsbabel-garmin-vivosmart-hr.fit", "an activity without positions", false, 15, "running"},
        {"fitparse-Settings.fit", "a FIT file that is no activity (settings)", true, 0, std::nullopt},
        {"fitparse-MonitoringFile.fit", "a FIT file that is no activity (monitoring)", true, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sample);
        TrackFile file(folder.Write("x.gpx", FitSample(c.sample)));
        Collected sink;

        const TrackFileSummary summary = file.Scan(sink);

        EXPECT_EQ(summary.scan.points, 0u);
        EXPECT_EQ(summary.no_points_note, c.note);
        EXPECT_EQ(summary.holds_no_track, c.holds_no_track);
        EXPECT_EQ(sink.records, c.records);
        EXPECT_EQ(summary.sport, c.sport);
        // Its own words, not those of a GPX file without points.
        EXPECT_EQ(TrackFileWarnings(summary), std::vector<std::string>{"is " + c.note});
        EXPECT_EQ(NoTrackError("x.gpx", summary).what(), "is " + c.note);
    }
}

TEST(TrackFile, GzipDataCutOffGivesThePointsBeforeTheCutAndSaysWhere)
{
    test::TempFolder folder;
    std::string gpx = "<gpx><trk>";
    for (int i = 0; i < 2000; ++i)
        gpx += "<trkpt lat=\"46." + std::to_string(i) + "\" lon=\"7.9\"/>";
    const std::string gzip = Gzipped(gpx);
    TrackFile file(folder.Write("cut.gpx.gz", gzip.substr(0, gzip.size() / 2)));
    Collected sink;

    const TrackFileSummary summary = file.Scan(sink);

    EXPECT_GT(sink.points, 100u);
    EXPECT_LT(sink.points, 2000u);
    ASSERT_EQ(summary.warnings.size(), 1u);
    EXPECT_TRUE(summary.warnings[0].starts_with("the file ends early: its gzip data is cut off after "))
        << summary.warnings[0];
    EXPECT_TRUE(summary.warnings[0].ends_with(" bytes of content; the points before are read"));
}

TEST(TrackFile, ADamagedFitFileGivesItsReadersWarnings)
{
    test::TempFolder folder;
    TrackFile file(folder.Write("cut.fit", FitSample("fitparse-activity-unexpected-eof.fit")));
    Collected sink;

    const TrackFileSummary summary = file.Scan(sink);

    ASSERT_FALSE(summary.warnings.empty());
    EXPECT_EQ(TrackFileWarnings(summary).front(), summary.warnings.front());
    EXPECT_NE(summary.warnings.front().find("cut off at byte"), std::string::npos) << summary.warnings.front();
}

} // namespace
} // namespace plotwise
