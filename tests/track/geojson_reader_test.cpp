// The GeoJSON reader on small texts that show each rule, and on generated
// ones for its bounds; the real sample is checked against GPSBabel in
// reader_samples_test.cpp.
#include "track/geojson_reader.h"

#include "point_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plotwise {
namespace {

using Lines = std::vector<std::string>;
using Warnings = std::vector<std::string>;

// Every test below goes through this helper, which fixes the reader under test. At the default of
// 65536 bytes each of the hand-written texts here fits in one block, so a test about block edges
// has to pass a smaller size.
test::ReaderResult Read(std::string_view json, std::size_t block_size = 1 << 16, bool wants_values = true)
{
    return test::ReadLines(ReadGeoJsonPoints, json, block_size, wants_values);
}

// One text and the lines expected of it. In a line, R marks the first point of a run, S the first
// of a further segment and a dot any other point; w is a waypoint and t a track point. Latitude
// comes before longitude, the reverse of GeoJSON's order: [7.5,46.25,1200.5] is expected as
// "46.25,7.5 ele=1200.5".
struct GeoJsonCase {
    const char* what;
    std::string json;
    Lines lines;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the case type. Without it a failure would show the struct as raw bytes.
void PrintTo(const GeoJsonCase& c, std::ostream* out)
{
    *out << c.what;
}

class GeoJsonShapes : public testing::TestWithParam<GeoJsonCase> {};

TEST_P(GeoJsonShapes, GiveTheirPointsRunsAndSegmentsWithTheirNamesAndTimes)
{
    const GeoJsonCase& c = GetParam();

    const test::ReaderResult result = Read(c.json);

    EXPECT_EQ(result.lines, c.lines);
    // The message is evaluated only when the expectation fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(result.reading.warnings.empty()) << result.reading.warnings.front();
    // However the bytes arrive.
    EXPECT_EQ(Read(c.json, 3).lines, c.lines);
}

// The expected texts keep numbers as they were written, so 1.0 stays "1.0", but an exponent is
// written out: 1e-7 becomes 0.0000001 and -2.5E+1 becomes -25. Times are matched to positions by
// index across all the lines of a feature: in the geometry collection the 7 is no time, so the
// second point gets none, and the third time still goes to the first point of the second line.
// Cases are named by index because GoogleTest allows no spaces in test names.
INSTANTIATE_TEST_SUITE_P(
    Shapes, GeoJsonShapes,
    testing::Values(
        GeoJsonCase{"a feature's line, its properties first",
                    R"({"type":"Feature","properties":{"name":"Ride <1> & 2","coordTimes":["2024-06-01T08:00:00Z",
                        "2024-06-01T08:00:05Z"]},"geometry":{"type":"LineString","coordinates":[[7.5,46.25,1200.5],
                        [7.75,46.5]]}})",
                    {"R t 46.25,7.5 ele=1200.5 time=2024-06-01T08:00:00Z@1717228800 run=Ride &lt;1&gt; &amp; 2",
                     ". t 46.5,7.75 time=2024-06-01T08:00:05Z@1717228805"}},
        GeoJsonCase{"a feature's lines, its properties after them, its times in an array for each",
                    R"({"type":"Feature","geometry":{"type":"MultiLineString","coordinates":[[[1,2],[3,4]],
                        [[5,6]]]},"properties":{"coordTimes":[["2024-01-01T00:00:00Z","2024-01-01T00:00:01Z"],
                        ["2024-01-01T00:00:02Z"]],"name":"Late"}})",
                    {"R t 2,1 time=2024-01-01T00:00:00Z@1704067200 run=Late",
                     ". t 4,3 time=2024-01-01T00:00:01Z@1704067201", "S t 6,5 time=2024-01-01T00:00:02Z@1704067202"}},
        GeoJsonCase{"a collection of points, a multipoint and a line",
                    R"({"type":"FeatureCollection","features":[
                        {"type":"Feature","geometry":{"type":"Point","coordinates":[1.0,1.0]},
                         "properties":{"name":"One","time":"2024-01-01T00:00:00Z"}},
                        {"type":"Feature","geometry":{"type":"MultiPoint","coordinates":[[2,2],[3,3,30]]},
                         "properties":{"name":"Two"}},
                        {"type":"Feature","properties":null,"geometry":{"type":"LineString",
                         "coordinates":[[6.0,6.0],[7.0,7.0]]}}]})",
                    {"R w 1.0,1.0 time=2024-01-01T00:00:00Z@1704067200 name=One", ". w 2,2 name=Two",
                     ". w 3,3 ele=30 name=Two", "R t 6.0,6.0", ". t 7.0,7.0"}},
        GeoJsonCase{"a geometry collection's lines as segments, times from coordinateProperties",
                    R"({"type":"Feature","properties":{"coordinateProperties":{"times":["2024-01-01T00:00:00Z",
                        7,"2024-01-01T00:00:02Z"]}},"geometry":{"type":"GeometryCollection","geometries":[
                        {"type":"LineString","coordinates":[[1,2],[3,4]]},{"coordinates":[[5,6]],
                        "type":"LineString"}]}})",
                    {"R t 2,1 time=2024-01-01T00:00:00Z@1704067200", ". t 4,3",
                     "S t 6,5 time=2024-01-01T00:00:02Z@1704067202"}},
        GeoJsonCase{"bare geometries, a type after its coordinates",
                    R"({"coordinates":[[[1,2]],[[3,4]]],"type":"MultiLineString"})",
                    {"R t 2,1", "S t 4,3"}},
        GeoJsonCase{"numbers as JSON writes them",
                    R"({"type":"Point","coordinates":[1e-7,-2.5E+1,-0.0]})",
                    {"R w -25,0.0000001 ele=-0.0"}},
        GeoJsonCase{"other members with coordinates of their own",
                    R"({"type":"Feature","bbox":[0,0,1,1],"properties":{"name":"P","style":{"coordinates":[9,9]}},
                        "crs":{"type":"name"},"geometry":{"type":"Point","coordinates":[5,6]}})",
                    {"R w 6,5 name=P"}}),
    [](const testing::TestParamInfo<GeoJsonCase>& info) { return "Case" + std::to_string(info.index); });

