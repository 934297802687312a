/*
 * Makes map pages from real files in a temporary folder and checks the page's name and bytes, the
 * reported result and what is left in the folder. StartFolder writes the GPX and key files and
 * builds the request; its Pages() lists finished pages and leftover temporary files alike, so one
 * comparison covers both. PageFailures makes a good page first, lets a test break something, then
 * compares the folder and that page's bytes with what SetUp saw. Input files are arranged before
 * ScopedSystemCalls swaps in replacement calls, which stay in force until the test ends.
 */
#include "io/file_error.h"
#include "io/files.h"
#include "io/system_calls.h"
#include "pages/page_writer.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace plotwise {
namespace {

// The waypoint and the track point have different coordinates, so a test that looks for 1.5 and
// 2.5 in a page knows it found the waypoint.
constexpr std::string_view kTrack =
    R"(<gpx><wpt lat="1.5" lon="2.5"><name>A</name></wpt><trkpt lat="1.6" lon="2.6"/></gpx>)";

// A start folder with both key files, and a GPX file in it.
struct StartFolder {
    test::TempFolder folder;
    std::string gpx_path;

    explicit StartFolder(std::string_view gpx_name = "walk.gpx", std::string_view gpx = kTrack)
    {
        // The two keys differ, so a page that took the wrong provider's key can be told apart.
        // Tests write these names again to replace a key.
        folder.Write("googleKey.txt", "google-key");
        folder.Write("bingKey.txt", "bing-key");
        gpx_path = folder.Write(gpx_name, gpx);
    }

    // Leaves out_dir unset, and the page then goes next to the GPX file. A test whose gpx_path
    // lies outside this folder must set out_dir itself, or Pages() will not see the page.
    PageRequest Request(MapStyle style, ContentMode content) const
    {
        PageRequest request;
        request.gpx_path = gpx_path;
        request.key_dir = folder.path();
        // StartFolder does not create this folder; the request just carries its path.
        request.pins_dir = folder / "pins";
        request.style = style;
        request.content = content;
        return request;
    }

    /// Writes the page and returns its path.
    std::string Make(MapStyle style, ContentMode content) const
    {
        // Drops the counts and warnings; tests that check those pass Request() to MakeMapPage
        // themselves.
        return MakeMapPage(Request(style, content)).page_path;
    }

