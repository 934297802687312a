/*
 * Checks how measured track figures are written as JSON and as a text table. Points go through
 * TrackStats, or a whole file through MeasureTrackFile, and the resulting TrackFigures are handed
 * to the writers. The JSON rounds each figure once, and the table rounds those JSON figures again,
 * so that both outputs agree. A figure that is not known is null in the JSON. Several tests
 * compare whole texts, so a change to a key, its order or its decimals needs a change here too.
 */
#include "stats/figures_json.h"
#include "stats/figures_table.h"
#include "stats/measure_file.h"
#include "support/hand_on.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace plotwise {
namespace {

// Feeds the points in the order given, since distances and times are taken between neighbours, and
// reads the figures after the last one.
TrackFigures Measure(const std::vector<PointTexts>& points)
{
    TrackStats stats;
    for (const PointTexts& point : points)
        HandOn(stats, point);
    return stats.Result();
}

// Three points going north in steps of 0.01 degrees, about 1112 m each. The first time is 10:00 in
// UTC, so the steps take 4 and 36 minutes. The last field is true on the point that begins a run.
const std::vector<PointTexts> kWalk = {
    {"46.5", "7.9", std::nullopt, "1200", "2024-05-01T12:00:00+02:00", PointElement::TrackPoint, true},
    {"46.51", "7.9", std::nullopt, "1350.25", "2024-05-01T10:04:00Z"},
    {"46.52", "7.9", std::nullopt, std::nullopt, "2024-05-01T10:40:00Z"}, // after a pause
};

TEST(FileFiguresJson, HasExactlyTheScriptKeysInOrder)
{
    const auto object = FileFiguresJson("walk.gpx", Measure(kWalk));

    std::vector<std::string> keys;
    for (const auto& item : object.items())
        keys.push_back(item.key());
    // Comparing the whole list catches a missing, added or moved key alike.
    EXPECT_EQ(keys, (std::vector<std::string>{"file",
                                              "sport",
                                              "points",
                                              "runs",
                                              "runs_folded",
                                              "distance_m",
                                              "ascent_m",
                                              "descent_m",
                                              "min_ele_m",
                                              "max_ele_m",
                                              "start_time",
                                              "end_time",
                                              "duration_s",
                                              "elapsed_s",
                                              "moving_time_s",
                                              "avg_speed_mps",
                                              "moving_speed_mps",
                                              "points_without_time",
                                              "points_without_ele",
                                              "hr_min_bpm",
                                              "hr_avg_bpm",
                                              "hr_max_bpm",
                                              "cadence_min_rpm",
                                              "cadence_avg_rpm",
                                              "cadence_max_rpm",
                                              "power_min_w",
                                              "power_avg_w",
                                              "power_max_w",
                                              "temp_min_c",
                                              "temp_avg_c",
                                              "temp_max_c"}));
    // The second step, 1112 m in 36 minutes, counts as a pause. So the duration is 2400 s but the
    // moving time 240 s, and the moving speed is 1112 m / 240 s = 4.633, not the whole distance
    // over 240 s. The ascent of 150.25 m rounds to 150.3. The times keep the text of the file,
    // each with its own offset.
    EXPECT_EQ(
        JsonText(object),
        R"({"file":"walk.gpx","sport":null,"points":3,"runs":1,"runs_folded":0,"distance_m":2223.9,"ascent_m":150.3,"descent_m":0.0,)"
        R"("min_ele_m":1200.0,"max_ele_m":1350.25,"start_time":"2024-05-01T12:00:00+02:00",)"
        R"("end_time":"2024-05-01T10:40:00Z","duration_s":2400.0,"elapsed_s":2400.0,"moving_time_s":240.0,)"
        R"("avg_speed_mps":0.927,"moving_speed_mps":4.633,"points_without_time":0,"points_without_ele":1,)"
        R"("hr_min_bpm":null,"hr_avg_bpm":null,"hr_max_bpm":null,"cadence_min_rpm":null,"cadence_avg_rpm":null,)"
        R"("cadence_max_rpm":null,"power_min_w":null,"power_avg_w":null,"power_max_w":null,"temp_min_c":null,)"
        R"("temp_avg_c":null,"temp_max_c":null})");
}

TEST(FileFiguresJson, UnknownFiguresAreNull)
{
    const auto object = FileFiguresJson("empty.gpx", Measure({}));

    // With no points, counts and sums are 0, while whatever would need at least one point is null.
    EXPECT_EQ(
        JsonText(object),
        R"({"file":"empty.gpx","sport":null,"points":0,"runs":0,"runs_folded":0,"distance_m":0.0,"ascent_m":0.0,"descent_m":0.0,)"
        R"("min_ele_m":null,"max_ele_m":null,"start_time":null,"end_time":null,"duration_s":null,)"
        R"("elapsed_s":null,"moving_time_s":null,"avg_speed_mps":null,"moving_speed_mps":null,"points_without_time":0,)"
        R"("points_without_ele":0,"hr_min_bpm":null,"hr_avg_bpm":null,"hr_max_bpm":null,"cadence_min_rpm":null,)"
        R"("cadence_avg_rpm":null,"cadence_max_rpm":null,"power_min_w":null,"power_avg_w":null,"power_max_w":null,)"
        R"("temp_min_c":null,"temp_avg_c":null,"temp_max_c":null})");
}

TEST(PageFiguresJson, GivesTheTotalAndEachRunWithItsKindAndBounds)
{
    // The waypoint lies far from the track and has neither time nor elevation, so any mixing of
    // the two runs would change the figures below.
    std::vector<PointTexts> points = {
        {"1", "2", std::nullopt, std::nullopt, std::nullopt, PointElement::Waypoint, true}};
    points.insert(points.end(), kWalk.begin(), kWalk.end());

    const auto page = nlohmann::json::parse(PageFiguresJson(Measure(points)));

    EXPECT_EQ(page["total"]["points"], 4);
    EXPECT_EQ(page["total"]["runs"], 2);
    // The bounds are the lowest latitude and longitude followed by the highest, here taken over
    // both runs.
    EXPECT_EQ(page["total"]["bounds"], nlohmann::json::parse("[[1, 2], [46.52, 7.9]]"));
    ASSERT_EQ(page["runs"].size(), 2u);
    EXPECT_EQ(page["runs"][0]["run"], 1);
    EXPECT_EQ(page["runs"][0]["kind"], "waypoints");
    EXPECT_EQ(page["runs"][0]["start_time"], nullptr);
    EXPECT_EQ(page["runs"][1]["kind"], "track");
    EXPECT_EQ(page["runs"][1]["ascent_m"], 150.3);
    // Holds only if the jump from the waypoint to the start of the track adds nothing to the
    // total.
    EXPECT_EQ(page["runs"][1]["distance_m"], page["total"]["distance_m"]);
}

// The texts built without the JSON library's objects are the very texts the
// library writes.
TEST(FiguresJsonText, IsTheTextTheJsonLibraryWrites)
{
    std::vector<PointTexts> points = {
        {"1", "2", std::nullopt, std::nullopt, std::nullopt, PointElement::Waypoint, true}};
    points.insert(points.end(), kWalk.begin(), kWalk.end());
    // Adds a third kind of run, with a negative latitude and elevation, to the number forms being
    // compared.
    points.push_back({"-33.5", "151.25", std::nullopt, "-2", std::nullopt, PointElement::RoutePoint, true});
    // The empty figures bring in the null values and an empty list of runs.
    for (const TrackFigures& figures : {Measure(points), Measure({})}) {
        // The second name has a byte that is not UTF-8 and two quotes, so both replacement and
        // escaping must match the library.
        for (const char* file : {"walk.gpx", "caf\xe9 \"x\".gpx"}) {
            EXPECT_EQ(FileFiguresJsonText(file, figures), JsonText(FileFiguresJson(file, figures)));
        }
        nlohmann::ordered_json total = FileFiguresJson("", figures);
        // Assigning to an existing key of an ordered_json keeps its place, so "file" stays first
        // and only its value turns to null.
        total["file"] = nullptr;
        EXPECT_EQ(FileFiguresJsonText(std::nullopt, figures), JsonText(total));

        const std::string page = PageFiguresJson(figures);

        // Parsing and writing the page again must give the same bytes. The ordered type is needed
        // because the plain json type sorts its keys.
        EXPECT_EQ(page, JsonText(nlohmann::ordered_json::parse(page)));
    }
}

TEST(RunsFiguresJson, NamesEachRunAfterItsKindWithItsReferencesRead)
{
    std::vector<PointTexts> points = kWalk;
    // The spaces around the name go and the references become characters, but the tags stay as
    // text. Whoever puts the name into a page has to escape it there.
    points[0].run_name = "  Caf&#233; &amp; <i>lake</i>  ";
    points.push_back({"1", "2", std::nullopt, std::nullopt, std::nullopt, PointElement::RoutePoint, true});

    const auto runs = RunsFiguresJson(Measure(points));

    ASSERT_EQ(runs.size(), 2u);
    std::vector<std::string> keys;
    for (const auto& item : runs[0].items())
        keys.push_back(item.key());
    // The name must come directly after the kind, as the second and third keys of a run.
    EXPECT_EQ(keys[1] + " " + keys[2], "kind name");
    EXPECT_EQ(runs[0]["name"], "Caf\xC3\xA9 & <i>lake</i>");
    EXPECT_EQ(runs[1]["name"], nullptr);
}

TEST(RunsFiguresJson, KeepsAtMostTheFirstKilobyteOfANameCutBeforeACharacter)
{
    // The single byte in front makes the length after each whole character odd. The limit is even,
    // so it falls between the two bytes of a character.
    std::string long_name = "a";
    for (int i = 0; i < 3000; ++i)
        long_name += "&#233;"; // two bytes of UTF-8 each: the cut falls inside one
    std::vector<PointTexts> points = kWalk;
    points[0].run_name = long_name;

    const std::string name = Measure(points).runs[0].name.value();

    // The character that straddles the limit is dropped whole, which costs one more byte.
    EXPECT_EQ(name.size(), kLongestRunName - 1);
    // The last character is complete, so the shortened name is still valid UTF-8.
    EXPECT_EQ(name.substr(name.size() - 2), "\xC3\xA9");
}

// Each sensor form once or more on a track; a waypoint's heart rate of 200
// does not count.
TEST(FileFiguresJson, SensorFormsGiveTheLowestMeanAndHighestOfTheTrackPoints)
{
    // The data folder is a string literal from the build, joined to the file name by the compiler.
    const MeasuredFile measured = MeasureTrackFile(PLOTWISE_TEST_DATA "/sensor-forms.gpx");

    const std::string json = JsonText(FileFiguresJson("sensor-forms.gpx", measured.figures));
    const std::string table = FiguresTable("sensor-forms.gpx", measured.figures);

    // The JSON keeps one decimal for sensor figures. Only this stretch of the text is compared, so
    // the distances and times of the sample do not matter here.
    EXPECT_NE(json.find(R"("points_without_ele":1,"hr_min_bpm":92.0,"hr_avg_bpm":130.8,"hr_max_bpm":171.0,)"
                        R"("cadence_min_rpm":80.0,"cadence_avg_rpm":84.7,"cadence_max_rpm":90.0,)"
                        R"("power_min_w":190.0,"power_avg_w":250.0,"power_max_w":310.0,)"
                        R"("temp_min_c":19.0,"temp_avg_c":20.2,"temp_max_c":21.5})"),
              std::string::npos)
        << json;
    // The table rounds the JSON figures to whole numbers, 130.8 to 131 and 84.7 to 85, but keeps
    // the decimal of temperatures.
    EXPECT_NE(table.find("  Heart rate          min 92 / avg 131 / max 171 bpm\n"
                         "  Cadence             min 80 / avg 85 / max 90 rpm\n"
                         "  Power               min 190 / avg 250 / max 310 W\n"
                         "  Temperature         min 19.0 / avg 20.2 / max 21.5 \u00B0C\n"),
              std::string::npos)
        << table;
    // Imperial units change temperatures too: 19.0 becomes 19.0 * 9 / 5 + 32 = 66.2.
    const std::string imperial = FiguresTable("sensor-forms.gpx", measured.figures, Units::Imperial);
    EXPECT_NE(imperial.find("  Temperature         min 66.2 / avg 68.4 / max 70.7 \u00B0F\n"), std::string::npos)
        << imperial;
    // Without sensor values the table leaves the line out, where the JSON writes null.
    EXPECT_EQ(FiguresTable("walk.gpx", Measure(kWalk)).find("Heart rate"), std::string::npos);
}

TEST(JsonText, BytesOfAFileNameThatAreNotUtf8BecomeReplacementCharacters)
{
    const std::string line = JsonText(FileFiguresJson("caf\xe9.gpx", Measure({})));

    // The single byte 0xE9 becomes U+FFFD, three bytes in UTF-8. The 21 bytes compared run up to
    // the comma after the file name.
    EXPECT_EQ(line.substr(0, 21), "{\"file\":\"caf\xef\xbf\xbd.gpx\",");
}

TEST(FiguresTable, AlignsOneFigurePerLine)
{
    const std::string table = FiguresTable("walk.gpx", Measure(kWalk));

    // The speeds come from the rounded JSON figures: 0.927 m/s * 3.6 = 3.3 km/h and 4.633 * 3.6 =
    // 16.7. There is no line for the sport, which is unknown here.
    EXPECT_EQ(table, "walk.gpx\n"
                     "  Points              3\n"
                     "  Runs                1\n"
                     "  Distance            2.224 km\n"
                     "  Ascent              150 m\n"
                     "  Descent             0 m\n"
                     "  Lowest              1200 m\n"
                     "  Highest             1350 m\n"
                     "  Start               2024-05-01T12:00:00+02:00\n"
                     "  End                 2024-05-01T10:40:00Z\n"
                     "  Duration            0:40:00\n"
                     "  Elapsed             0:40:00\n"
                     "  Moving time         0:04:00\n"
                     "  Average speed       3.3 km/h\n"
                     "  Moving speed        16.7 km/h\n"
                     "  Without time        0 of 3\n"
                     "  Without elevation   1 of 3\n");
}

// The keyless page's summary writes durations by the same rule (the browser
// checks give it the same days).
TEST(FiguresTable, WritesDurationsOfADayOrMoreWithDaysAndASignBeforeEither)
{
    // Rounding to whole seconds comes before the split into days, so 86399.5 becomes 86400 and
    // thus one day. Hours get two digits only after a day count. The sign is decided after
    // rounding too: -0.4 is a plain zero, while -90000 is minus one day and one hour.
    const std::pair<double, const char*> cases[] = {
        {0, "0:00:00"},
        {86399.4994, "23:59:59"},
        {86399.5, "1 d 00:00:00"},
        {1747872, "20 d 05:31:12"},
        {35466964, "410 d 11:56:04"},
        {-0.4, "0:00:00"},
        {-3599.5, "-1:00:00"},
        {-90000, "-1 d 01:00:00"},
    };
    for (const auto& [seconds, text] : cases) {
        TrackFigures figures;
        figures.total.duration_s = seconds;

        const std::string table = FiguresTable("x.gpx", figures);

        // The label in front and the line end behind make this match the whole line, so a longer
        // duration that merely contains the text does not pass.
        EXPECT_NE(table.find(std::string("  Duration            ") + text + "\n"), std::string::npos)
            << seconds << " s in\n"
            << table;
    }
}

TEST(FiguresTable, ShowsTheJsonFiguresRoundedOnceMoreHalvesAwayFromZero)
{
    // One set of measured figures and the texts the table must show for them. The values are
    // picked so that rounding to the JSON figure first often gives another result than rounding
    // once.
    struct Case {
        // 999.49 m is 999.5 m in the JSON and so 1.000 km; rounded directly it would be 0.999 km.
        double distance_m;
        // 0.449 m becomes 0.4 and then 0. In feet, 0.1524 m becomes 0.2 m, which is 0.66 ft and
        // shows as 1 ft.
        double ascent_m;
        // Halves go away from zero below sea level too, so -2.5 shows as -3. A value such as -0.4
        // shows as 0 without a sign.
        double min_ele_m;
        // 3599.4996 s is 3599.5 s in the JSON, which rounds up to a full hour; rounded directly it
        // would stay at 0:59:59.
        double duration_s;
        // 0.04166 m/s is 0.042 in the JSON, which gives 0.1512 km/h and shows as 0.2; converted
        // directly it would show as 0.1.
        double speed_mps;
        std::vector<std::string> lines;
        // Stands last with a default, so that only the imperial rows need to name it.
        Units units = Units::Metric;
    };
    // 16,624.46 m is 16,624.5 m in the JSON: the table and the page both show
    // 16.625 km, not the 16.624 km of the distance as measured.
    const std::vector<Case> cases = {
        {16624.46,
         12.5,
         -0.4,
         59.9996,
         1.5,
         {"16.625 km", "Ascent              13 m", "Lowest              0 m", "Duration            0:01:00",
          "Average speed       5.4 km/h"}},
        {999.49,
         0.449,
         -2.5,
         3599.4996,
         0.0125,
         {"1.000 km", "Ascent              0 m", "Lowest              -3 m", "Duration            1:00:00",
          "Average speed       0.0 km/h"}},
        {0.5,
         1.05,
         2.449,
         0.5,
         0.04166,
         {"0.001 km", "Ascent              1 m", "Lowest              2 m", "Duration            0:00:01",
          "Average speed       0.2 km/h"}},
        // Imperial: from the same JSON figures, 1 mi = 1609.344 m, 1 ft = 0.3048 m.
        {16624.46,
         304.8,
         -0.4572,
         59.9996,
         0.44704,
         {"10.330 mi", "Ascent              1000 ft", "Lowest              -2 ft", "Duration            0:01:00",
          "Average speed       1.0 mph"},
         Units::Imperial},
        {804.672,
         0.1524,
         0,
         1,
         1.1176,
         {"0.500 mi", "Ascent              1 ft", "Lowest              0 ft", "Average speed       2.5 mph"},
         Units::Imperial},
    };
    for (const Case& c : cases) {
        // Figures that are not set here keep their defaults, so the test looks for single lines
        // and not for the whole table.
        TrackFigures figures;
        figures.total.distance_m = c.distance_m;
        figures.total.ascent_m = c.ascent_m;
        figures.total.min_ele_m = c.min_ele_m;
        figures.total.duration_s = c.duration_s;
        figures.total.avg_speed_mps = c.speed_mps;

        const std::string table = FiguresTable("x.gpx", figures, c.units);

        for (const std::string& line : c.lines)
            EXPECT_NE(table.find(line), std::string::npos) << line << " in\n" << table;
    }
}

} // namespace
} // namespace plotwise
