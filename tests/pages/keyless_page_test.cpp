/*
 * Writes keyless map pages into a string and checks their bytes: the packed array of points, the
 * settings, the escaping of names and the length of the script blocks. Most tests build points
 * with PagePoint's chained setters, hand them to WritePage, and compare what Parse cut out of the
 * page. WritePage drives the page in its fixed order of head, points and tail. PageTimes goes
 * further and reads the array back as a script would, so that times can be compared as numbers
 * with what ParseIsoTime gives. Expected arrays are spelt out in full, so a change to the packed
 * form shows up here.
 */
#include "pages/keyless_assets.h"
#include "pages/keyless_page.h"

#include "stats/figures_json.h"
#include "stats/track_figures.h"
#include "support/hand_on.h"
#include "support/string_io.h"
#include "values/iso_time.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace plotwise {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct Written {
    std::string page;
    std::string data; // the points' blocks' arrays joined, without brackets
    // Counted apart from data, because the joined text no longer shows where one block ended.
    std::size_t blocks = 0;
};

// Everything between each block's '[' and ']</script>', joined by ','.
Written Parse(std::string page)
{
    Written written;
    // The opening bracket belongs to the marker, so stepping over the marker lands on the first
    // element of the array.
    static constexpr std::string_view kStart = R"~(<script type="application/json" class="plotwise-points">[)~";
    for (auto at = page.find(kStart); at != std::string::npos; at = page.find(kStart, at)) {
        at += kStart.size();
        const auto end = page.find("]</script>", at);
        // The comma stands in for the one that a block's end leaves out: blocks [1,2] and [3,4]
        // join as 1,2,3,4, which parses as one array again.
        if (!written.data.empty())
            written.data += ',';
        written.data += page.substr(at, end - at);
        ++written.blocks;
    }
    // The page is moved only now, since the loop above still searches it; data holds copies of its
    // text.
    written.page = std::move(page);
    return written;
}

// A point whose texts are set by chained calls. What is not set keeps the default of PointTexts,
// so many tests give no position at all. The setters return a reference to the same object, so a
// chain on a temporary must be copied within its own statement, as push_back and the initializer
// lists do.
struct PagePoint : PointTexts {

    PagePoint& At(std::string new_lat, std::string new_lon)
    {
        lat = std::move(new_lat);
        lon = std::move(new_lon);
        return *this;
    }
    PagePoint& Named(std::string text)
    {
        name = std::move(text);
        return *this;
    }
    PagePoint& Ele(std::string text)
    {
        ele = std::move(text);
        return *this;
    }
    PagePoint& Time(std::string text)
    {
        time = std::move(text);
        return *this;
    }
    // Sets the kind as well as the start of the run, so calling it without an argument after Of()
    // turns the point back into a track point.
    PagePoint& Starts(PointElement kind = PointElement::TrackPoint)
    {
        element = kind;
        starts_run = true;
        return *this;
    }
    PagePoint& StartsSegment()
    {
        starts_segment = true;
        return *this;
    }
    PagePoint& RunNamed(std::string text)
    {
        run_name = std::move(text);
        return *this;
    }
    PagePoint& Reads(PointSensors readings)
    {
        sensors = readings;
        return *this;
    }
    // Changes the kind without starting a run, for the second and later points of a run that is
    // not a track.
    PagePoint& Of(PointElement kind)
    {
        element = kind;
        return *this;
    }
};

// Writes a whole page and returns it parsed. The style is overwritten whatever the request says,
// so callers set only the other fields. The summary given to the tail is empty, yet tests find a
// count of points and figures in the page: those must come from the points handed on.
Written WritePage(const std::vector<PagePoint>& points, PageRequest request = {}, std::string encoding = "UTF-8",
                  std::string title = "walk.gpx")
{
    request.style = MapStyle::OpenStreet;
    StringWriter out;
    const PageSettings settings{request, std::move(encoding), std::move(title), ""};
    KeylessPage page(out, settings);
    page.WriteHead();
    for (const PagePoint& p : points) {
        HandOn(page, p);
    }
    page.WriteTail(ScanSummary{});
    return Parse(std::move(out.text));
}

