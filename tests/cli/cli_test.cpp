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
    std::string command = "cd " + Quoted(folder.path()) + " && " + Quoted(PLOTWISE_CLI);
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
    EXPECT_NE(result.err.find(folder.path() + "/bingKey.txt"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("--save-key bing"), std::string::npos) << result.err;
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{".stderr", ".stdin", ".stdout", "walk.gpx"}));
}

TEST(Cli, SaveKeyStoresTheFirstLineOfStandardInputTrimmed)
{
    test::TempFolder folder;

    const Result result = RunCli(folder, {"--save-key", "google"}, " my key \r\nsecond line\n");

    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(test::ReadAll(folder / "googleKey.txt"), "my key");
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
        {"--json", "walk.gpx"},
        {"--stats"},
        {"--stats", "--save-key", "google"},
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

constexpr const char* kTimedWalk = R"(<gpx><trk><trkseg>
<trkpt lat="46.5" lon="7.9"><ele>1200</ele><time>2024-05-01T12:00:00+02:00</time></trkpt>
<trkpt lat="46.51" lon="7.9"><ele>1350</ele><time>2024-05-01T10:04:00Z</time></trkpt>
</trkseg></trk></gpx>)";

TEST(CliStats, PrintsOneJsonLinePerFileAndWritesNoPage)
{
    test::TempFolder folder;
    folder.Write("walk.gpx", kTimedWalk);
    folder.Write("plain.gpx", R"(<wpt lat="1" lon="2"/>)");

    const Result result = RunCli(folder, {"--stats", "--json", "walk.gpx", "plain.gpx"});

    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.out,
              R"({"file":"walk.gpx","points":2,"runs":1,"distance_m":1112.0,"ascent_m":150.0,"descent_m":0.0,)"
              R"("min_ele_m":1200.0,"max_ele_m":1350.0,"start_time":"2024-05-01T12:00:00+02:00",)"
              R"("end_time":"2024-05-01T10:04:00Z","duration_s":240.0,"moving_time_s":240.0,"avg_speed_mps":4.633,)"
              R"("moving_speed_mps":4.633,"points_without_time":0,"points_without_ele":0})"
              "\n"
              R"({"file":"plain.gpx","points":1,"runs":1,"distance_m":0.0,"ascent_m":0.0,"descent_m":0.0,)"
              R"("min_ele_m":null,"max_ele_m":null,"start_time":null,"end_time":null,"duration_s":null,)"
              R"("moving_time_s":null,"avg_speed_mps":null,"moving_speed_mps":null,"points_without_time":1,)"
              R"("points_without_ele":1})"
              "\n");
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{".stderr", ".stdin", ".stdout", "plain.gpx", "walk.gpx"}))
        << "no page written";
}

TEST(CliStats, PrintsATableForPeopleAndReadsStandardInput)
{
    test::TempFolder folder;

    const Result result = RunCli(folder, {"--stats", "-"}, kTimedWalk);

    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.out.substr(0, result.out.find("  Distance")), "-\n"
                                                                   "  Points              2\n"
                                                                   "  Runs                1\n");
    EXPECT_NE(result.out.find("  Moving speed        16.7 km/h\n"), std::string::npos) << result.out;
}

TEST(CliStats, AFileThatCannotBeReadIsReportedAndTheOthersAreStillPrinted)
{
    test::TempFolder folder;
    folder.Write("walk.gpx", kTimedWalk);
    folder.Write("bad.gpx", R"(<wpt lat="north" lon="2"/>)");

    const Result result = RunCli(folder, {"--stats", "--json", "missing.gpx", "walk.gpx", "bad.gpx"});

    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.out.substr(0, 19), R"({"file":"walk.gpx",)");
    EXPECT_NE(result.out.find(R"({"file":"bad.gpx","points":0,)"), std::string::npos) << result.out;
    EXPECT_NE(result.err.find("missing.gpx: File not found."), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("bad.gpx: 1 point left out: coordinates that are not plain decimal numbers"),
              std::string::npos)
        << result.err;
}

TEST(CliStats, AFullStandardOutputIsAFailure)
{
    test::TempFolder folder;
    folder.Write("walk.gpx", kTimedWalk);
    const std::string command = "cd " + Quoted(folder.path()) + " && " + Quoted(PLOTWISE_CLI) +
                                " --stats walk.gpx >/dev/full 2>" + Quoted(folder / "err.txt");

    const int status = std::system(command.c_str());

    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
    EXPECT_EQ(test::ReadAll(folder / "err.txt"), "plotwise-cli: the figures could not be written to standard output\n");
}

} // namespace
} // namespace plotwise
