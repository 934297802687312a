#include "io/file_error.h"
#include "io/system_calls.h"
#include "pages/page_writer.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace plotwise {
namespace {

constexpr std::string_view kTrack =
    R"(<gpx><wpt lat="1.5" lon="2.5"><name>A</name></wpt><trkpt lat="1.6" lon="2.6"/></gpx>)";

// A start folder with both key files, and a GPX file chosen in it.
struct StartFolder {
    test::TempFolder folder;
    RunState state = MakeRunState(folder.path());

    explicit StartFolder(std::string_view gpx_name = "walk.gpx", std::string_view gpx = kTrack)
    {
        folder.Write("googleKey.txt", "google-key");
        folder.Write("bingKey.txt", "bing-key");
        ChooseGpxFile(state, folder.Write(gpx_name, gpx));
    }

    std::vector<std::string> Pages() const
    {
        std::vector<std::string> pages;
        for (const std::string& name : folder.Names())
            if (name.ends_with(".htm") || name.starts_with(".plotwise"))
                pages.push_back(name);
        return pages;
    }
};

MapChoices Choices(MapStyle style, ContentMode content)
{
    MapChoices choices;
    choices.style = style;
    choices.content = content;
    return choices;
}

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

    const std::string path = MakePage(setup.state, Choices(c.style, c.content), setup.folder.path());

    EXPECT_EQ(path, setup.folder / c.page);
    EXPECT_EQ(setup.Pages(), std::vector<std::string>{c.page});
    EXPECT_EQ(setup.state.StatusText, std::string("Saved as: ") + c.page);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PageNames,
    testing::Values(
        NameCase{"walk.gpx", MapStyle::GoogleSatellite, ContentMode::Markers, "walk-Google Satellite Map-Markers.htm"},
        NameCase{"walk.gpx", MapStyle::GoogleRoad, ContentMode::MapOnly, "walk-Google Custom RoadMap-Map only.htm"},
        NameCase{"abc", MapStyle::GoogleSatellite, ContentMode::Path, "-Google Satellite Map-Path.htm"},
        NameCase{"walk.gpx", MapStyle::BingOrdnanceSurvey, ContentMode::MapOnly, "walk-Ordnance Survey Map.htm"},
        NameCase{"walk.gpx", MapStyle::BingRoad, ContentMode::MarkersAndPath,
                 "walk-Bing Custom Roadmap-Markers+Path.htm"},
        NameCase{"WALK.GPX", MapStyle::BingRoad, ContentMode::Path, "WALK-Bing Custom Roadmap-Path.htm"},
        NameCase{"my walk.track", MapStyle::GoogleRoad, ContentMode::MarkersAndPath,
                 "my walk.t-Google Custom RoadMap-Markers+Path.htm"}));

TEST(PageFiles, WritingTheSamePageAgainReplacesIt)
{
    StartFolder setup;
    const MapChoices choices = Choices(MapStyle::GoogleSatellite, ContentMode::Markers);
    const std::string first = test::ReadAll(MakePage(setup.state, choices, setup.folder.path()));
    setup.folder.Write("walk.gpx", R"(<wpt lat="9" lon="9"/>)");

    const std::string second = test::ReadAll(MakePage(setup.state, choices, setup.folder.path()));

    EXPECT_NE(first, second);
    EXPECT_NE(second.find("t.lat=9; t.lng=9;"), std::string::npos);
    EXPECT_EQ(setup.Pages().size(), 1u);
}

// The page's name is replaced, never written through: a link's other name
// keeps the older page, and a symbolic link's target is left alone.
TEST(PageFiles, ReplacingAPageThatIsALinkLeavesTheOtherFileAlone)
{
    namespace fs = std::filesystem;
    const MapChoices choices = Choices(MapStyle::GoogleSatellite, ContentMode::Markers);
    for (const bool symbolic : {false, true}) {
        SCOPED_TRACE(symbolic ? "symbolic link" : "hard link");
        StartFolder setup;
        const std::string page = setup.folder / "walk-Google Satellite Map-Markers.htm";
        const std::string other = setup.folder.Write("kept.html", "kept");
        symbolic ? fs::create_symlink(other, page) : fs::create_hard_link(other, page);

        MakePage(setup.state, choices, setup.folder.path());

        EXPECT_EQ(test::ReadAll(other), "kept");
        EXPECT_FALSE(fs::is_symlink(page));
        EXPECT_NE(test::ReadAll(page).find("t.lat=1.5; t.lng=2.5;"), std::string::npos);
        EXPECT_EQ(setup.Pages(), std::vector<std::string>{"walk-Google Satellite Map-Markers.htm"});
    }
}

