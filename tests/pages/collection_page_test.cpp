// One page of many files: each file's share is the same bytes however the
// page is made, and files that fail are left out without harming the rest.
#include "pages/collection_page.h"

#include "io/file_error.h"
#include "io/files.h"
#include "support/string_io.h"
#include "support/temp_folder.h"
#include "support/test_mbtiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace plotwise {
namespace {

// Several runs, names, waypoints, sensors and times with an offset.
constexpr const char* kTrip = R"(<?xml version="1.0" encoding="UTF-8"?>
<gpx xmlns:gpxtpx="http://www.garmin.com/xmlschemas/TrackPointExtension/v1">
<wpt lat="46.5" lon="7.9"><name>Hut &amp; view</name></wpt>
<trk><name>Day 1</name><trkseg>
<trkpt lat="46.500001" lon="7.900001"><ele>1200.5</ele><time>2024-05-01T12:00:00+02:00</time>
<extensions><gpxtpx:TrackPointExtension><gpxtpx:hr>120</gpxtpx:hr></gpxtpx:TrackPointExtension></extensions></trkpt>
<trkpt lat="46.51" lon="7.91"><ele>1300</ele><time>2024-05-01T12:10:00.5+02:00</time></trkpt>
</trkseg></trk>
<trk><name>Day 2</name><trkseg><trkpt lat="-0.000001" lon="-179.9999999"/><trkpt lat="0" lon="180"/></trkseg></trk>
</gpx>)";

// The single byte E9 is é in ISO-8859-1 but is not valid UTF-8 by itself, so the name only reaches
// the page intact if it is converted according to the declared encoding. The "<" that follows also
// ends the hex escape, which would otherwise swallow further hex digits.
constexpr const char* kLatin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                                "<gpx><wpt lat=\"1\" lon=\"2\"><name>Caf\xe9</name></wpt></gpx>";

// Holds the settings that the page tests share, so that pages compared with each other differ only
// in their inputs. It sets no offline map; the one test that needs it adds basemap_path to its own
// copy.
PageRequest OpenStreet()
{
    PageRequest request;
    request.style = MapStyle::OpenStreet;
    request.content = ContentMode::Path;
    return request;
}

TEST(CollectionPage, PartsJoinToTheBytesOfOneRun)
{
    test::TempFolder folder;
    const std::string trip = folder.Write("trip.gpx", kTrip);
    const std::string cafe = folder.Write("cafe.gpx", kLatin1);
    const std::string walk =
        folder.Write("walk.gpx", R"(<gpx><trkpt lat="1" lon="1"/><trkpt lat="1.5" lon="1"/></gpx>)");
    test::TempFolder parts;
    // The parts must exist before the second page is made, so a failure here ends the test instead
    // of showing up later as a confusing difference between pages.
    ASSERT_TRUE(MakePartFile(trip, parts / "trip.gpx.plotwise-part").error.empty());
    ASSERT_TRUE(MakePartFile(cafe, parts / "cafe.gpx.plotwise-part").error.empty());
    EXPECT_TRUE(IsPartFile(parts / "trip.gpx.plotwise-part"));
    EXPECT_FALSE(IsPartFile(trip));

    // Each page gets a folder of its own so that both can be called all.htm; the output name then
    // cannot be a source of difference.
    test::TempFolder one_run;
    test::TempFolder joined;
    const CollectionResult direct = MakeCollectionPage(OpenStreet(), {trip, walk, cafe}, one_run / "all.htm");
    const CollectionResult from_parts = MakeCollectionPage(
        OpenStreet(), {parts / "trip.gpx.plotwise-part", walk, parts / "cafe.gpx.plotwise-part"}, joined / "all.htm");

    EXPECT_TRUE(direct.AllWhole());
    EXPECT_TRUE(from_parts.AllWhole());
    EXPECT_EQ(direct.files, 3U);
    // The trip gives 5 points (one waypoint and two segments of two), the walk 2 and the cafe 1,
    // which makes 8.
    EXPECT_EQ(direct.points, 8U);
    EXPECT_EQ(from_parts.points, direct.points);
    // The lone waypoint and the two track segments of the trip make three runs, and that count has
    // to survive the way through the part file.
    EXPECT_EQ(from_parts.inputs[0].runs, 3U);
    const std::string page = test::ReadAll(one_run / "all.htm");
    // As the pages are equal, the checks on names below hold for the joined page too: the cafe's
    // section must be called cafe.gpx there, without the ending of the part file.
    EXPECT_EQ(test::ReadAll(joined / "all.htm"), page);
    // Names leave other character sets as UTF-8; the page says it is UTF-8.
    EXPECT_NE(page.find(R"("name":"cafe.gpx")"), std::string::npos);
    EXPECT_NE(page.find(R"(<meta charset="utf-8">)"), std::string::npos) << page.substr(0, 300);
}