TEST(KeylessPageTest, PointsCarryRunsSegmentsShapesNamesElevationsAndTimesCompactly)
{
    // The coordinates are odd on purpose. JSON allows no leading zero, plus sign or bare decimal
    // point, so 046.30 must become 46.30, " +7.3 " become 7.3 and -.4 become -0.4, while the
    // trailing zero of 46.30 stays.
    const std::vector<PagePoint> points = {
        PagePoint().At("46.1", "7.1").Named("Hut").Starts(PointElement::Waypoint),
        PagePoint().At("46.2", "7.2").Named("Lake").Of(PointElement::Waypoint),
        PagePoint().At("046.30", " +7.3 ").Ele("1200.5").Time("2024-06-01T08:00:00Z").Starts(),
        PagePoint().At("46.4", "-.4").Ele("1201").Time("2024-06-01T08:00:03Z"),
        PagePoint().At("25.0", "121.5").Ele("12").Time("2024-06-01T07:00:00Z").StartsSegment(),
        PagePoint().At("46.5", "7.5").Ele("high").Time("2024-06-01T08:00:04.5+02:00"),
        PagePoint().At("46.6", "7.6").Starts(),
        PagePoint().At("46.7", "7.7").Time("yesterday").Starts(PointElement::RoutePoint),
    };

    const Written written = WritePage(points);

    // A shape string comes only where the shape changes or a run or segment starts, so Lake
    // follows Hut without one. The first time is whole and later ones are differences: 07:00:00
    // after 08:00:03 gives -3603, and 08:00:04.5+02:00, which is 06:00:04.5 UTC, gives -3595.5 and
    // keeps its text. The elevation "high" is no number, so that shape has no e.
    EXPECT_EQ(written.data, R"~("W","=Hut",46.1,7.1,"=Lake",46.2,7.2,)~"
                            R"~("Tes",46.30,7.3,1200.5,1717228800,46.4,-0.4,1201,3,"ges",25.0,121.5,12,-3603,)~"
                            R"~("sx",46.5,7.5,-3595.5,"2024-06-01T08:00:04.5+02:00",)~"
                            R"~("T",46.6,7.6,"Rx",46.7,7.7,"yesterday")~");
    EXPECT_THAT(written.page, HasSubstr(R"~("points":8,)~"));
}