TEST(PageFiles, KeyIsTheFirstLineOfTheKeyFileAndAMissingFileKeepsTheLastKey)
{
    StartFolder setup;
    const MapChoices choices = Choices(MapStyle::GoogleSatellite, ContentMode::Markers);
    setup.folder.Write("googleKey.txt", "first\r\nsecond\n");
    MakePage(setup.state, choices, setup.folder.path());
    EXPECT_EQ(setup.state.GoogleKey, "first");

    std::filesystem::remove(setup.folder / "googleKey.txt");
    std::filesystem::create_directory(setup.folder / "googleKey.txt"); // a folder counts as missing
    const std::string page = test::ReadAll(MakePage(setup.state, choices, setup.folder.path()));

    EXPECT_EQ(setup.state.GoogleKey, "first");
    EXPECT_NE(page.find("js?key=first&callback=DrawMap"), std::string::npos);
}

TEST(PageFiles, KeyIsPercentEncodedInTheScriptAddress)
{
    StartFolder setup;
    setup.folder.Write("bingKey.txt", "a b\"c&d<e>%f-._~Z9");

    const std::string page =
        test::ReadAll(MakePage(setup.state, Choices(MapStyle::BingRoad, ContentMode::Markers), setup.folder.path()));

    EXPECT_NE(page.find("src=\"https://www.bing.com/api/maps/mapcontrol?callback=GetMap&key="
                        "a%20b%22c%26d%3Ce%3E%25f-._~Z9\" async defer></script>\r\n"),
              std::string::npos);
}

TEST(PageFiles, PageDeclaresTheEncodingOfTheGpxFileAndKeepsItsBytes)
{
    StartFolder setup("latin.gpx", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                                   "<gpx><wpt lat=\"1\" lon=\"2\"><name>Z\xFCrich</name></wpt></gpx>");

    const std::string page = test::ReadAll(
        MakePage(setup.state, Choices(MapStyle::GoogleSatellite, ContentMode::Markers), setup.folder.path()));

    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\r\n<html>\r\n<head>\r\n<meta charset=\"ISO-8859-1\">\r\n"));
    EXPECT_NE(page.find("t.msg=\"Z\xFCrich\""), std::string::npos);
}

TEST(PageFiles, EmptyTrackGivesAnEmptyPointArray)
{
    StartFolder setup("empty.gpx", "<gpx></gpx>");

    const std::string page = test::ReadAll(
        MakePage(setup.state, Choices(MapStyle::BingRoad, ContentMode::MarkersAndPath), setup.folder.path()));

    EXPECT_NE(page.find("mkr=[];\r\nfunction GetMap()"), std::string::npos);
}

class SamplePages : public testing::TestWithParam<std::string> {};