TEST(CollectionPage, FilesThatFailOrHoldNothingAreLeftOutAndSaidSo)
{
    test::TempFolder folder;
    const std::string walk = folder.Write("walk.gpx", R"(<gpx><trkpt lat="1" lon="1"/></gpx>)");
    const std::string empty = folder.Write("empty.gpx", "<gpx></gpx>");
    // Begins like a part file but has nothing usable behind its first line. The test asks only
    // that some error is reported, not which words it uses.
    const std::string fake_part = folder.Write("broken.plotwise-part", "plotwise-part 2\nnothing");
    const CollectionResult result =
        MakeCollectionPage(OpenStreet(), {folder / "missing.gpx", walk, empty, fake_part}, folder / "all.htm");

    EXPECT_FALSE(result.AllWhole());
    EXPECT_EQ(result.files, 1U);
    // Stops the test if the count is wrong, because the lines below index up to 3. Left-out files
    // keep their place in inputs, so each index matches the order in which the files were passed.
    ASSERT_EQ(result.inputs.size(), 4U);
    EXPECT_NE(result.inputs[0].error.find("File not found"), std::string::npos) << result.inputs[0].error;
    EXPECT_TRUE(result.inputs[1].error.empty());
    // An empty but well-formed file also gets an error text, since it adds nothing to the page;
    // that is why files is 1 and not 2.
    EXPECT_EQ(result.inputs[2].error, "holds no points; left out of the page");
    EXPECT_FALSE(result.inputs[3].error.empty());
    const std::string page = test::ReadAll(folder / "all.htm");
    EXPECT_EQ(page.find("missing.gpx"), std::string::npos);
    EXPECT_EQ(page.find("empty.gpx"), std::string::npos);
    EXPECT_NE(page.find(R"("files":1,"points":1)"), std::string::npos);
}

// Each input by what its content is, whatever its name.
TEST(CollectionPage, TheSummarySaysWhatWasReadByFormatAndWhatWasLeftOutAndWhy)
{
    test::TempFolder folder;
    // Returns the bytes of a sample so that they can be written under another name, which is how
    // FIT content ends up in a file called run.gpx below.
    const auto fit = [](std::string_view sample) {
        return test::ReadAll(test::DataPath("track-samples/fit/" + std::string(sample)));
    };
    const std::string walk = folder.Write("walk.gpx", R"(<gpx><trkpt lat="1" lon="1"/></gpx>)");
    const std::string part = folder / "walk.gpx.plotwise-part";
    // The part is made from walk.gpx, which is also an input itself, so the same track is read
    // twice: once as GPX and once as a part file.
    ASSERT_EQ(MakePartFile(walk, part).points, 1U);
    // The order matters, because the checks below pick inputs by index: 4 is notes.gpx, 6
    // settings.fit, 7 indoor.fit, 8 cut.fit and 10 export.zip. The zip is built from std::string
    // pieces because its zero bytes would end a plain C string early.
    const std::vector<std::string> inputs = {
        walk,
        folder.Write("run.gpx", fit("fitparse-activity-small-fenix2-run.fit")),
        folder.Write("ride.fit", fit("gpsbabel-garmin-edge-800.fit")),
        part,
        folder.Write("notes.gpx", "a shopping list\n"),
        folder.Write("picture.fit", "\x89PNG\r\n"),
        folder.Write("settings.fit", fit("fitparse-Settings.fit")),
        folder.Write("indoor.fit", fit("gpsbabel-garmin-vivosmart-hr.fit")),
        folder.Write("cut.fit", fit("fitparse-Activity.fit").substr(0, 20)),
        folder.Write("empty.gpx", "<gpx></gpx>"),
        folder.Write("export.zip", std::string("PK\x05\x06") + std::string(18, '\0')),
        folder / "missing.gpx",
        folder.Write("bike.gpx", test::ReadAll(test::DataPath("track-samples/tcx/gpsbabel-bike.tcx"))),
    };

    const CollectionResult result = MakeCollectionPage(OpenStreet(), inputs, folder / "all.htm");

    // The 13 inputs split into 5 and 8. Read are run.gpx and ride.fit as FIT, walk.gpx as GPX,
    // bike.gpx as TCX, and the part. The two without points are indoor.fit and empty.gpx; cut.fit
    // has no points either but counts as damaged, so each file is counted under one reason only.
    EXPECT_EQ(CollectionSummary(result), "5 files read: 2 FIT, 1 GPX, 1 TCX, 1 part file; 8 left out: 2 not track "
                                         "files, 2 without points, 1 in a format "
                                         "not read yet, 1 not an activity, 1 damaged, 1 unreadable");
    ASSERT_EQ(result.inputs.size(), inputs.size());
    EXPECT_EQ(result.inputs[4].error, "is not a track file: it is none of GPX, TCX, KML, GeoJSON, IGC or FIT.");
    EXPECT_EQ(result.inputs[6].error, "is a FIT file that is no activity (settings).");
    EXPECT_EQ(result.inputs[7].error, "is an activity without positions; left out of the page");
    EXPECT_EQ(result.inputs[8].error, "holds no points; left out of the page");
    // The 20 is the length that substr left of the sample. The place of the damage stands in the
    // warning alone, while the error says only what became of the file.
    EXPECT_EQ(result.inputs[8].warnings,
              std::vector<std::string>{"cut off at byte 20 of 771: the points before the cut are read"})
        << "where it is damaged, without the words of the error";
    EXPECT_EQ(result.inputs[10].error, "is a zip file, a format not read yet.");
    EXPECT_EQ(result.files, 5U);
}