    // A temporary file left behind adds an entry here and so fails the same comparison as a
    // surplus page. Names must end in exactly ".htm": the "kept.html" of the link test is not
    // counted.
    std::vector<std::string> Pages() const
    {
        std::vector<std::string> pages;
        for (const std::string& name : folder.Names())
            if (name.ends_with(".htm") || name.starts_with(".plotwise"))
                pages.push_back(name);
        return pages;
    }
};

// One GPX file name with a style and content, and the page name they must give, relative to the
// start folder.
struct NameCase {
    const char* gpx_name;
    MapStyle style;
    ContentMode content;
    const char* page;
};

class PageNames : public testing::TestWithParam<NameCase> {};

TEST_P(PageNames, PageIsSavedUnderItsFinalNameAndReported)
{
    const NameCase& c = GetParam();
    StartFolder setup(c.gpx_name);

    const std::string path = setup.Make(c.style, c.content);

    // The two checks cover different mistakes: a right path reported for a page still under its
    // temporary name, and a page rightly named but wrongly reported.
    EXPECT_EQ(path, setup.folder / c.page);
    EXPECT_EQ(setup.Pages(), std::vector<std::string>{c.page});
}

// The cases fix how the stem is made: one final ".gpx" is dropped in either letter case, so
// "walk.gpx.gpx" gives "walk.gpx" and "WALK.GPX" gives "WALK"; another extension stays, as in "my
// walk.track"; an empty stem becomes "track". The Ordnance Survey page has no content suffix,
// while a Google road map with the same content ends in "-Map only".
INSTANTIATE_TEST_SUITE_P(
    Pages, PageNames,
    testing::Values(
        NameCase{"walk.gpx", MapStyle::GoogleSatellite, ContentMode::Markers, "walk-Google Satellite Map-Markers.htm"},
        NameCase{"walk.gpx", MapStyle::GoogleRoad, ContentMode::MapOnly, "walk-Google Custom RoadMap-Map only.htm"},
        NameCase{"abc", MapStyle::GoogleSatellite, ContentMode::Path, "abc-Google Satellite Map-Path.htm"},
        NameCase{"noext", MapStyle::GoogleSatellite, ContentMode::Markers, "noext-Google Satellite Map-Markers.htm"},
        NameCase{".gpx", MapStyle::GoogleSatellite, ContentMode::Markers, "track-Google Satellite Map-Markers.htm"},
        NameCase{"walk.gpx.gpx", MapStyle::BingRoad, ContentMode::Markers, "walk.gpx-Bing Custom Roadmap-Markers.htm"},
        NameCase{"walk.gpx", MapStyle::BingOrdnanceSurvey, ContentMode::MapOnly, "walk-Ordnance Survey Map.htm"},
        NameCase{"walk.gpx", MapStyle::BingRoad, ContentMode::MarkersAndPath,
                 "walk-Bing Custom Roadmap-Markers+Path.htm"},
        NameCase{"WALK.GPX", MapStyle::BingRoad, ContentMode::Path, "WALK-Bing Custom Roadmap-Path.htm"},
        NameCase{"my walk.track", MapStyle::GoogleRoad, ContentMode::MarkersAndPath,
                 "my walk.track-Google Custom RoadMap-Markers+Path.htm"}));

TEST(PageFiles, WritingTheSamePageAgainReplacesIt)
{
    StartFolder setup;
    const std::string first = test::ReadAll(setup.Make(MapStyle::GoogleSatellite, ContentMode::Markers));
    // New coordinates under the same file name: the page name stays the same while its bytes must
    // change.
    setup.folder.Write("walk.gpx", R"(<wpt lat="9" lon="9"/>)");

    const std::string second = test::ReadAll(setup.Make(MapStyle::GoogleSatellite, ContentMode::Markers));

    EXPECT_NE(first, second);
    EXPECT_NE(second.find("t.lat=9; t.lng=9;"), std::string::npos);
    // One entry means that the second run neither added a numbered copy nor left its temporary
    // file.
    EXPECT_EQ(setup.Pages().size(), 1u);
}

// The page's name is replaced, never written through: a link's other name
// keeps the older page, and a symbolic link's target is left alone.
TEST(PageFiles, ReplacingAPageThatIsALinkLeavesTheOtherFileAlone)
{
    namespace fs = std::filesystem;
    for (const bool symbolic : {false, true}) {
        SCOPED_TRACE(symbolic ? "symbolic link" : "hard link");
        StartFolder setup;
        const std::string page = setup.folder / "walk-Google Satellite Map-Markers.htm";
        const std::string other = setup.folder.Write("kept.html", "kept");
        // The link takes the page's name before the page is made. Opening that name for writing
        // would change "kept" through either kind of link, so the page has to be renamed over it.
        symbolic ? fs::create_symlink(other, page) : fs::create_hard_link(other, page);

        setup.Make(MapStyle::GoogleSatellite, ContentMode::Markers);

        EXPECT_EQ(test::ReadAll(other), "kept");
        EXPECT_FALSE(fs::is_symlink(page));
        EXPECT_NE(test::ReadAll(page).find("t.lat=1.5; t.lng=2.5;"), std::string::npos);
        EXPECT_EQ(setup.Pages(), std::vector<std::string>{"walk-Google Satellite Map-Markers.htm"});
    }
}

TEST(PageFiles, KeyIsTheFirstLineOfTheKeyFileWithoutTheSpaceAroundIt)
{
    StartFolder setup;
    // Leading spaces, and the space, tab and carriage return before the line end, must go;
    // "second" is on the next line and must not be used.
    setup.folder.Write("googleKey.txt", "  first \t\r\nsecond\n");

    const std::string page = test::ReadAll(setup.Make(MapStyle::GoogleSatellite, ContentMode::Markers));

    // Having "key=" directly before and "&" directly after the key shows that no white space is
    // left on either side.
    EXPECT_NE(page.find("js?key=first&callback=DrawMap"), std::string::npos);
}

// Each case spoils just the Bing key and asks for a Bing page; the Google key stays in place and
// must not be used instead.
TEST(PageFiles, AMissingOrEmptyKeyWritesNoPage)
{
    const std::vector<std::pair<const char*, std::function<void(const test::TempFolder&)>>> cases{
        {"missing", [](const test::TempFolder& folder) { std::filesystem::remove(folder / "bingKey.txt"); }},
        {"empty", [](const test::TempFolder& folder) { folder.Write("bingKey.txt", ""); }},
        {"white space", [](const test::TempFolder& folder) { folder.Write("bingKey.txt", " \t\r\n"); }},
        {"a folder",
         [](const test::TempFolder& folder) {
             // The file has to go first, because a directory cannot be created under a name that a
             // file holds. A directory in the key file's place must count as a missing key, not as
             // a read error.
             std::filesystem::remove(folder / "bingKey.txt");
             std::filesystem::create_directory(folder / "bingKey.txt");
         }},
    };
    for (const auto& [what, arrange] : cases) {
        StartFolder setup;
        arrange(setup.folder);

        try {
            setup.Make(MapStyle::BingRoad, ContentMode::Markers);
            // ADD_FAILURE records the failure and goes on, so the remaining cases still run; FAIL
            // would leave the test here.
            ADD_FAILURE() << "no error for a key file " << what;
        } catch (const MissingKeyError& error) {
            EXPECT_EQ(error.provider(), MapProvider::Bing) << what;
            EXPECT_EQ(error.key_file(), setup.folder / "bingKey.txt") << what;
        }
        EXPECT_EQ(setup.Pages(), std::vector<std::string>{}) << what;
    }
}

TEST(PageFiles, KeyIsPercentEncodedInTheScriptAddress)
{
    StartFolder setup;
    // A raw quote would end the src attribute and a raw "&" would start another parameter. The "%"
    // before "f" becomes "%25", so the key is not taken as already encoded, while "-", ".", "_",
    // "~", letters and digits stay as they are.
    setup.folder.Write("bingKey.txt", "a b\"c&d<e>%f-._~Z9");

    const std::string page = test::ReadAll(setup.Make(MapStyle::BingRoad, ContentMode::Markers));

    EXPECT_NE(page.find("src=\"https://www.bing.com/api/maps/mapcontrol?callback=GetMap&key="
                        "a%20b%22c%26d%3Ce%3E%25f-._~Z9\" async defer></script>\r\n"),
              std::string::npos);
}

TEST(PageFiles, PageDeclaresTheEncodingOfTheGpxFileAndKeepsItsBytes)
{
    // The byte FC is a letter in ISO-8859-1 but not valid UTF-8 on its own, so the name shows
    // whether its bytes were converted or copied.
    StartFolder setup("latin.gpx", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                                   "<gpx><wpt lat=\"1\" lon=\"2\"><name>Z\xFCrich</name></wpt></gpx>");

    const std::string page = test::ReadAll(setup.Make(MapStyle::GoogleSatellite, ContentMode::Markers));

    // The name's bytes are copied unconverted, so the page has to declare the same encoding as the
    // GPX file for a browser to read them.
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\r\n<html>\r\n<head>\r\n<meta charset=\"ISO-8859-1\">\r\n"));
    EXPECT_NE(page.find("t.msg=\"Z\xFCrich\""), std::string::npos);
}