TEST_P(SamplePages, EverySampleGivesAGoogleAndABingPage)
{
    StartFolder setup;
    ChooseGpxFile(setup.state, test::SamplePath(GetParam()));

    for (MapStyle style : {MapStyle::GoogleRoad, MapStyle::BingRoad}) {
        const std::string page =
            test::ReadAll(MakePage(setup.state, Choices(style, ContentMode::MarkersAndPath), setup.folder.path()));

        EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\r\n")) << GetParam();
        EXPECT_TRUE(page.ends_with("</body>\r\n</html>\r\n")) << GetParam();
    }
    EXPECT_EQ(setup.Pages().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(AllSamples, SamplePages, testing::ValuesIn(test::SampleNames()));

// Failures: the error names the file, no page or temporary file is left,
// an earlier page of the same name is untouched, and the status is empty.
class PageFailures : public testing::Test {
protected:
    void SetUp() override
    {
        earlier_ = MakePage(setup_.state, choices_, setup_.folder.path());
        earlier_bytes_ = test::ReadAll(earlier_);
        ASSERT_FALSE(setup_.state.StatusText.empty());
    }

    void ExpectNothingChanged()
    {
        EXPECT_EQ(setup_.Pages(), std::vector<std::string>{FileNameOf(earlier_)});
        EXPECT_EQ(test::ReadAll(earlier_), earlier_bytes_);
    }

    StartFolder setup_;
    MapChoices choices_ = Choices(MapStyle::GoogleSatellite, ContentMode::Markers);
    std::string earlier_;
    std::string earlier_bytes_;
};

TEST_F(PageFailures, MissingGpxFileCreatesNoPage)
{
    setup_.state.GpxPath = setup_.folder / "gone.gpx";

    try {
        MakePage(setup_.state, choices_, setup_.folder.path());
        FAIL() << "no error";
    } catch (const FileError& error) {
        EXPECT_EQ(error.code(), ENOENT);
        EXPECT_STREQ(error.what(), "File not found");
        EXPECT_EQ(error.path(), setup_.folder / "gone.gpx");
    }
    EXPECT_EQ(setup_.state.StatusText, "");
    ExpectNothingChanged();
}

TEST_F(PageFailures, MissingOrNonFolderOutputFolderIsReported)
{
    const std::string file = setup_.folder.Write("plain", "x");
    const std::vector<std::tuple<std::string, int, const char*>> cases{
        {setup_.folder / "no-such-folder", ENOENT, "File not found"},
        {file, ENOTDIR, "Invalid filename"},
    };
    for (const auto& [out_dir, code, message] : cases) {
        try {
            MakePage(setup_.state, choices_, out_dir);
            ADD_FAILURE() << "no error for " << out_dir;
        } catch (const FileError& error) {
            EXPECT_EQ(error.code(), code);
            EXPECT_STREQ(error.what(), message);
            EXPECT_EQ(error.path(), out_dir + "/walk-Google Satellite Map-Markers.htm");
        }
        EXPECT_EQ(setup_.state.StatusText, "");
    }
    std::filesystem::remove(file);
    ExpectNothingChanged();
}

int writes_before_failure = 0;

TEST_F(PageFailures, WriteFailingPartWayLeavesTheEarlierPageIntact)
{
    std::string long_track;
    for (int i = 0; i < 30000; ++i)
        long_track += "<trkpt lat=\"1.123456\" lon=\"2.123456\"/>\n";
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
        MakePage(setup_.state, choices_, setup_.folder.path());
        FAIL() << "no error";
    } catch (const FileError& error) {
        EXPECT_EQ(error.code(), ENOSPC);
        EXPECT_EQ(std::string(error.what()), "I/O error " + std::to_string(ENOSPC));
    }
    EXPECT_EQ(setup_.state.StatusText, "");
    ExpectNothingChanged();
}

TEST_F(PageFailures, KeyFileReadFailureKeepsStatusAndOpensNothingElse)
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
    opens = 0;
    const std::string status = setup_.state.StatusText;
    const std::string base = setup_.state.OutputBase;
    setup_.state.GpxName = "other.gpx";
    ScopedSystemCalls failing(calls);

    EXPECT_THROW(MakePage(setup_.state, choices_, setup_.folder.path()), FileError);

    EXPECT_EQ(opens, 1);
    EXPECT_EQ(setup_.state.StatusText, status);
    EXPECT_EQ(setup_.state.OutputBase, base);
    ExpectNothingChanged();
}

TEST_F(PageFailures, RenameOntoAFolderFailsWithoutLeavingTheTemporaryFile)
{
    const MapChoices path_choices = Choices(MapStyle::GoogleSatellite, ContentMode::Path);
    const std::string blocked = setup_.folder / "walk-Google Satellite Map-Path.htm";
    std::filesystem::create_directories(blocked + "/inside");

    EXPECT_THROW(MakePage(setup_.state, path_choices, setup_.folder.path()), FileError);

    EXPECT_EQ(setup_.state.StatusText, "");
    std::filesystem::remove_all(blocked);
    ExpectNothingChanged();
}

TEST_F(PageFailures, NextRequestSucceedsAfterAFailure)
{
    setup_.state.GpxPath = setup_.folder / "gone.gpx";
    EXPECT_THROW(MakePage(setup_.state, choices_, setup_.folder.path()), FileError);
    ChooseGpxFile(setup_.state, setup_.folder / "walk.gpx");

    MakePage(setup_.state, choices_, setup_.folder.path());

    EXPECT_EQ(setup_.state.StatusText, "Saved as: walk-Google Satellite Map-Markers.htm");
    ExpectNothingChanged();
}

} // namespace
} // namespace plotwise
