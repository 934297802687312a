// Track files: the format told by the content alone, each read by its reader
// behind the one point interface, and a clear answer for a file of none.
#include "track/track_file.h"

#include "io/file_error.h"
#include "support/string_io.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace plotwise {
namespace {

using namespace std::string_literals;

std::string Utf16(std::string_view ascii, bool big_endian)
{
    std::string text = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char c : ascii)
        text += big_endian ? "\0"s + c : std::string(1, c) + '\0';
    return text;
}

TEST(TrackFormatOf, TellsTheFormatByTheFirstBytes)
{
    const std::string fit_header = "\x0E\x10\x6C\x00\x20\x00\x00\x00.FIT\x00\x00"s;
    const struct {
        const char* what;
        std::string head;
        TrackFormat format;
    } cases[] = {
        {"GPX with a declaration", R"(<?xml version="1.0"?><gpx version="1.1">)", TrackFormat::Gpx},
        {"GPX after a byte-order mark, space and comments",
         "\xEF\xBB\xBF\n  <!-- exported --><!DOCTYPE gpx><?pi x?>\n<gpx:gpx>", TrackFormat::Gpx},
        {"GPX in UTF-16, little end first", Utf16(R"(<?xml version="1.0"?><gpx>)", false), TrackFormat::Gpx},
        {"TCX in UTF-16, big end first", Utf16("<TrainingCenterDatabase>", true), TrackFormat::Tcx},
        {"markup of no other format reads as GPX", "<trkpt lat=\"1\" lon=\"2\"/>", TrackFormat::Gpx},
        {"a root element beyond the first bytes reads as GPX", "<!-- " + std::string(kTrackFormatHead, '-'),
         TrackFormat::Gpx},
        {"an empty file is a GPX file without points", "", TrackFormat::Gpx},
        {"white space alone too", " \r\n\t", TrackFormat::Gpx},
        {"TCX", "<?xml version=\"1.0\"?>\n<TrainingCenterDatabase xmlns=\"x\">", TrackFormat::Tcx},
        {"KML", "<?xml version=\"1.0\"?><kml xmlns=\"http://www.opengis.net/kml/2.2\">", TrackFormat::Kml},
        {"KML with a prefix", "<kml:kml>", TrackFormat::Kml},
        {"a FIT header of 14 bytes", fit_header + "\x40\x00", TrackFormat::Fit},
        {"a FIT header of 12 bytes", "\x0C\x10\x64\x00\xF5\x02\x00\x00.FIT"s, TrackFormat::Fit},
        {"gzip", "\x1F\x8B\x08\x00"s, TrackFormat::Gzip},
        {"a zip archive", "PK\x03\x04\x14\x00"s, TrackFormat::Zip},
        {"an empty zip archive", "PK\x05\x06\x00\x00"s, TrackFormat::Zip},
        {"GeoJSON", R"({"type":"FeatureCollection","features":[]})", TrackFormat::GeoJson},
        {"GeoJSON after space", "\n { \"features\": [], \"type\": \"FeatureCollection\" }", TrackFormat::GeoJson},
        {"IGC", "AXXXABCFLIGHT:1\r\nHFDTE160701\r\n", TrackFormat::Igc},
        {"JSON without a type", R"({"name":"x"})", TrackFormat::None},
        {"plain text", "hello, world\n", TrackFormat::None},
        {"a line starting with A that is no IGC record", "A note\nabout tracks\n", TrackFormat::None},
        {"a CSV file", "Activity ID,Activity Date\n1,2024\n", TrackFormat::None},
        {"bytes of a picture", "\x89PNG\r\n\x1A\n"s, TrackFormat::None},
        {"\".FIT\" in the wrong place", "\x0E\x10\x6C\x00\x20\x00\x00.FIT\x00\x00\x00"s, TrackFormat::None},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TrackFormatOf(c.head), c.format) << c.what;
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

std::string FitSample(std::string_view name)
{
    return test::ReadAll(test::DataPath("track-samples/fit/" + std::string(name)));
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
    } cases[] = {
        {"run.gpx", FitSample("fitparse-activity-small-fenix2-run.fit"), TrackFormat::Fit, "utf-8", 2809,
         "58.9591828,5.728839"},
        {"walk.fit", gpx, TrackFormat::Gpx, "windows-1252", 2, "46.5,7.9"},
        {"walk", Utf16(gpx, false), TrackFormat::Gpx, "utf-8", 2, "46.5,7.9"},
        {"walk.txt", "\xEF\xBB\xBF" + gpx, TrackFormat::Gpx, "windows-1252", 2, "46.5,7.9"},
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
        EXPECT_TRUE(TrackFileWarnings(summary).empty());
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
        {"notes.gpx", "a shopping list\n", "is not a track file: it is neither GPX nor FIT"},
        {"track.fit", "\x89PNG\r\n\x1A\n"s, "is not a track file: it is neither GPX nor FIT"},
        {"ride.tcx", "<?xml version=\"1.0\"?><TrainingCenterDatabase/>", "is a TCX file, a format not read yet"},
        {"ride.gpx.gz", "\x1F\x8B\x08\x00\x00\x00"s, "is a gzip file, a format not read yet"},
        {"flight.igc", "AXXXABCFLIGHT:1\nHFDTE160701\n", "is an IGC file, a format not read yet"},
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

TEST(LookAheadReader, TheFirstBytesAreThereWholeHoweverTheSourceHandsThemOut)
{
    std::string bytes;
    for (int i = 0; bytes.size() < 3 * kTrackFormatHead; ++i)
        bytes += std::to_string(i) + ",";
    for (const std::size_t block_size : {std::size_t{1}, std::size_t{7}, kTrackFormatHead, std::size_t{1} << 16}) {
        StringReader source(bytes, block_size);
        LookAheadReader reader(source);

        const std::string head(reader.Head());
        std::string read;
        char buffer[1000];
        for (std::size_t got; (got = reader.Read(buffer, sizeof buffer)) > 0;)
            read.append(buffer, got);

        EXPECT_EQ(head, bytes.substr(0, kTrackFormatHead)) << block_size;
        EXPECT_EQ(read, bytes) << block_size;
    }
    StringReader short_source("<gpx/>", 1);
    LookAheadReader short_reader(short_source);
    EXPECT_EQ(short_reader.Head(), "<gpx/>");
}

} // namespace
} // namespace plotwise