TEST(GeoJsonReader, LeavesOutPositionsOffTheGlobeAndPassesOverPolygonsWithAWarning)
{
    // The first line has a latitude of 95 between two good positions, and the last has no usable
    // position at all, so it must not start a run. The polygon stands between them to show that
    // reading goes on after it.
    const std::string json = R"({"type":"FeatureCollection","features":[
        {"type":"Feature","properties":{"coordTimes":["2024-01-01T00:00:00Z","2024-01-01T00:00:01Z",
         "2024-01-01T00:00:02Z"]},"geometry":{"type":"LineString","coordinates":[[1,2],[3,95],[5,6]]}},
        {"type":"Feature","geometry":{"type":"Polygon","coordinates":[[[3,3],[4,4],[5,5],[3,3]]]}},
        {"type":"Feature","geometry":{"type":"LineString","coordinates":[[1],["x",2],[1,"y"]]}}]})";

    const test::ReaderResult result = Read(json);

    // The point left out takes its time with it.
    EXPECT_EQ(result.lines,
              (Lines{"R t 2,1 time=2024-01-01T00:00:00Z@1704067200", ". t 6,5 time=2024-01-01T00:00:02Z@1704067202"}));
    // The four are [3,95], [1], ["x",2] and [1,"y"]. The polygon's positions are not counted here;
    // the warning alone reports them.
    EXPECT_EQ(result.reading.scan.left_out, 4U);
    EXPECT_EQ(result.reading.warnings, (Warnings{"1 polygon passed over: areas are not tracks"}));
}

// The expected lines are the points complete before the damage, and the warnings must match word
// for word, byte offset included.
struct DamageCase {
    const char* what;
    std::string json;
    Lines lines;
    Warnings warnings;
};

void PrintTo(const DamageCase& c, std::ostream* out)
{
    *out << c.what;
}