TEST(CollectionSummary, CountsInTheSingularAndThePlural)
{
    // Builds a result by hand, so the wording can be tested without reading any file. Leaving out
    // the last argument means the input was read.
    const auto input = [](std::optional<TrackFormat> format, std::uint64_t points, LeftOutAs why = LeftOutAs::None) {
        SectionResult result;
        result.format = format;
        result.points = points;
        result.left_out_as = why;
        return result;
    };
    // Covers none, one and several on both sides of the semicolon. In the last case "2 not
    // activities" comes before "1 not a track file", while the test above has these reasons the
    // other way round with counts of 1 and 2: the larger count goes first. An unreadable input has
    // no format at all, hence nullopt.
    const struct {
        std::vector<SectionResult> inputs;
        const char* summary;
    } cases[] = {
        {{}, "0 files read"},
        {{input(TrackFormat::Gpx, 3)}, "1 file read: 1 GPX"},
        {{input(TrackFormat::Gpx, 3), input(TrackFormat::Fit, 1), input(TrackFormat::Fit, 2)},
         "3 files read: 2 FIT, 1 GPX"},
        {{input(std::nullopt, 0, LeftOutAs::Unreadable)}, "0 files read; 1 left out: 1 unreadable"},
        {{input(TrackFormat::Fit, 0, LeftOutAs::NoActivity), input(TrackFormat::Fit, 0, LeftOutAs::NoActivity),
          input(TrackFormat::Unknown, 0, LeftOutAs::NotTrackFile), input(TrackFormat::Gpx, 1)},
         "1 file read: 1 GPX; 3 left out: 2 not activities, 1 not a track file"},
    };
    for (const auto& c : cases) {
        CollectionResult result;
        // Only inputs is filled in; the totals in CollectionResult stay as constructed. The
        // summary must therefore count the files from the inputs themselves.
        result.inputs = c.inputs;
        EXPECT_EQ(CollectionSummary(result), c.summary);
    }
}