TEST(KeylessPageTest, ANameLongerThanABlockGoesWholeIntoABlockOfItsOwn)
{
    const std::string long_name(200'000, 'n');
    std::vector<PagePoint> points(3, PagePoint().At("46.1", "7.1"));
    points.front().Starts();
    points.push_back(PagePoint().At("46.2", "7.2").Named(long_name));
    points.push_back(PagePoint().At("46.3", "7.3"));

    const Written written = WritePage(points);

    // The joined data shows that splitting neither drops nor reorders a point.
    EXPECT_EQ(written.data, R"~("T",46.1,7.1,46.1,7.1,46.1,7.1,"=)~" + long_name + R"~(",46.2,7.2,46.3,7.3)~");
    // One block for what precedes the long name, one for the name, and one for what follows.
    EXPECT_EQ(written.blocks, 3U);
}

// A point's time as the page reads it: the seconds it adds up, and the text
// it shows.
struct PageTime {
    // Empty when the page has no number for the time, which differs from a time of 0, the start of
    // 1970.
    std::optional<double> seconds;
    std::optional<std::string> text;
};

// Reads the points' array as the page's script does, keeping the times.
std::vector<PageTime> PageTimes(const std::string& data)
{
    // Parse stripped the brackets, so they are put back. Text that is not valid JSON throws here
    // and fails the test.
    const auto array = nlohmann::json::parse("[" + data + "]");
    std::vector<PageTime> times;
    bool ele = false;
    bool in_seconds = false;
    bool as_text = false;
    double seconds = 0;
    // The header has no step: each branch moves i past what it has read, as a point takes a
    // varying number of elements.
    for (std::size_t i = 0; i < array.size();) {
        if (array[i].is_string()) {
            const auto token = array[i++].get<std::string>();
            // Names must be told apart before the letters are looked at, because "=Lake" holds an
            // e and would otherwise pass for a shape with elevations.
            if (token.starts_with('=') || token.starts_with('~'))
                continue;
            // A shape replaces the one before it entirely: a letter that is absent switches its
            // column off. Letters for sensor readings are not handled, so data passed in must
            // carry none, or the index would slip.
            ele = token.find('e') != std::string::npos;
            in_seconds = token.find('s') != std::string::npos;
            as_text = token.find('x') != std::string::npos;
            // A 0 restarts the sum, so the next number is the whole time and not a difference. The
            // writer can use it where adding a difference would not give the exact double.
            if (token.find('0') != std::string::npos)
                seconds = 0;
            continue;
        }
        // Steps over latitude and longitude, and the elevation if there is one.
        i += ele ? 3 : 2;
        PageTime time;
        // The sum runs on across points and shapes: 1717228800 followed by 3 reads as 1717228803.
        // Points without seconds leave it untouched.
        if (in_seconds)
            time.seconds = seconds += array[i++].get<double>();
        if (as_text)
            time.text = array[i++].get<std::string>();
        times.push_back(time);
    }
    return times;
}

TEST(KeylessPageTest, EveryTimeTheFiguresReadReachesThePageAsTheirSecondsAndNoOtherDoes)
{
    // As the figures read them; the text shown (trimmed) unless the seconds
    // give it back.
    const std::vector<std::tuple<std::string, std::optional<double>, std::optional<std::string>>> cases = {
        {"2024-06-01T08:00:00Z", 1717228800, std::nullopt},
        {"2024-06-01T10:00:01+02:00", 1717228801, "2024-06-01T10:00:01+02:00"},
        {"2024-06-01T10:00:02+02", 1717228802, "2024-06-01T10:00:02+02"},
        {"2024-06-01T08:00:03", 1717228803, "2024-06-01T08:00:03"}, // no zone: UTC
        {" 2024-06-01T08:00:04Z\n", 1717228804, "2024-06-01T08:00:04Z"},
        {"2024-06-01T08:00:05.25Z", 1717228805.25, "2024-06-01T08:00:05.25Z"},
        {"2024-06-01T08:00:06Z", 1717228806, std::nullopt},
        // Fractions far apart, which a plain sum of differences would miss.
        {"1954-02-20T15:42:27.25Z", ParseIsoTime("1954-02-20T15:42:27.25Z"), "1954-02-20T15:42:27.25Z"},
        {"2001-06-03T10:30:56.123Z", ParseIsoTime("2001-06-03T10:30:56.123Z"), "2001-06-03T10:30:56.123Z"},
        {"1936-04-14T21:27:30.01Z", ParseIsoTime("1936-04-14T21:27:30.01Z"), "1936-04-14T21:27:30.01Z"},
        {"2034-04-10T10:30:58.9Z", ParseIsoTime("2034-04-10T10:30:58.9Z"), "2034-04-10T10:30:58.9Z"},
        {"1969-12-31T23:59:59Z", -1, std::nullopt},
        {"2024-06-01T08:00:07.000Z", 1717228807, "2024-06-01T08:00:07.000Z"},
        {"2023-02-29T00:00:00Z", std::nullopt, "2023-02-29T00:00:00Z"}, // no such day
        {"yesterday", std::nullopt, "yesterday"},
        {"  ", std::nullopt, std::nullopt},
        {"2024-06-01T08:00:08Z", 1717228808, std::nullopt},
    };
    // All the cases go into one page in this order, so each difference depends on the rows before
    // it. The unreadable times stand before a good last row, which shows that they do not disturb
    // the sum.
    std::vector<PagePoint> points;
    for (const auto& [text, seconds, shown] : cases)
        points.push_back(PagePoint().Time(text));
    // The points form a single run, so no restart at a new run can hide an error that builds up in
    // the sum.
    points.front().Starts();

    const std::vector<PageTime> times = PageTimes(WritePage(points).data);

    ASSERT_EQ(times.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& [text, seconds, shown] = cases[i];
        // Compared exactly, not nearly: the page must add up to the very double the figures use,
        // also for the rows with fractions.
        EXPECT_EQ(times[i].seconds, seconds) << text;
        EXPECT_EQ(times[i].seconds, ParseIsoTime(text)) << text;
        EXPECT_EQ(times[i].text, shown) << text;
    }
}

TEST(KeylessPageTest, OnlyTimesThePageCanWriteBackUnchangedGoWithoutTheirText)
{
    // A time passes only if its seconds, written out again, give the same text. 24:00:00 would
    // come back as 00:00:00 of the next day, and a fraction, an offset or a leading space would be
    // lost, so these give nothing. The seconds may be 0 or negative, which is why the result is
    // optional and has no special value for failure.
    const std::vector<std::pair<std::string_view, std::optional<std::int64_t>>> cases = {
        {"1970-01-01T00:00:00Z", 0},
        {"2024-06-01T08:00:00Z", 1717228800},
        {"2000-02-29T23:59:59Z", 951868799},
        {"1969-12-31T23:59:59Z", -1},
        {"2023-02-29T00:00:00Z", std::nullopt}, // no such day
        {"2024-06-01T24:00:00Z", std::nullopt},
        {"2024-06-01T08:00:60Z", std::nullopt}, // a leap second: the text is kept
        {"2024-06-01T08:00:00.000Z", std::nullopt},
        {"2024-06-01T08:00:00+02:00", std::nullopt},
        {" 2024-06-01T08:00:00Z", std::nullopt},
        {"2024-13-01T08:00:00Z", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(CanonicalTimeSeconds(text), expected) << text;
}

TEST(KeylessPageTest, NamesCannotEndTheScriptOrTheString)
{
    const std::vector<PagePoint> points = {
        PagePoint().Named(R"~(</script><script>alert(1)</script>)~").Starts(),
        PagePoint().Named(R"~(a"b\c<!--d)~"),
        PagePoint().Named("Caf&#233; &amp; Bar"),
        PagePoint().Named("  tabs\tand\nnewlines  "),
    };

    const Written written = WritePage(points);

    // Without a < in the data, neither a closing script tag nor a comment opener can occur in it,
    // whatever the name says.
    EXPECT_THAT(written.data, Not(HasSubstr("<")));
    EXPECT_THAT(written.data, HasSubstr(R"~("=&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;")~"));
    // Two layers show here: the quote becomes a reference, as for markup, and the backslash is
    // doubled, as JSON strings need.
    EXPECT_THAT(written.data, HasSubstr(R"~("=a&quot;b\\c&lt;!--d")~"));
    // References stay as written: the page decodes them as it shows a name.
    EXPECT_THAT(written.data, HasSubstr(R"~("=Caf&#233; &amp; Bar")~"));
    // Space around a name goes, and a tab or line break within it becomes a space, since raw
    // control characters are not allowed in a JSON string.
    EXPECT_THAT(written.data, HasSubstr(R"~("=tabs and newlines")~"));
}

TEST(KeylessPageTest, ARunsNameFollowsItsShapeAsMarkupMadeSafeAndStaysOutOfTheFigures)
{
    const std::vector<PagePoint> points = {
        PagePoint().At("46.1", "7.1").RunNamed(" Caf&#233; &amp; <b>\"walk\"</b> ").Named("Start").Starts(),
        PagePoint().At("46.2", "7.2"),
        PagePoint().At("46.3", "7.3").RunNamed("Back").Starts(PointElement::RoutePoint),
    };

    const Written written = WritePage(points);

    // A run's name is marked with ~ and comes after the shape but before the first point's own
    // name, marked with =. References already in the text stay as they are, while the tags and
    // quotes become references.
    EXPECT_EQ(written.data, R"~("T","~Caf&#233; &amp; &lt;b&gt;&quot;walk&quot;&lt;/b&gt;","=Start",46.1,7.1,)~"
                            R"~(46.2,7.2,"R","~Back",46.3,7.3)~");
    // Looks for a key called name anywhere in the page, the figures included.
    EXPECT_THAT(written.page, Not(HasSubstr(R"~("name")~")));
}

TEST(KeylessPageTest, SensorReadingsFollowTheTimeAsTheShapeSays)
{
    const std::vector<PagePoint> points = {
        PagePoint().At("46.1", "7.1").Ele("1000").Time("2024-06-01T08:00:00Z").Reads({131, 88, {}, 21.5}).Starts(),
        PagePoint().At("46.2", "7.2").Ele("1001").Time("2024-06-01T08:00:01Z").Reads({132, 88, {}, -0.1}),
        PagePoint().At("46.3", "7.3").Ele("1002").Time("2024-06-01T08:00:02Z").Reads({{}, {}, 250.5, {}}),
        PagePoint().At("46.4", "7.4").Ele("1003").Time("2024-06-01T08:00:03Z"),
    };

    const Written written = WritePage(points);

    // Each reading has its letter in the shape, in the order of the values. The first two points
    // share a shape, so only values follow for the second. The third has just one other reading,
    // so a new shape comes first, without a T because no run starts; the fourth has none and drops
    // the p.
    EXPECT_EQ(written.data, R"~("Teshca",46.1,7.1,1000,1717228800,131,88,21.5,46.2,7.2,1001,1,132,88,-0.1,)~"
                            R"~("esp",46.3,7.3,1002,1,250.5,"es",46.4,7.4,1003,1)~");
}

TEST(KeylessPageTest, ABackslashThatEndsATwoByteCharacterStaysSingle)
{
    // 0x95 0x5C is one Shift_JIS character; a doubled backslash would show.
    const std::vector<PagePoint> points = {PagePoint().Named("\x95\\").Starts()};

    const Written written = WritePage(points, {}, "Shift_JIS");

    // The expected bytes hold one backslash, then a space before the closing quote.
    EXPECT_THAT(written.data, HasSubstr("\"=\x95\\ \""));
    EXPECT_THAT(written.page, HasSubstr(R"~("leadBytes":true)~"));
    EXPECT_THAT(written.page, HasSubstr(R"~(<meta charset="Shift_JIS">)~"));
}

TEST(KeylessPageTest, PageCarriesEverythingItNeedsAndLoadsNothing)
{
    PageRequest request;
    request.marker = 5; // blue-pin
    request.content = ContentMode::MarkersAndPath;
    request.colour = LineColour::Blue;
    request.line_style = 2; // 60%

    const Written written = WritePage({PagePoint().Starts()}, request, "UTF-8", "Zürich & <walk>.gpx");

    const std::string& page = written.page;
    EXPECT_EQ(page.rfind("<!DOCTYPE html>\r\n", 0), 0U);
    // The ü is written as a numeric reference, which reads the same in any encoding the page may
    // declare.
    EXPECT_THAT(page, HasSubstr("<title>Z&#252;rich &amp; &lt;walk&gt;.gpx</title>"));
    EXPECT_THAT(page, HasSubstr(keyless_assets::kLeafletJs));
    EXPECT_THAT(page, HasSubstr(keyless_assets::kLeafletCss));
    EXPECT_THAT(page, HasSubstr(keyless_assets::kPageJs));
    // With no src attribute and no link element, no script, picture or style sheet is fetched
    // through markup.
    EXPECT_THAT(page, Not(HasSubstr(" src=")));
    EXPECT_THAT(page, Not(HasSubstr("<link")));
    EXPECT_THAT(
        page,
        HasSubstr(
            R"~("markers":true,"path":true,"colour":"blue","colourFixed":false,"units":"metric","opacity":0.6,)~"));
    EXPECT_THAT(page, HasSubstr(R"~("icon":"data:image/png;base64,iVBORw0KGgo)~"));
    // Every script element that opens also closes where it should.
    std::size_t opened = 0;
    // Counting both tags catches a text that closes a script early or opens another one.
    std::size_t closed = 0;
    for (auto at = page.find("<script"); at != std::string::npos; at = page.find("<script", at + 1))
        ++opened;
    for (auto at = page.find("</script"); at != std::string::npos; at = page.find("</script", at + 1))
        ++closed;
    EXPECT_EQ(opened, 4U); // Leaflet, one block of points, the settings, the page's script
    EXPECT_EQ(closed, opened);
    // Nine characters: seven of the closing tag and the CRLF.
    EXPECT_EQ(page.substr(page.size() - 9), "</html>\r\n");
}

TEST(KeylessPageTest, TailCarriesTheFiguresOfItsPointsAsTheCommandLineMeasuresThem)
{
    std::vector<PagePoint> points(3);
    points[0].ele = "100";
    points[0].time = "2024-05-01T10:00:00Z";
    points[0].starts_run = true;
    points[1].At("46.51", "7.5").ele = "150";
    points[1].time = "2024-05-01T10:10:00Z";
    points[2].At("46.52", "7.5").ele = "120";
    points[2].time = "2024-05-01T10:20:00+00:00";
    // The same points go through the same HandOn into a separate TrackStats, so the page's figures
    // are compared with ones measured without any page.
    TrackStats expected;
    for (const PagePoint& p : points)
        HandOn(expected, p);

    const std::string page = WritePage(points).page;

    // The closing brace after the figures fixes them as the last entry of the settings.
    EXPECT_THAT(page, HasSubstr(R"~(,"figures":)~" + PageFiguresJson(expected.Result()) + "}"));
    // Checks the count by itself, since the comparison above would also hold if both sides had
    // read no points.
    EXPECT_THAT(page, HasSubstr(R"~("figures":{"total":{"points":3,)~"));
}

TEST(KeylessPageTest, ContentModesAndColourNoneDecideMarkersAndPath)
{
    const std::vector<std::tuple<ContentMode, LineColour, std::string_view>> cases = {
        {ContentMode::MapOnly, LineColour::Red, R"~("markers":false,"path":false)~"},
        {ContentMode::Markers, LineColour::Red, R"~("markers":true,"path":false)~"},
        {ContentMode::Path, LineColour::Red, R"~("markers":false,"path":true)~"},
        {ContentMode::MarkersAndPath, LineColour::Yellow, R"~("markers":true,"path":true)~"},
        {ContentMode::MarkersAndPath, LineColour::None, R"~("markers":true,"path":false)~"},
    };
    // No points are needed, as the settings are written for an empty page too. The last row shows
    // that the colour None switches the path off even where the content asks for it.
    for (const auto& [content, colour, expected] : cases) {
        PageRequest request;
        request.content = content;
        request.colour = colour;

        EXPECT_THAT(WritePage({}, request).page, HasSubstr(expected));
    }
}

TEST(KeylessPageTest, SettingsSayTheUnitsAndWhetherThePathColourWasChosen)
{
    const std::vector<std::tuple<Units, bool, std::string_view>> cases = {
        {Units::Metric, false, R"~("colour":"red","colourFixed":false,"units":"metric")~"},
        {Units::Imperial, false, R"~("colourFixed":false,"units":"imperial")~"},
        {Units::Metric, true, R"~("colourFixed":true,"units":"metric")~"},
    };
    for (const auto& [units, fixed, expected] : cases) {
        PageRequest request;
        request.units = units;
        request.colour_fixed = fixed;

        EXPECT_THAT(WritePage({}, request).page, HasSubstr(expected));
    }
    // A request left at its defaults means metric units and a colour nobody chose.
    EXPECT_THAT(WritePage({}).page, HasSubstr(R"~("colourFixed":false,"units":"metric")~"));
}

TEST(KeylessPageTest, TrackPointsCostUnderThirtyBytesAndBlocksStayShort)
{
    // Points as a GPS logger writes them, one a second.
    std::vector<PagePoint> points;
    for (int i = 0; i < 20000; ++i) {
        char lat[16];
        char lon[16];
        char time[24];
        // The product is taken before the remainder, so the digits run from 512000 to 512999 and
        // keep their six places.
        std::snprintf(lat, sizeof lat, "46.%06d", 512000 + i * 7 % 1000);
        std::snprintf(lon, sizeof lon, "7.%06d", 912000 + i * 13 % 1000);
        // The last point, i = 19999, falls at 13:33:19, so the hour stays valid and the date need
        // not change. The text takes 20 characters and its end, which fits in 24.
        std::snprintf(time, sizeof time, "2024-06-01T%02d:%02d:%02dZ", 8 + i / 3600, i / 60 % 60, i % 60);
        points.push_back(PagePoint().At(lat, lon).Ele("1199.9").Time(time));
    }

    const Written written = WritePage(points);

    // A typical point such as 46.512000,7.912000,1199.9,1 with its comma takes 28 bytes, because
    // the time shrinks to a difference of 1. That leaves little room for a longer form.
    EXPECT_LE(written.data.size(), 30U * points.size());
    EXPECT_GT(written.blocks, 5U);
    std::size_t longest = 0;
    // The length is measured from the marker, so it includes the marker's own 18 characters.
    for (auto at = written.page.find("plotwise-points\">["); at != std::string::npos;
         at = written.page.find("plotwise-points\">[", at + 1))
        longest = std::max(longest, written.page.find("]</script>", at) - at);
    EXPECT_LE(longest, 60000U);
}

} // namespace
} // namespace plotwise
