// plotwise-cli facing real faults: it reports each failing file once, with
// its cause and path, and goes on with the next; exit status 1.
#include "child_process.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace plotwise {
namespace {

// The name A is looked for again as t.msg="A" in a written page, so the two must change together.
constexpr std::string_view kOnePoint = R"(<gpx><wpt lat="1.5" lon="2.5"><name>A</name></wpt></gpx>)";

// The search resumes one character after the start of the last match, so overlapping matches count
// too: "aa" occurs twice in "aaa".
int CountOf(std::string_view text, std::string_view part)
{
    int count = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// A directory iterator gives names in no fixed order, so they are sorted to let a test compare
// them with a sorted list.
std::vector<std::string> NamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(CliFailures, FileSizeLimitFailsOnePageAndTheNextFileStillGetsItsPage)
{
    test::TempFolder folder;
    folder.Write("googleKey.txt", "key");
    folder.Write("big.gpx", test::ReadAll(test::DataPath("regressions/page-beyond-file-size-limit.gpx")));
    folder.Write("small.gpx", kOnePoint);
    // Stands under the very name that the page of big.gpx would get, to show that a failed write
    // leaves an existing page as it was.
    const std::string earlier = folder.Write("big-Google Satellite Map-Markers.htm", "earlier page");
    // The child's output files go to a folder of their own, so they stay out of the folder whose
    // names are compared.
    test::TempFolder scratch;

    // The limit of 3000 bytes holds for each file the child writes, so the small page and the
    // messages must fit in it. RunCli resets SIGXFSZ to its default action: a program that left
    // the signal alone would be killed and give a code above 128, not 1.
    const test::ChildResult result =
        test::RunCli({"--style", "google-satellite", "big.gpx", "small.gpx"}, folder.path(), scratch, 3000);

    EXPECT_EQ(result.code, 1) << result.err;
    EXPECT_EQ(result.err, "plotwise-cli: big.gpx: writing the page: I/O error 27 (File too large).\n  " +
                              folder.path() + "/big-Google Satellite Map-Markers.htm\n");
    EXPECT_EQ(result.out, "Saved as: small-Google Satellite Map-Markers.htm\n  " + folder.path() +
                              "/small-Google Satellite Map-Markers.htm\n");
    EXPECT_EQ(test::ReadAll(earlier), "earlier page");
    EXPECT_EQ(folder.Names(),
              (std::vector<std::string>{"big-Google Satellite Map-Markers.htm", "big.gpx", "googleKey.txt",
                                        "small-Google Satellite Map-Markers.htm", "small.gpx"}));
}

TEST(CliFailures, EachBadInputIsReportedOnceAndTheOthersStillGetTheirPages)
{
    test::TempFolder folder;
    folder.Write("googleKey.txt", "key");
    const std::string out = folder / "out";
    std::filesystem::create_directory(out);
    std::filesystem::create_directory(folder / "folder.gpx");
    // With a regular file where a folder is expected, plain/inside.gpx fails as a path, not as a
    // missing file.
    folder.Write("plain", "not a folder");
    // A name with a leading dash, spaces, quotes and bytes that are not UTF-8.
    const std::string odd = "-odd 'name' \"q\" \xff\xfe.gpx";
    folder.Write(odd, kOnePoint);
    // The name has 244 bytes, within the usual limit of 255, so the input can be created. Its page
    // swaps .gpx for a suffix of 33 bytes, and 240 + 33 = 273 is too long.
    const std::string long_name = std::string(240, 'a') + ".gpx";
    folder.Write(long_name, kOnePoint);
    test::TempFolder scratch;

    struct Failing {
        std::string arg;
        std::string message;
    };
    const std::vector<Failing> failing{
        {"folder.gpx",
         "the folder holds no track files (*.gpx, *.fit, *.tcx, *.kml, *.kmz, *.geojson, *.igc, each also "
         "as .gz, *.zip)"},
        {"missing.gpx", "File not found."},
        {"plain/inside.gpx", "Invalid filename."},
        // The page's name is longer than a name may be.
        {long_name, "writing the page: Invalid filename."},
    };
    // Pages: an empty one from /dev/null (a name without an extension keeps
    // it whole), one from the odd name.
    const std::vector<std::string> pages{
        "null-Google Satellite Map-Markers.htm",
        "-odd 'name' \"q\" \xff\xfe-Google Satellite Map-Markers.htm",
    };

    // The -- ends the options, so the odd name with its leading dash is taken as a file. It comes
    // last, so its page shows that the run went on after every failure.
    const test::ChildResult result = test::RunCli({"--style", "google-satellite", "--out-dir", out, "--", "folder.gpx",
                                                   "missing.gpx", "/dev/null", "plain/inside.gpx", long_name, odd},
                                                  folder.path(), scratch);

    EXPECT_EQ(result.code, 1);
    for (const Failing& bad : failing) {
        EXPECT_EQ(CountOf(result.err, "plotwise-cli: " + bad.arg + ": " + bad.message + "\n"), 1) << bad.arg << "\n"
                                                                                                  << result.err;
    }
    EXPECT_EQ(CountOf(result.err, "plotwise-cli: /dev/null: no points found\n"), 1) << result.err;
    // Four failing inputs and the notice for /dev/null make five; a further message of any kind
    // would raise the count.
    EXPECT_EQ(CountOf(result.err, "plotwise-cli: "), 5) << result.err;
    for (const std::string& page : pages)
        EXPECT_EQ(CountOf(result.out, "Saved as: " + page + "\n  " + out + "/" + page + "\n"), 1) << page;
    // The dash sorts before the n, so the order of pages is not the order NamesIn returns.
    std::vector<std::string> sorted = pages;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(NamesIn(out), sorted);
    EXPECT_NE(test::ReadAll(out + "/" + pages[1]).find("t.msg=\"A\""), std::string::npos);
}

TEST(CliFailures, CurrentFolderRemovedBeforeTheStartIsReportedAndAbsolutePathsStillWork)
{
    test::TempFolder folder;
    folder.Write("googleKey.txt", "key");
    const std::string gpx =
        folder.Write("left.gpx", test::ReadAll(test::DataPath("regressions/current-folder-vanished.gpx")));
    const std::string gone = folder / "gone";
    test::TempFolder scratch;

    // The folder must exist and be empty for each run, since the child enters it and then removes
    // it; hence it is created again below.
    std::filesystem::create_directory(gone);
    const test::ChildResult default_start = test::RunCli({"--style", "google-satellite", gpx}, gone, scratch, 0, true);
    std::filesystem::create_directory(gone);
    // The relative walk.gpx fails and sets the exit status, while the absolute path after it still
    // gets its page.
    const test::ChildResult absolute = test::RunCli(
        {"--style", "google-satellite", "--start-dir", folder.path(), "--out-dir", folder.path(), "walk.gpx", gpx},
        gone, scratch, 0, true);

    EXPECT_EQ(default_start.code, 1);
    EXPECT_EQ(default_start.err, "plotwise-cli: start folder: File not found.\n  .\n");
    EXPECT_EQ(absolute.code, 1);
    EXPECT_EQ(absolute.err, "plotwise-cli: walk.gpx: File not found.\n  walk.gpx\n");
    EXPECT_EQ(absolute.out, "Saved as: left-Google Satellite Map-Markers.htm\n  " + folder.path() +
                                "/left-Google Satellite Map-Markers.htm\n");
}

TEST(CliFailures, StartFolderWithQuotesSpacesOddBytesAndALeadingDashGivesAnEncodedIconAddress)
{
    test::TempFolder folder;
    const std::string start = folder / "-maps 'O\"Brien' \xe9\\";
    std::filesystem::create_directory(start);
    std::FILE* key = std::fopen((start + "/bingKey.txt").c_str(), "wb");
    ASSERT_NE(key, nullptr);
    std::fputs("key", key);
    std::fclose(key);
    folder.Write("walk.gpx", kOnePoint);
    test::TempFolder scratch;

    const test::ChildResult result =
        test::RunCli({"--start-dir=" + start, "--style", "bing-road", "walk.gpx"}, folder.path(), scratch);

    // Stops here on failure, as there would be no page to read.
    ASSERT_EQ(result.code, 0) << result.err;
    const std::string page = test::ReadAll(folder / "walk-Bing Custom Roadmap-Markers.htm");
    // The address sits in a single-quoted script string, which a bare quote from the folder name
    // would end. The space becomes %20, the quotes %27 and %22, the byte E9 %E9 and the backslash
    // %5C, while dash and slash stay. The temporary folder's own path is expected unchanged, so it
    // must hold nothing that needs encoding.
    EXPECT_NE(
        page.find("var iStyle='file://" + folder.path() + "/-maps%20%27O%22Brien%27%20%E9%5C/pins/red-dot.png'\r\n"),
        std::string::npos);
}

} // namespace
} // namespace plotwise