TEST(PageFiles, EmptyTrackGivesAnEmptyPointArrayAndAWorldMapOnBing)
{
    StartFolder setup("empty.gpx", "<gpx></gpx>");

    const PageResult result = MakeMapPage(setup.Request(MapStyle::BingRoad, ContentMode::MarkersAndPath));

    const std::string page = test::ReadAll(result.page_path);
    // With no points to take bounds from, the script gets fixed ones: latitude -60 to 70 and
    // longitude -180 to 180.
    EXPECT_NE(page.find("mkr=[];\r\nfunction GetMap(){var MM=Microsoft.Maps;var maxLat=70;var minLat=-60;var "
                        "maxLong=180;var minLong=-180;var dx=0;\r\n"),
              std::string::npos);
    // The array is empty, so a script that used mkr[0] would fail in the browser.
    EXPECT_EQ(page.find("mkr[0]"), std::string::npos);
    EXPECT_EQ(result.points_written, 0u);
    EXPECT_EQ(result.warnings, std::vector<std::string>{"no points found"});
}

TEST(PageFiles, ResultCountsPointsRunsAndWarnsOfWhatThePageCannotShow)
{
    // Five points, of which two are refused: "1e3" has an exponent and "x" is no number. That
    // leaves three points in two runs, the waypoint and the track; the point dropped inside the
    // track does not split it.
    StartFolder setup("mixed.gpx", R"(<gpx><wpt lat="1" lon="2"/><wpt lat="1e3" lon="2"/><trk><trkpt lat="3" lon="4"/>)"
                                   R"(<trkpt lat="x" lon="4"/><trkpt lat="5" lon="6"/></trk></gpx>)");
    PageRequest request = setup.Request(MapStyle::GoogleRoad, ContentMode::Path);
    // Path content with no line colour has nothing to draw, which brings the second warning.
    request.colour = LineColour::None;

    const PageResult result = MakeMapPage(request);

    EXPECT_EQ(result.points_written, 3u);
    EXPECT_EQ(result.points_left_out, 2u);
    EXPECT_EQ(result.runs, 2u);
    EXPECT_EQ(result.warnings, (std::vector<std::string>{
                                   "2 points left out: coordinates that are not plain decimal numbers on the globe",
                                   "the page shows no points: its content is the path, and the line colour is none"}));
    const std::string page = test::ReadAll(result.page_path);
    // mkr[1] is the first track point, since refused points take no index. Its run flag starts a
    // new run at distance 0, and the condition below keeps the script from joining it to the
    // waypoint.
    EXPECT_NE(page.find("t.dis=0;t.run=1;mkr[1]=t;"), std::string::npos);
    EXPECT_NE(page.find("if (i>0 && !mkr[i].run) {"), std::string::npos);
}