class GeoJsonDamage : public testing::TestWithParam<DamageCase> {};

TEST_P(GeoJsonDamage, GivesThePointsBeforeTheDamageAndSaysWhereItIs)
{
    const DamageCase& c = GetParam();

    // Blocks of 5 bytes put the damage many blocks into the text, so an offset counted from the
    // start of a block rather than of the whole input would fail.
    const test::ReaderResult result = Read(c.json, 5);

    EXPECT_EQ(result.lines, c.lines);
    EXPECT_EQ(result.reading.warnings, c.warnings);
}

// A complete, valid feature that the cases cut or spoil at its third position. The name comes
// before the geometry, so the run carries it even when the end is lost.
const std::string kLine = R"({"type":"Feature","properties":{"name":"N"},"geometry":{"type":"LineString",)"
                          R"("coordinates":[[1,2],[3,4],[5,6]]}})";

// Where the third position begins, and the bytes before it: the depth there
// is 3.
const std::size_t kThird = kLine.find("[5");
// This and kThird are computed at start-up, in the order they are written in this file. Moved
// above kLine, they would read a string not yet constructed.
const std::string kBeforeThird = kLine.substr(0, kThird);

// The offset counts from zero and names the first byte that cannot be accepted: an "x" put in at
// index kThird is reported at kThird.
std::string Damaged(std::size_t offset, std::string_view what)
{
    return "damaged at byte " + std::to_string(offset) + ": " + std::string(what) + "; the points before it are read";
}

// For a cut the offset is the length of the input, so a text ending two bytes into the third
// position is reported at kThird + 2, not where that position began.
std::string CutOff(std::size_t offset)
{
    return "cut off at byte " + std::to_string(offset) + ": the points before the cut are read";
}

// The offsets follow from the limits. Three levels are open at kThird, so 509 more brackets reach
// level 512 and the next one, at kThird + 509, is one too many. In the endless number the bracket
// takes kThird and 64 digits fill the bytes up to kThird + 64, so the 65th digit, at kThird + 65,
// is the one reported.
INSTANTIATE_TEST_SUITE_P(
    Damage, GeoJsonDamage,
    testing::Values(DamageCase{"cut off", kBeforeThird, {"R t 2,1 run=N", ". t 4,3"}, {CutOff(kThird)}},
                    DamageCase{"cut inside a number",
                               kLine.substr(0, kThird + 2),
                               {"R t 2,1 run=N", ". t 4,3"},
                               {CutOff(kThird + 2)}},
                    DamageCase{"not JSON",
                               kBeforeThird + "x" + kLine.substr(kThird),
                               {"R t 2,1 run=N", ". t 4,3"},
                               {Damaged(kThird, "not JSON there")}},
                    DamageCase{"nested without end",
                               kBeforeThird + std::string(100000, '['),
                               {"R t 2,1 run=N", ". t 4,3"},
                               {Damaged(kThird + 512 - 3, "nested deeper than 512 levels")}},
                    DamageCase{"a number without end",
                               kBeforeThird + "[" + std::string(100000, '5'),
                               {"R t 2,1 run=N", ". t 4,3"},
                               {Damaged(kThird + 1 + 64, "a number longer than 64 characters")}}),
    [](const testing::TestParamInfo<DamageCase>& info) { return "Case" + std::to_string(info.index); });

