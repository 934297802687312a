// plotwise-cli as a user runs it: a real process, its output and exit status.
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>

namespace plotwise {
namespace {

struct Result {
    int code;
    std::string out;
    std::string err;
};

std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

Result RunCli(const test::TempFolder& folder, const std::vector<std::string>& args, const std::string& input = "")
{
    // Keys go to the user's configuration folder when the current folder
    // holds none: a folder of the test's own.
    std::string command = "cd " + Quoted(folder.path()) + " && XDG_CONFIG_HOME=" + Quoted(folder / ".config") + " " +
                          Quoted(PLOTWISE_CLI);
    for (const std::string& arg : args)
        command += " " + Quoted(arg);
    const std::string in = folder.Write(".stdin", input);
    command += " <" + Quoted(in) + " >" + Quoted(folder / ".stdout") + " 2>" + Quoted(folder / ".stderr");
    const int status = std::system(command.c_str());
    return Result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, test::ReadAll(folder / ".stdout"),
                  test::ReadAll(folder / ".stderr")};
}

TEST(Cli, WritesAPageBesideTheGpxFileAndPrintsStatusAndPath)
{
    test::TempFolder folder;
    folder.Write("googleKey.txt", "k");
    folder.Write("walk.gpx", R"(<wpt lat="1" lon="2"/>)");

    const Result result = RunCli(folder, {"walk.gpx"});

    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.out, "Saved as: walk-Google Satellite Map-Markers.htm\n  " + folder.path() +
                              "/walk-Google Satellite Map-Markers.htm\n");
    EXPECT_NE(test::ReadAll(folder / "walk-Google Satellite Map-Markers.htm").find("mkr[0]=t;"), std::string::npos);
}

TEST(Cli, ChoicesReachThePage)
{
    test::TempFolder folder;
    std::filesystem::create_directory(folder / "start");
    std::filesystem::create_directory(folder / "out");
    folder.Write("start/bingKey.txt", "key");
    folder.Write("walk.gpx", R"(<wpt lat="1" lon="2"/>)");

    const Result result =
        RunCli(folder, {"--start-dir", "start", "--out-dir", "out", "--style", "bing-os", "--marker", "yel-pin",
                        "--colour", "blue", "--line-style", "60", "--content", "markers+path", "walk.gpx"});

    ASSERT_EQ(result.code, 0) << result.err;
    const std::string page = test::ReadAll(folder / "out/walk-Ordnance Survey Map-Markers+Path.htm");
    EXPECT_NE(page.find("var iStyle='file://" + folder.path() + "/start/pins/yel-pin.png'"), std::string::npos);
    EXPECT_NE(page.find("strokeColor:'blue',strokeThickness:4, strokeDashArray:[8,4,2,4]}"), std::string::npos);
    EXPECT_NE(page.find("mapTypeId:MM.MapTypeId.ordnanceSurvey"), std::string::npos);
}

TEST(Cli, AFailingFileIsReportedAndTheOthersAreStillWritten)
{
    test::TempFolder folder;
    folder.Write("googleKey.txt", "k");
    folder.Write("a.gpx", R"(<wpt lat="1" lon="2"/>)");
    folder.Write("c.gpx", R"(<wpt lat="3" lon="4"/>)");

    const Result result = RunCli(folder, {"a.gpx", "missing.gpx", "c.gpx"});

    EXPECT_EQ(result.code, 1);
    EXPECT_NE(result.err.find("missing.gpx: File not found."), std::string::npos) << result.err;
    EXPECT_NE(result.out.find("Saved as: a-Google Satellite Map-Markers.htm"), std::string::npos);
    EXPECT_NE(result.out.find("Saved as: c-Google Satellite Map-Markers.htm"), std::string::npos);
}

TEST(Cli, MissingKeyFileNamesTheFileAndHowToStoreAKey)
{
    test::TempFolder folder;
    folder.Write("walk.gpx", R"(<wpt lat="1" lon="2"/>)");

    const Result result = RunCli(folder, {"--style", "bing-road", "walk.gpx"});

    EXPECT_EQ(result.code, 1);
    EXPECT_NE(result.err.find(folder.path() + "/.config/plotwise/bingKey.txt"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("--save-key bing"), std::string::npos) << result.err;
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{".stderr", ".stdin", ".stdout", "walk.gpx"}));
}

TEST(Cli, SaveKeyStoresTheFirstLineOfStandardInputTrimmed)
{
    test::TempFolder folder;

    const Result result = RunCli(folder, {"--save-key", "google"}, " my key \r\nsecond line\n");

    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(test::ReadAll(folder / ".config/plotwise/googleKey.txt"), "my key");
}

TEST(Cli, UsageErrorsExitWithTwo)
{
    const std::vector<std::vector<std::string>> usage_errors{
        {},
        {"--bogus", "walk.gpx"},
        {"--style", "google", "walk.gpx"},
        {"--marker", "0", "walk.gpx"},
        {"--colour", "Red", "walk.gpx"},
        {"--line-style", "50", "walk.gpx"},
        {"--content", "all", "walk.gpx"},
        {"--save-key", "yahoo"},
        {"--save-key", "google", "walk.gpx"},
    };
    test::TempFolder folder;
    for (const auto& args : usage_errors) {
        const Result result = RunCli(folder, args);
        EXPECT_EQ(result.code, 2) << testing::PrintToString(args);
        EXPECT_FALSE(result.err.empty()) << testing::PrintToString(args);
    }
}

TEST(Cli, HelpAndVersion)
{
    test::TempFolder folder;

    const Result help = RunCli(folder, {"--help"});
    const Result version = RunCli(folder, {"--version"});

    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("--save-key"), std::string::npos);
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, "plotwise-cli 2.20\n");
}

} // namespace
} // namespace plotwise