class SamplePages : public testing::TestWithParam<std::string> {};

TEST_P(SamplePages, EverySampleGivesAGoogleAndABingPage)
{
    StartFolder setup;
    // The sample lies outside the start folder, so out_dir is set below to bring the pages into
    // it.
    setup.gpx_path = test::SamplePath(GetParam());

    for (MapStyle style : {MapStyle::GoogleRoad, MapStyle::BingRoad}) {
        PageRequest request = setup.Request(style, ContentMode::MarkersAndPath);
        request.out_dir = setup.folder.path();
        const std::string page = test::ReadAll(MakeMapPage(request).page_path);

        EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\r\n")) << GetParam();
        EXPECT_TRUE(page.ends_with("</body>\r\n</html>\r\n")) << GetParam();
    }
    EXPECT_EQ(setup.Pages().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(AllSamples, SamplePages, testing::ValuesIn(test::SampleNames()));

// Failures: the error names the file, no page or temporary file is left,
// and an earlier page of the same name is untouched.
class PageFailures : public testing::Test {
protected:
    // Makes the page that the failures must leave alone. It runs before the test body, and so
    // before a test replaces any system call.
    void SetUp() override
    {
        earlier_ = MakeMapPage(request_).page_path;
        earlier_bytes_ = test::ReadAll(earlier_);
    }

    // Expects the earlier page to be the one name Pages() lists, so a test that adds another name
    // ending in ".htm" must remove it before calling this.
    void ExpectNothingChanged()
    {
        EXPECT_EQ(setup_.Pages(), std::vector<std::string>{FileNameOf(earlier_)});
        EXPECT_EQ(test::ReadAll(earlier_), earlier_bytes_);
    }

    // Must stay declared before request_, whose initialiser uses it: members are initialised in
    // order of declaration.
    StartFolder setup_;
    PageRequest request_ = setup_.Request(MapStyle::GoogleSatellite, ContentMode::Markers);
    std::string earlier_;
    std::string earlier_bytes_;
};

TEST_F(PageFailures, MissingGpxFileCreatesNoPage)
{
    request_.gpx_path = setup_.folder / "gone.gpx";
    request_.out_dir = setup_.folder.path();

    try {
        MakeMapPage(request_);
        FAIL() << "no error";
    } catch (const FileError& error) {
        EXPECT_EQ(error.code(), ENOENT);
        // A missing output folder gives the same code, ENOENT, but another message; the next test
        // checks that one.
        EXPECT_STREQ(error.what(), "File not found");
        EXPECT_EQ(error.path(), setup_.folder / "gone.gpx");
    }
    ExpectNothingChanged();
}

TEST_F(PageFailures, MissingOrNonFolderOutputFolderIsReported)
{
    const std::string file = setup_.folder.Write("plain", "x");
    // The missing folder is named, not the page that would be in it.
    const std::vector<std::tuple<std::string, int, const char*, std::string>> cases{
        {setup_.folder / "no-such-folder", ENOENT, "The folder does not exist", setup_.folder / "no-such-folder"},
        {file, ENOTDIR, "Invalid filename", file + "/walk-Google Satellite Map-Markers.htm"},
    };
    for (const auto& [out_dir, code, message, failed] : cases) {
        request_.out_dir = out_dir;
        try {
            MakeMapPage(request_);
            ADD_FAILURE() << "no error for " << out_dir;
        } catch (const FileError& error) {
            EXPECT_EQ(error.code(), code);
            EXPECT_STREQ(error.what(), message);
            // For the plain file the failed path is the page inside it, as the system refuses a
            // path that goes through a file.
            EXPECT_EQ(error.path(), failed);
        }
    }
    std::filesystem::remove(file);
    ExpectNothingChanged();
}

// Number of writes still let through. The write lambda captures nothing, so its counter lives
// outside it. From 1, the first call passes and leaves 0; the second fails and leaves -1, and
// later calls go on failing.
int writes_before_failure = 0;

TEST_F(PageFailures, WriteFailingPartWayLeavesTheEarlierPageIntact)
{
    std::string long_track;
    for (int i = 0; i < 30000; ++i)
        long_track += "<trkpt lat=\"1.123456\" lon=\"2.123456\"/>\n";
    // The track keeps the name walk.gpx, so the failing request aims at the earlier page's name.
    // At 39 bytes a line it holds 1,170,000 bytes.
    setup_.folder.Write("walk.gpx", long_track);
    SystemCalls calls = RealSystemCalls();
    calls.write = [](int fd, const void* data, size_t size) -> ssize_t {
        if (writes_before_failure-- > 0)
            return ::write(fd, data, size);
        errno = ENOSPC;
        return -1;
    };
    writes_before_failure = 1; // the page is larger than one buffer: fail the second write
    ScopedSystemCalls failing(calls);

    try {
        MakeMapPage(request_);
        FAIL() << "no error";
    } catch (const FileError& error) {
        EXPECT_EQ(error.code(), ENOSPC);
        // A code without a message of its own is reported by number with the system's text.
        EXPECT_EQ(std::string(error.what()), "I/O error " + std::to_string(ENOSPC) + " (No space left on device)");
    }
    ExpectNothingChanged();
}

TEST_F(PageFailures, KeyFileReadFailureOpensNothingElse)
{
    static int opens = 0;
    SystemCalls calls = RealSystemCalls();
    calls.open = [](const char* path, int flags, mode_t mode) {
        ++opens;
        return ::open(path, flags, mode);
    };
    calls.read = [](int, void*, size_t) -> ssize_t {
        errno = EIO;
        return -1;
    };
    // The counter is static and keeps its value if the test is repeated in one process.
    opens = 0;
    ScopedSystemCalls failing(calls);

    EXPECT_THROW(MakeMapPage(request_), FileError);

    // One open means that the read of the first file ended the request: neither the next input nor
    // a file for the page was opened.
    EXPECT_EQ(opens, 1);
    // `failing` is still in scope here, so this check counts on test::ReadAll not going through
    // the replaced read.
    ExpectNothingChanged();
}

TEST_F(PageFailures, RenameOntoAFolderFailsWithoutLeavingTheTemporaryFile)
{
    const std::string blocked = setup_.folder / "walk-Google Satellite Map-Path.htm";
    // A file cannot be renamed onto a directory, so the failure comes at the last step, when the
    // temporary file is already written and has to be removed.
    std::filesystem::create_directories(blocked + "/inside");

    EXPECT_THROW(MakeMapPage(setup_.Request(MapStyle::GoogleSatellite, ContentMode::Path)), FileError);

    // The folder's own name ends in ".htm", so it has to go before the pages are listed.
    std::filesystem::remove_all(blocked);
    ExpectNothingChanged();
}

TEST_F(PageFailures, NextRequestSucceedsAfterAFailure)
{
    PageRequest failing = request_;
    failing.gpx_path = setup_.folder / "gone.gpx";
    failing.out_dir = setup_.folder.path();
    EXPECT_THROW(MakeMapPage(failing), FileError);

    const PageResult result = MakeMapPage(request_);

    EXPECT_EQ(result.page_path, setup_.folder / "walk-Google Satellite Map-Markers.htm");
    // The page has been made again, but from the same input, so its bytes must equal those saved
    // in SetUp.
    ExpectNothingChanged();
}

} // namespace
} // namespace plotwise
