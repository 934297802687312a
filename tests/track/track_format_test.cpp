// A file's format is told by its first bytes, never by its name.
#include "track/track_format.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace plotwise {
namespace {

struct FormatCase {
    const char* what;
    std::string head;
    TrackFormat format;
};

void PrintTo(const FormatCase& c, std::ostream* out)
{
    *out << c.what;
}

class TrackFormats : public testing::TestWithParam<FormatCase> {};

TEST_P(TrackFormats, AreToldByTheFirstBytes)
{
    EXPECT_EQ(TrackFormatName(TrackFormatOf(GetParam().head)), TrackFormatName(GetParam().format));
}

std::string Utf16(std::string_view text, bool big_endian)
{
    std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char c : text) {
        bytes += big_endian ? '\0' : c;
        bytes += big_endian ? c : '\0';
    }
    return bytes;
}

std::string FitHeader(char size, std::string_view mark)
{
    std::string header(static_cast<std::size_t>(size), '\0');
    header[0] = size;
    header[1] = 0x10;
    header.replace(8, 4, mark);
    return header + "records";
}

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

INSTANTIATE_TEST_SUITE_P(
    Heads, TrackFormats,
    testing::Values(
        FormatCase{"GPX", kDeclaration + "<gpx version=\"1.1\">", TrackFormat::Gpx},
        FormatCase{"GPX after a byte-order mark, comments, a DOCTYPE with a subset and a PI",
                   "\xEF\xBB\xBF" + kDeclaration +
                       "<!-- <kml> -->\n<!DOCTYPE gpx [<!ENTITY a \"<kml>\">]>\n<?style x?>\n<gpx>",
                   TrackFormat::Gpx},
        FormatCase{"GPX with a prefix, on one line", "<g:gpx xmlns:g=\"x\"><g:trk>", TrackFormat::Gpx},
        FormatCase{"GPX in UTF-16, little-endian", Utf16(kDeclaration + "<gpx>", false), TrackFormat::Gpx},
        FormatCase{"KML in UTF-16, big-endian", Utf16("<kml>", true), TrackFormat::Kml},
        FormatCase{"TCX", kDeclaration + "<TrainingCenterDatabase\n xmlns=\"x\">", TrackFormat::Tcx},
        FormatCase{"KML with a prefix", "  <kml:kml xmlns:kml=\"k\"/>", TrackFormat::Kml},
        FormatCase{"XML of another root", kDeclaration + "<html><body>", TrackFormat::OtherXml},
        FormatCase{"XML whose root lies beyond the head", kDeclaration + "<!--" + std::string(5000, ' ') + "--><gpx>",
                   TrackFormat::OtherXml},
        FormatCase{"a root name cut by the head's end", "<TrainingCenterData", TrackFormat::OtherXml},
        FormatCase{"GeoJSON", "{\"type\":\"FeatureCollection\",\"features\":[", TrackFormat::GeoJson},
        FormatCase{"GeoJSON with its type later and spaced", "\xEF\xBB\xBF\n{ \"features\": [],\n  \"type\" : \"F\"}",
                   TrackFormat::GeoJson},
        FormatCase{"JSON without a type member", "{\"a\":\"type\", \"b\": [\"type\"]}", TrackFormat::Unknown},
        FormatCase{"a JSON array", "[{\"type\":\"Feature\"}]", TrackFormat::Unknown},
        FormatCase{"IGC", "AXXXABCFLIGHT:1\r\nHFDTE160701\r\nHFPLTPILOT:Bill\r\nB16024054", TrackFormat::Igc},
        FormatCase{"IGC of one line", "AFLA6NG", TrackFormat::Igc},
        FormatCase{"Strava's activities.csv", "Activity ID,Activity Date,Activity Name\n1,2,3\n", TrackFormat::Unknown},
        FormatCase{"text that begins with A", "About this file\nit holds nothing\n", TrackFormat::Unknown},
        FormatCase{"FIT, 14-byte header", FitHeader(14, ".FIT"), TrackFormat::Fit},
        FormatCase{"FIT, 12-byte header", FitHeader(12, ".FIT"), TrackFormat::Fit},
        FormatCase{"FIT's mark with another header size", FitHeader(13, ".FIT"), TrackFormat::Unknown},
        FormatCase{"a header size without FIT's mark", FitHeader(14, ".FTT"), TrackFormat::Unknown},
        FormatCase{"gzip", std::string("\x1F\x8B\x08\x00", 4) + "rest", TrackFormat::Gzip},
        FormatCase{"zip", std::string("PK\x03\x04\x14\x00", 6), TrackFormat::Zip},
        FormatCase{"an empty zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'), TrackFormat::Zip},
        FormatCase{"nothing", "", TrackFormat::Unknown}, FormatCase{"white space", " \r\n\t", TrackFormat::Unknown}),
    [](const testing::TestParamInfo<FormatCase>& info) { return "Case" + std::to_string(info.index); });

TEST(TrackFormats, OfEveryRealSampleAreTheirOwn)
{
    const std::vector<std::pair<std::string, TrackFormat>> folders = {
        {"track-samples/tcx", TrackFormat::Tcx},
        {"track-samples/kml", TrackFormat::Kml},
        {"gpx-samples", TrackFormat::Gpx},
    };
    for (const auto& [folder, format] : folders) {
        int files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(test::DataPath(folder))) {
            if (entry.path().filename() == "SOURCES.md")
                continue;
            const std::string head = test::ReadAll(entry.path().string()).substr(0, kTrackFormatHead);
            EXPECT_EQ(TrackFormatName(TrackFormatOf(head)), TrackFormatName(format)) << entry.path();
            ++files;
        }
        EXPECT_GT(files, 0) << folder;
    }
    EXPECT_EQ(TrackFormatOf(test::ReadAll(test::DataPath("track-samples/other/gpsbabel-geojson.geojson"))),
              TrackFormat::GeoJson);
    EXPECT_EQ(TrackFormatOf(test::ReadAll(test::DataPath("track-samples/other/gpsbabel-igc2.igc"))), TrackFormat::Igc);
}

} // namespace
} // namespace plotwise