TEST(GeoJsonReader, CutsALongNameToItsFirst64KiBWhereNoCharacterIsSplit)
{
    // Escapes and two-byte characters, 1 MB of them: the text is cut as read,
    // the name where the bound falls.
    std::string name;
    // Each round adds 11 bytes of JSON, which decode to 6 and come out as 10 once the ampersand is
    // written as a reference. The name is thus far over the bound whether it is measured as
    // written, decoded or escaped.
    while (name.size() < (1U << 20))
        name += "\\u00e9\\\"&\xC3\xA9";
    const std::string json =
        R"({"type":"Feature","properties":{"name":")" + name + R"("},"geometry":{"type":"Point","coordinates":[1,2]}})";

    const test::ReaderResult result = Read(json);

    ASSERT_EQ(result.lines.size(), 1U);
    const std::string& line = result.lines[0];
    ASSERT_EQ(line.substr(0, 13), "R w 2,1 name=");
    // The prefix checked above is 13 characters long, so this is the name alone, in its escaped
    // form.
    const std::string kept = line.substr(13);
    EXPECT_LE(kept.size(), kLongestName);
    // The longest unit that may not be split is "&amp;", 5 bytes, so a cut at the last whole unit
    // falls at most 4 bytes short of the bound; 8 leaves a little room while still catching a name
    // cut much too early.
    EXPECT_GT(kept.size(), kLongestName - 8);
    // One whole round and the beginning of the next. The escaped and the directly written
    // character must decode to the same two bytes.
    const std::string start = "\xC3\xA9\"&amp;\xC3\xA9\xC3\xA9\"";
    EXPECT_EQ(kept.substr(0, start.size()), start);
    // Cut after a whole character or reference.
    EXPECT_TRUE(kept.ends_with("\xC3\xA9") || kept.ends_with("\"") || kept.ends_with("&amp;"))
        << kept.substr(kept.size() - 8);
    EXPECT_EQ(result.reading.scan.names_cut, 1U);
}

// A feature of `points` positions whose properties (a name and times) come
// after its geometry.
std::string LateProperties(std::size_t points)
{
    // The degrees of longitude run from 0 to 169 and begin again, so every position is on the
    // globe and a point can be told by its index: number 9999 has longitude 139.123456.
    std::string json = R"({"type":"Feature","geometry":{"type":"LineString","coordinates":[)";
    for (std::size_t i = 0; i < points; ++i)
        json += (i == 0 ? "[" : ",[") + std::to_string(i % 170) + ".123456,45.654321,1234.5]";
    json += R"(]},"properties":{"name":"Late","coordTimes":[)";
    // One time for each position. The first differs from the rest, so a shift by one place would
    // show at the first point.
    for (std::size_t i = 0; i < points; ++i)
        json += i == 0 ? "\"2024-01-01T00:00:00Z\"" : ",\"2024-01-01T00:00:01Z\"";
    return json + "]}}";
}

TEST(GeoJsonReader, KeepsAFeaturesPointsForPropertiesThatFollowWithinTheirBound)
{
    // The name and times come after the last position, so the reader can attach them only if it
    // still holds all 10,000 points by then.
    const test::ReaderResult result = Read(LateProperties(10'000));

    ASSERT_EQ(result.lines.size(), 10'000U);
    EXPECT_EQ(result.lines[0], "R t 45.654321,0.123456 ele=1234.5 time=2024-01-01T00:00:00Z@1704067200 run=Late");
    EXPECT_EQ(result.lines[9999], ". t 45.654321,139.123456 ele=1234.5 time=2024-01-01T00:00:01Z@1704067201");
    EXPECT_TRUE(result.reading.warnings.empty());
}

TEST(GeoJsonReader, HandsOnPointsBeyondTheBoundWithoutThePropertiesThatFollowThemAndSaysSo)
{
    constexpr std::size_t kPoints = 200'000; // more than 3 MiB of points kept
    const test::ReaderResult result = Read(LateProperties(kPoints));

    ASSERT_EQ(result.lines.size(), kPoints);
    // Compare the same point in the test above: the position and elevation are unchanged, but the
    // time and the run's name are gone.
    EXPECT_EQ(result.lines[0], "R t 45.654321,0.123456 ele=1234.5");
    EXPECT_EQ(result.lines[kPoints - 1], ". t 45.654321,79.123456 ele=1234.5");
    // Handing points on before the feature ends must not split its line into several runs.
    EXPECT_EQ(result.reading.scan.runs, 1U);
    // The warning counts features, not points, so one long line gives a single message.
    EXPECT_EQ(result.reading.warnings,
              (Warnings{"1 feature with properties after more points than are kept (3 MiB): their names and times "
                        "are not attached"}));
}

} // namespace
} // namespace plotwise