TEST(CollectionPage, AnOfflineMapCoversEveryFile)
{
    test::TempFolder folder;
    // Two files far apart: the tiles of zoom 1 cover both, those of zoom 2
    // each.
    const std::string north = folder.Write("north.gpx", R"(<gpx><wpt lat="60" lon="-120"/></gpx>)");
    // Opposite corners of the world: at zoom 1 the northern point lies in the upper left tile,
    // 0/0, and this one in the lower right, 1/1. Finding both tiles in the page shows that the map
    // covers all files and not just the first.
    const std::string south = folder.Write("south.gpx", R"(<gpx><wpt lat="-60" lon="120"/></gpx>)");
    const std::string map = folder / "world.mbtiles";
    std::vector<test::TestTile> tiles;
    // Fills the whole of zoom 1, two by two tiles. x * 2 + y runs from 0 to 3, so each tile is
    // made with a different number.
    for (int x = 0; x < 2; ++x)
        for (int y = 0; y < 2; ++y)
            tiles.push_back({1, x, y, test::FakePng(100, static_cast<std::uint32_t>(x * 2 + y))});
    test::WriteMbtiles(map, {{"name", "World"}, {"format", "png"}, {"minzoom", "1"}, {"maxzoom", "1"}}, tiles);
    PageRequest request = OpenStreet();
    request.basemap_path = map;

    const CollectionResult result = MakeCollectionPage(request, {north, south}, folder / "all.htm");

    EXPECT_TRUE(result.AllWhole());
    const std::string page = test::ReadAll(folder / "all.htm");
    // The tiles of both corners, after the files and before the settings.
    EXPECT_NE(page.find(R"("0/0":"data:image/png;base64,)"), std::string::npos);
    EXPECT_NE(page.find(R"("1/1":"data:image/png;base64,)"), std::string::npos);
    EXPECT_LT(page.find("plotwise-file"), page.find("plotwise-tiles"));
    EXPECT_NE(page.find(R"("basemap":{"name":"World")"), std::string::npos);
}

// A file's names reach the page as UTF-8 whatever its character set: the
// same track in Shift_JIS and in UTF-8 makes the same page.
TEST(CollectionPage, NamesOfEveryCharacterSetArriveAsUtf8)
{
    // Only the declared encoding and the bytes of the two names vary; the coordinates and the
    // markup are the same, so any difference between the pages must come from the names.
    const auto trip = [](const std::string& declared, const std::string& tokyo, const std::string& kyoto) {
        return "<?xml version=\"1.0\" encoding=\"" + declared + "\"?>\n<gpx><trk><name>" + tokyo +
               "</name><trkseg><trkpt lat=\"35.68\" lon=\"139.76\"><name>" + kyoto +
               "</name></trkpt><trkpt lat=\"35.01\" lon=\"135.77\"/></trkseg></trk></gpx>";
    };
    // Two folders let both files be called trip.gpx, because the file's name is part of the page
    // and would otherwise make the pages differ.
    test::TempFolder sjis;
    test::TempFolder utf8;
    // Each name is two characters long, which takes four bytes in Shift_JIS and six in UTF-8, so
    // copying the bytes unconverted could not give equal pages.
    const std::string sjis_trip = sjis.Write("trip.gpx", trip("Shift_JIS", "\x93\x8C\x8B\x9E", "\x8B\x9E\x93\x73"));
    const std::string utf8_trip =
        utf8.Write("trip.gpx", trip("UTF-8", "\xE6\x9D\xB1\xE4\xBA\xAC", "\xE4\xBA\xAC\xE9\x83\xBD"));
    StringWriter from_sjis;
    StringWriter from_utf8;
    WriteCollectionPage(OpenStreet(), {sjis_trip}, "trip", from_sjis);
    WriteCollectionPage(OpenStreet(), {utf8_trip}, "trip", from_utf8);
    EXPECT_EQ(from_sjis.text, from_utf8.text);
}

// A track of `points` points, each file a little different.
std::string Track(int seed, int points)
{
    std::string gpx = "<gpx><trk><name>Track " + std::to_string(seed) + "</name><trkseg>";
    // std::to_string writes six decimals, so steps of 1e-5 stay visible: seed 1 at i = 2 gives
    // latitude 45.010020. The remainders make longitude and height repeat after 97 and 13 points,
    // while latitude keeps rising.
    for (int i = 0; i < points; ++i)
        gpx += "<trkpt lat=\"" + std::to_string(45 + seed * 0.01 + i * 1e-5) + "\" lon=\"" +
               std::to_string(7 + (i % 97) * 1e-5) + "\"><ele>" + std::to_string(1000 + i % 13) + "</ele></trkpt>";
    return gpx + "</trkseg></trk></gpx>";
}

// Inputs of every kind, of sizes far apart, so that threads finish them out
// of order.
std::vector<std::string> MixedInputs(test::TempFolder& folder)
{
    std::vector<std::string> inputs;
    // Tracks 0, 3, 6 and 9 have 4000 points, the others between 4 and 11, so a short file often
    // follows a long one and is likely to be finished first.
    for (int i = 0; i < 10; ++i)
        inputs.push_back(folder.Write("track-" + std::to_string(i) + ".gpx", Track(i, i % 3 == 0 ? 4000 : 3 + i)));
    // Each offset counts in the list as the earlier insertions left it, so changing their order
    // moves the files. The result has 13 inputs, with missing.gpx at 2, empty.gpx at 5 and the
    // part at 7.
    inputs.insert(inputs.begin() + 2, folder / "missing.gpx");
    inputs.insert(inputs.begin() + 5, folder.Write("empty.gpx", "<gpx></gpx>"));
    const std::string part = folder / "trip.gpx.plotwise-part";
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be used
    // in a function that returns one.
    EXPECT_TRUE(MakePartFile(folder.Write("trip.gpx", kTrip), part).error.empty());
    inputs.insert(inputs.begin() + 7, part);
    return inputs;
}

TEST(CollectionPage, ThreadsChangeNothingButTheTime)
{
    test::TempFolder folder;
    const std::vector<std::string> inputs = MixedInputs(folder);
    // The page made by one thread is the reference for all the runs below.
    StringWriter alone;
    const CollectionResult one = WriteCollectionPage(OpenStreet(), inputs, "all", alone, {.count = 1});
    // Ten tracks and the part; the missing and the empty file are left out. Without this check,
    // equal pages could also mean that every run left out the same files.
    ASSERT_EQ(one.files, 11U);

    // A bound of one byte holds nothing ahead: every thread waits its turn.
    for (const SectionThreads threads : {SectionThreads{.count = 4, .held_bytes = 1},
                                         SectionThreads{.count = 3, .held_bytes = 50'000}, SectionThreads{}}) {
        StringWriter page;
        const CollectionResult result = WriteCollectionPage(OpenStreet(), inputs, "all", page, threads);
        EXPECT_EQ(page.text, alone.text) << threads.count << " threads holding " << threads.held_bytes;
        ASSERT_EQ(result.inputs.size(), one.inputs.size());
        // Results must stand in the order of the inputs, not in the order in which the threads
        // finished them.
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            EXPECT_EQ(result.inputs[i].input, inputs[i]);
            EXPECT_EQ(result.inputs[i].error, one.inputs[i].error);
            EXPECT_EQ(result.inputs[i].points, one.inputs[i].points);
        }
    }
}

// Fails once the page has more than `room` bytes, as a full disk does.
class FullDisk final : public ByteWriter {
public:
    explicit FullDisk(std::size_t room) : room_(room) {}
    void Write(std::string_view bytes) override
    {
        // Checked before counting: a write that does not fit is refused whole and leaves written_
        // as it was, while one that fills the room exactly is accepted. With room for 100 and 90
        // written, 20 more bytes throw but 10 pass.
        if (written_ + bytes.size() > room_)
            throw FileError(ENOSPC, "/full/all.htm");
        written_ += bytes.size();
    }

private:
    std::size_t room_;
    // Counts accepted bytes only, so it never exceeds room_. The bytes themselves are not kept.
    std::size_t written_ = 0;
};

// A page that cannot be written fails as a whole, whichever thread meets the
// failure; it is not taken for a fault of the input being read.
TEST(CollectionPage, APageThatCannotBeWrittenFailsWhole)
{
    test::TempFolder folder;
    const std::vector<std::string> inputs = MixedInputs(folder);
    StringWriter whole;
    // Made once without a limit to learn the page's length, from which the rooms below are taken.
    WriteCollectionPage(OpenStreet(), inputs, "all", whole, {.count = 1});
    // The disk fills near the start, a third of the way in and just before the end. Each room is
    // smaller than the page, so every run has to fail.
    for (const std::size_t room : {std::size_t{100}, whole.text.size() / 3, whole.text.size() - 100}) {
        for (const unsigned count : {1U, 4U}) {
            // A new writer for each run, since written_ is never reset.
            FullDisk page(room);
            try {
                WriteCollectionPage(OpenStreet(), inputs, "all", page, {.count = count, .held_bytes = 20'000});
                // Reached only if no exception came out of the call, which would mean that the
                // failed write was swallowed, for instance by being recorded as an error of one
                // input.
                ADD_FAILURE() << "a full disk went unnoticed at " << room << " bytes";
            } catch (const FileError& error) {
                // Code and path must be those thrown by FullDisk. The inputs include a missing
                // file, whose own failure must not be what ends the run.
                EXPECT_EQ(error.code(), ENOSPC);
                EXPECT_EQ(error.path(), "/full/all.htm");
            }
        }
    }
}

} // namespace
} // namespace plotwise
