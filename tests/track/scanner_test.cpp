/*
 * Feeds short pieces of GPX to the scanner and checks which points it hands on, with what names,
 * runs, segments, sports, sensor readings and counts. The input takes one of two ways: Collect()
 * records what the sink is given, while Scan() and Points() look at the script lines written for a
 * page, where escaping, trimming and marker numbers show as well. Many of the tests repeat a case
 * with several block sizes, down to one byte, because the result must not depend on where a read
 * happens to end. The larger groups are tables of cases, in which the text of a case names the
 * rule it holds.
 */
#include "track/gpx_scanner.h"

#include "support/script_lines.h"
#include "support/string_io.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace plotwise {
namespace {

// Each point as "lat,lon", and the rest of what the scanner hands on.
struct PointCollector final : PointSink {
    // Adds one entry to each list or string for every point, so the same index means the same
    // point in all of them. A "-" stands for a value that is absent, which keeps it apart from one
    // that is present but empty, recorded as "".
    void Point(const TrackPoint& point) override
    {
        seen.push_back(std::string(point.lat) + "," + std::string(point.lon));
        // A point that starts a run is marked 'R' whatever its segment flag says, so 'S' stands
        // only for a segment start within a run.
        runs += point.starts_run ? 'R' : point.starts_segment ? 'S' : '.';
        elements += point.element == PointElement::Waypoint     ? 'w'
                    : point.element == PointElement::TrackPoint ? 't'
                                                                : 'r';
        details.push_back(std::string(point.ele.value_or("-")) + "|" + std::string(point.time.value_or("-")) + "|" +
                          std::string(point.name.value_or("-")));
        run_names.push_back(std::string(point.run_name.value_or("-")));
        run_sports.push_back(std::string(point.run_sport.value_or("-")));
        std::string readings;
        if (point.sensors != nullptr) {
            // The order is fixed and a missing reading still takes its place as "-": heart rate
            // 131, cadence 88, no power and 21.5 degrees give "131/88/-/21.5". A point without
            // sensors gets an empty string, which is not the same as "-/-/-/-", sensors of which
            // none could be read.
            for (const auto& reading : {point.sensors->heart_rate, point.sensors->cadence, point.sensors->power,
                                        point.sensors->temperature}) {
                // Each earlier turn has added a number or "-", so the string is empty only before
                // the first reading, and no separator leads.
                readings += readings.empty() ? "" : "/";
                if (reading) {
                    std::ostringstream text;
                    // A stream writes a double in its shortest usual form, so a temperature given
                    // as 8.0 is expected as "8" in the tables below.
                    text << *reading;
                    readings += text.str();
                } else {
                    readings += "-";
                }
            }
        }
        sensors.push_back(readings);
    }
    // With false the sink asks for no names, times or readings; the tests that pass it expect the
    // points to be found all the same, with "-" or an empty string in place of the values.
    bool WantsValues() const override { return wants_values; }
    bool wants_values = true;
    std::vector<std::string> seen;
    std::string runs;
    std::string elements;
    std::vector<std::string> details;
    std::vector<std::string> run_names;
    std::vector<std::string> run_sports;
    std::vector<std::string> sensors; // hr/cad/power/temp, or empty when the point has none
};

// Runs one scan over the text, read in blocks of the given size, and returns the filled collector.
// The summary is copied out only where the caller passes a place for it.
PointCollector Collect(std::string_view gpx, std::size_t block_size = 1 << 16, ScanSummary* summary = nullptr,
                       bool wants_values = true)
{
    StringReader reader(gpx, block_size);
    PointCollector points;
    points.wants_values = wants_values;
    const ScanSummary found = ScanGpxPoints(reader, points);
    if (summary != nullptr)
        *summary = found;
    return points;
}

// The script text of the page for the same input, for checks on the exact bytes that are written.
std::string Scan(std::string_view gpx, std::size_t block_size = 1 << 16)
{
    return test::ScriptLines(gpx, block_size);
}

// Each point line as "name|lat|lon", checking its shape and numbering on the way.
std::vector<std::string> Points(std::string_view gpx, std::size_t block_size = 1 << 16)
{
    // The name group admits no double quote, CR or LF, so a name that let one through unescaped
    // makes its line fail to match. The run, segment and waypoint marks are allowed but not
    // captured: Points() says nothing about them.
    static const std::regex kPointLine(
        R"~(var t=new Object\(\); t\.msg="([^"\r\n]*)";t\.lat=([^;]*); t\.lng=([^;]*);t\.dis=0;(?:t\.run=1;)?(?:t\.seg=1;)?(?:t\.wpt=1;)?mkr\[(\d+)\]=t;)~");
    std::vector<std::string> points;
    const std::string page = Scan(gpx, block_size);
    std::size_t start = 0;
    while (start < page.size()) {
        const auto end = page.find("\r\n", start);
        EXPECT_NE(end, std::string::npos) << "a point line without CR LF";
        // Needed after the failed expectation, which does not stop the loop: npos + 2 wraps round
        // to 1, and the search would begin again near the start of the page without end.
        if (end == std::string::npos)
            break;
        const std::string line = page.substr(start, end - start);
        std::smatch match;
        EXPECT_TRUE(std::regex_match(line, match, kPointLine)) << line;
        // EXPECT_TRUE goes on after a failure, and a failed match has no groups to read. The line
        // is then left out of the result, so the numbers of the lines after it are reported as
        // wrong too.
        if (!match.empty()) {
            // Markers must be numbered from 0 without gaps, so the number of a line equals the
            // count of lines accepted before it.
            EXPECT_EQ(match[4].str(), std::to_string(points.size())) << line;
            points.push_back(match[1].str() + "|" + match[2].str() + "|" + match[3].str());
        }
        start = end + 2;
    }
    return points;
}

using Expected = std::vector<std::string>;

// Compares the line byte for byte, with its waypoint mark and its closing CR LF; the table below
// goes through Points(), which does not report the marks.
TEST(ScanGpxPoints, WritesThePointLineOfAWaypoint)
{
    EXPECT_EQ(Scan("<wpt lat=\"46.5\" lon=\"7.9\">\n<name>Summit</name>\n</wpt>"),
              "var t=new Object(); t.msg=\"Summit\";t.lat=46.5; t.lng=7.9;t.dis=0;t.wpt=1;mkr[0]=t;\r\n");
}

// One rule of reading: the input and the points expected from it as "name|lat|lon", in the order
// of the file. The first field appears only in the message of a failure.
struct ReadingCase {
    const char* what;
    std::string gpx;
    Expected points;
};

class ReadingRules : public testing::TestWithParam<ReadingCase> {};

// The whole list is compared, so a point too many, one too few or a change of order fails as well
// as a wrong name.
TEST_P(ReadingRules, FindsPointsNamesAndCoordinatesByMarkup)
{
    const ReadingCase& c = GetParam();

    // Every block size must give the same result: markup split across reads
    // is still recognised.
    for (std::size_t block : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{1} << 16})
        EXPECT_EQ(Points(c.gpx, block), c.points) << c.what << " (blocks of " << block << ")";
}

// Coordinates are expected in one plain form, since the page's script holds them as bare numbers:
// "+7" becomes 7, "-.5" becomes -0.5, "5." becomes 5, and "010" becomes 10, which a script could
// otherwise read as octal 8. The number in "WP-2" counts all points kept before it, named or not,
// and skips those left out: a bad point, a nameless one, one named N and another nameless one give
// WP-0, N and WP-2. Broken markup has fixed results too: an unclosed point is kept, while a tag
// cut off by the end is dropped.
INSTANTIATE_TEST_SUITE_P(
    Scanner, ReadingRules,
    testing::Values(
        ReadingCase{"lon before lat", R"(<trkpt lon="7.9" lat="46.5"/>)", {"WP-0|46.5|7.9"}},
        ReadingCase{"other attribute first", R"(<wpt id="a" lat="1" lon="2"></wpt>)", {"WP-0|1|2"}},
        ReadingCase{"single-quoted values", "<rtept lat='1' lon='2'/>", {"WP-0|1|2"}},
        ReadingCase{"spaces around =", "<wpt lat = \"1\"\n\tlon=\"2\" />", {"WP-0|1|2"}},
        ReadingCase{"namespace prefix", R"(<gpx:trkpt lat="1" lon="2"></gpx:trkpt>)", {"WP-0|1|2"}},
        ReadingCase{"extension tags are no points",
                    R"(<wpt lat="1" lon="2"><extensions><wptx1:WaypointExtension/><gpxx:rpt lat="3" lon="4"/>)"
                    R"(<trkptx lat="5" lon="6"/></extensions></wpt>)",
                    {"WP-0|1|2"}},
        ReadingCase{"name after ele and time",
                    "<wpt lat=\"1\" lon=\"2\">\n<ele>5</ele>\n<time>t</time>\n<name>Hut</name>\n</wpt>",
                    {"Hut|1|2"}},
        ReadingCase{"several points on one line, self-closing",
                    R"(<trkpt lat="1" lon="2"/><trkpt lat="3" lon="4"/><trkpt lat="5" lon="6"/>)",
                    {"WP-0|1|2", "WP-1|3|4", "WP-2|5|6"}},
        ReadingCase{
            "lines ended by CR alone",
            "<wpt lat=\"1\" lon=\"2\">\r<name>A</name>\r</wpt>\r<wpt lat=\"3\" lon=\"4\">\r<name>B</name>\r</wpt>",
            {"A|1|2", "B|3|4"}},
        ReadingCase{"end-of-file mark ends the input",
                    "<wpt lat=\"1\" lon=\"2\"/>\x1A<wpt lat=\"3\" lon=\"4\"/>",
                    {"WP-0|1|2"}},
        ReadingCase{"point in a comment", R"(<!-- <wpt lat="1" lon="2"/> --><wpt lat="3" lon="4"/>)", {"WP-0|3|4"}},
        ReadingCase{
            "point in CDATA, declarations and processing instructions",
            R"(<?xml version="1.0"?><!DOCTYPE gpx><![CDATA[<wpt lat="1" lon="2"/>]]><?pi <wpt lat="1" lon="2"/> ?>)"
            R"(<wpt lat="3" lon="4"/>)",
            {"WP-0|3|4"}},
        ReadingCase{"> inside a quoted value", R"(<wpt note="a>b" lat="1" lon="2"/>)", {"WP-0|1|2"}},
        ReadingCase{"missing, unquoted or odd coordinates use no number",
                    R"(<wpt lon="2"/><wpt lat=1 lon="2"/><wpt lat="1e5" lon="2"/><wpt lat="undefined" lon="x"/>)"
                    R"(<wpt lat="1.2.3" lon="2"/><wpt lat="-" lon="2"/><wpt lat="." lon="2"/><wpt lat="" lon="2"/>)"
                    R"(<wpt lat="1" lon="2"/>)",
                    {"WP-0|1|2"}},
        ReadingCase{"first attribute of each name counts", R"(<wpt lat="1" lat="9" lon="2" lon="8"/>)", {"WP-0|1|2"}},
        ReadingCase{"signs, spaces and bare points pass",
                    R"(<wpt lat=" 46.5 " lon="+7"/><wpt lat="-.5" lon="5."/>)",
                    {"WP-0|46.5|7", "WP-1|-0.5|5"}},
        ReadingCase{"leading zeros are removed",
                    R"(<wpt lat="046.5" lon="00.25"/><wpt lat="-000.5" lon="+0012"/><wpt lat="0" lon="0.5"/>)"
                    R"(<wpt lat=" 007 " lon="010"/>)",
                    {"WP-0|46.5|0.25", "WP-1|-0.5|12", "WP-2|0|0.5", "WP-3|7|10"}},
        ReadingCase{"CDATA name has its & escaped",
                    R"(<wpt lat="1" lon="2"><name><![CDATA[Fish & Chips]]></name></wpt>)",
                    {"Fish &amp; Chips|1|2"}},
        ReadingCase{"references are kept as written",
                    R"(<wpt lat="1" lon="2"><name>1&#xBA; nido &amp; co</name></wpt>)",
                    {"1&#xBA; nido &amp; co|1|2"}},
        ReadingCase{"name made safe for the script string",
                    "<wpt lat=\"1\" lon=\"2\"><name>\"Q\" 'A' &lt;b&gt; x>y back\\slash</name></wpt>",
                    {"&quot;Q&quot; &#39;A&#39; &lt;b&gt; x&gt;y back\\\\slash|1|2"}},
        ReadingCase{"CDATA markup characters are escaped",
                    R"(<wpt lat="1" lon="2"><name><![CDATA[<b>"x"</b>]]></name></wpt>)",
                    {"&lt;b&gt;&quot;x&quot;&lt;/b&gt;|1|2"}},
        ReadingCase{"white space trimmed, control bytes become spaces",
                    "<wpt lat=\"1\" lon=\"2\"><name>\r\n\t Two\nlines\x01 \t\r\n</name></wpt>",
                    {"Two lines |1|2"}},
        ReadingCase{"empty names stay empty",
                    R"(<wpt lat="1" lon="2"><name/></wpt><wpt lat="3" lon="4"><name></name></wpt>)",
                    {"|1|2", "|3|4"}},
        ReadingCase{"a name in extensions or a track does not count",
                    R"(<trk><name>Track</name><trkseg><trkpt lat="1" lon="2"><extensions><name>x</name></extensions>)"
                    R"(</trkpt></trkseg></trk>)",
                    {"WP-0|1|2"}},
        ReadingCase{"only the first name child counts",
                    R"(<wpt lat="1" lon="2"><name>A</name><name>B</name></wpt>)",
                    {"A|1|2"}},
        ReadingCase{"markup inside a name is left out",
                    R"(<wpt lat="1" lon="2"><name>a<!-- c -->b<i>c</i> &lt; d < e</name></wpt>)",
                    {"abc &lt; d &lt; e|1|2"}},
        ReadingCase{"an unclosed name ends with its point",
                    R"(<wpt lat="1" lon="2"><name>abc</wpt><wpt lat="3" lon="4"/>)",
                    {"abc|1|2", "WP-1|3|4"}},
        ReadingCase{"the next point ends an open one",
                    R"(<wpt lat="1" lon="2"><name>A</name><wpt lat="3" lon="4"><name>B</name></wpt>)",
                    {"A|1|2", "B|3|4"}},
        ReadingCase{"a cut-off file keeps its open point", "<gpx><wpt lat=\"1\" lon=\"2\"><name>ab", {"ab|1|2"}},
        ReadingCase{
            "a tag cut off by the end is dropped", R"(<wpt lat="1" lon="2"/><wpt lat="3" lon="4)", {"WP-0|1|2"}},
        ReadingCase{
            "nameless points are numbered by position",
            R"(<wpt lat="x" lon="2"/><wpt lat="1" lon="2"/><wpt lat="3" lon="4"><name>N</name></wpt><wpt lat="5" lon="6"/>)",
            {"WP-0|1|2", "N|3|4", "WP-2|5|6"}},
        ReadingCase{"non-ASCII bytes pass through",
                    "<wpt lat=\"1\" lon=\"2\"><name>Z\xC3\xBCrich \xE9t\xE9</name></wpt>",
                    {"Z\xC3\xBCrich \xE9t\xE9|1|2"}},
        ReadingCase{"no points", "<?xml version=\"1.0\"?><gpx><metadata><name>x</name></metadata></gpx>", {}},
        ReadingCase{"empty input", "", {}}));

// The declaration counts only at the very start, after a byte order mark at most, and only when
// its "?>" is there. A leading space, a missing end, another instruction such as xml-stylesheet or
// an empty name all fall back to "utf-8", as does a name with characters like quotes or angle
// brackets.
TEST(EncodingOfDeclaration, TakesAPlainEncodingNameFromTheDeclarationAtTheStart)
{
    // Forty characters is the longest name accepted; the table tries exactly forty, which is
    // returned, and forty-one, which falls back to "utf-8".
    const std::string forty(40, 'a');
    const std::vector<std::pair<std::string, std::string>> cases{
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><gpx>", "ISO-8859-1"},
        {"<?xml version='1.0' encoding='windows-1252' standalone='yes'?>", "windows-1252"},
        {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "UTF-8"},
        {"<?xml\nversion=\"1.0\"\nencoding = \"latin1\"?>", "latin1"},
        {"<?xml version=\"1.0\" encoding=\"" + forty + "\"?>", forty},
        {"<?xml version=\"1.0\" encoding=\"" + forty + "a\"?>", "utf-8"},
        {"<?xml version=\"1.0\" encoding=\"x\\\"><script>\"?>", "utf-8"},
        {"<?xml version=\"1.0\" encoding=\"\"?>", "utf-8"},
        {"<?xml version=\"1.0\"?>", "utf-8"},
        {" <?xml version=\"1.0\" encoding=\"latin1\"?>", "utf-8"},
        {"<?xml-stylesheet encoding=\"latin1\"?>", "utf-8"},
        {"<?xml version=\"1.0\" encoding=\"latin1\"", "utf-8"},
        {"<gpx encoding=\"latin1\">", "utf-8"},
        {"", "utf-8"},
    };
    for (const auto& [head, encoding] : cases)
        EXPECT_EQ(EncodingOfDeclaration(head), encoding) << head;
}

// Asks for the encoding first and scans afterwards with the same scanner. Whatever was read to
// find the declaration must still be there for Scan(), or the point behind it could be lost.
TEST(GpxScanner, ReadsTheDeclaredEncodingWithoutLosingPoints)
{
    const std::string gpx = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<wpt lat=\"1\" lon=\"2\"/>";
    // Blocks of 5 bytes spread the declaration over several reads, so finding it takes more than
    // the first one.
    StringReader reader(gpx, 5);
    GpxScanner scanner(reader);
    PointCollector points;

    const std::string encoding = scanner.DeclaredEncoding();
    const ScanSummary summary = scanner.Scan(points);

    EXPECT_EQ(encoding, "ISO-8859-1");
    EXPECT_EQ(summary.points, 1u);
    EXPECT_EQ(points.seen, (std::vector<std::string>{"1,2"}));
}

// The two strings hold one letter for each point handed on, as PointCollector writes them; a point
// left out has no letter in either.
struct RunCase {
    const char* what;
    std::string gpx;
    const char* runs; // R: the point starts a run, S: a later segment of its run
    const char* elements;
};

class Runs : public testing::TestWithParam<RunCase> {};

// A run begins at the first point, where the kind of element changes, and at the first point kept
// after a trk or rte start tag. The marks are compared with blocks of 1, 3 and 65536 bytes.
TEST_P(Runs, StartWhereTheElementChangesOrATrackOrRouteBegins)
{
    const RunCase& c = GetParam();
    for (const std::size_t block_size : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 16}) {
        ScanSummary summary;

        const PointCollector points = Collect(c.gpx, block_size, &summary);

        EXPECT_EQ(points.runs, c.runs) << c.what << ", blocks of " << block_size;
        EXPECT_EQ(points.elements, c.elements) << c.what;
        // The summary must agree with what the sink was told: as many runs as there are 'R' marks
        // and as many segments as 'S' marks. The first segment of a track is therefore not in the
        // segment count.
        EXPECT_EQ(summary.runs, static_cast<std::uint64_t>(std::count(points.runs.begin(), points.runs.end(), 'R')));
        EXPECT_EQ(summary.segments,
                  static_cast<std::uint64_t>(std::count(points.runs.begin(), points.runs.end(), 'S')));
    }
}

const std::string kWpt = R"(<wpt lat="1" lon="2"/>)";
const std::string kTrkpt = R"(<trkpt lat="1" lon="2"/>)";
const std::string kRtept = R"(<rtept lat="1" lon="2"/>)";
// Its latitude is no number, so the scanner leaves the point out; the cases use it to see what
// happens to a start that was pending at that moment.
const std::string kBadTrkpt = R"(<trkpt lat="x" lon="2"/>)";

// A pending start waits for the next point that is kept: one point, an empty segment, a segment
// with only a bad point and then two good points give "RS.". Only track points can carry 'S'. In
// the mixed case the waypoint inside the second segment starts a run by its kind, the track point
// after it another, and the route a third; the second trkseg inside the route marks nothing, which
// gives "RRRR.".
INSTANTIATE_TEST_SUITE_P(
    Cases, Runs,
    testing::Values(
        RunCase{"one track", "<trk><trkseg>" + kTrkpt + kTrkpt + "</trkseg></trk>", "R.", "tt"},
        RunCase{"segments of one track stay one run, each later one starting a segment",
                "<trk><trkseg>" + kTrkpt + kTrkpt + "</trkseg><trkseg>" + kTrkpt + kTrkpt + "</trkseg><x:trkseg>" +
                    kTrkpt + "</x:trkseg></trk>",
                "R.S.S", "ttttt"},
        RunCase{"a track's first segment starts no segment, though empty ones come before it",
                "<trk><trkseg/><trkseg></trkseg><trkseg>" + kTrkpt + kTrkpt + "</trkseg></trk>", "R.", "tt"},
        RunCase{"a segment without points, or with none but points left out, carries its start on",
                "<trk><trkseg>" + kTrkpt + "</trkseg><trkseg></trkseg><trkseg>" + kBadTrkpt + "</trkseg><trkseg>" +
                    kTrkpt + kTrkpt + "</trkseg></trk>",
                "RS.", "ttt"},
        RunCase{"a segment start before a track's first point starts the run alone",
                "<trk><trkseg>" + kTrkpt + "</trkseg></trk><trk><trkseg>" + kBadTrkpt + "</trkseg><trkseg>" + kTrkpt +
                    "</trkseg></trk>",
                "RR", "tt"},
        RunCase{"only track points start segments",
                "<trk><trkseg>" + kTrkpt + "</trkseg><trkseg>" + kWpt + kTrkpt + "</trkseg></trk>" + "<rte><trkseg/>" +
                    kRtept + "<trkseg/>" + kRtept + "</rte>",
                "RRRR.", "twtrr"},
        RunCase{"waypoints before a track", kWpt + kWpt + "<trk><trkseg>" + kTrkpt + kTrkpt, "R.R.", "wwtt"},
        RunCase{"two tracks", "<trk>" + kTrkpt + kTrkpt + "</trk><trk>" + kTrkpt + "</trk>", "R.R", "ttt"},
        RunCase{"two routes", "<rte>" + kRtept + "</rte><rte>" + kRtept + kRtept + "</rte>", "RR.", "rrr"},
        RunCase{"a prefixed track", "<g:trk>" + kTrkpt + "</g:trk><g:trk>" + kTrkpt, "RR", "tt"},
        RunCase{"track points without a track element", kTrkpt + kTrkpt, "R.", "tt"},
        RunCase{"a point left out carries the break on", "<trk>" + kTrkpt + "</trk><trk>" + kBadTrkpt + kTrkpt + kTrkpt,
                "RR.", "ttt"},
        RunCase{"a point left out of another element changes nothing", kTrkpt + R"(<wpt lat="x" lon="2"/>)" + kTrkpt,
                "R.", "tt"},
        RunCase{"an end tag starts nothing", kTrkpt + "</trk>" + kTrkpt, "R.", "tt"},
        RunCase{"a track begun inside a point counts for the next", R"(<trkpt lat="1" lon="2"><trk/></trkpt>)" + kTrkpt,
                "RR", "tt"}),
    [](const testing::TestParamInfo<RunCase>& info) {
        // The description becomes the name of the test, with '_' for each character that
        // GoogleTest does not allow: "two tracks" turns into "two_tracks". Descriptions must
        // therefore still differ once their punctuation is gone, and a new wording changes the
        // name that a test filter has to use.
        std::string name = info.param.what;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

// In the expected names "-" means that no name came with the point, and "" that the track has a
// name element which is empty.
struct RunNameCase {
    const char* what;
    std::string gpx;
    std::vector<std::string> run_names; // of each point handed on; "-" for none
};

class RunNames : public testing::TestWithParam<RunNameCase> {};

// The name is handed on once, with the point that starts the run; later points of the run carry
// none, even in a new segment. A name that comes after the first point is too late and is not
// handed on at all.
TEST_P(RunNames, ComeFromTheTrackOrRouteNameBeforeItsFirstPoint)
{
    const RunNameCase& c = GetParam();
    for (const std::size_t block_size : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 16}) {
        const PointCollector points = Collect(c.gpx, block_size);

        EXPECT_EQ(points.run_names, c.run_names) << c.what << ", blocks of " << block_size;
    }
}

// Runs the same table for a sink that wants coordinates only. The expected list keeps its length,
// so the points themselves must still be found, and every name must be absent.
TEST_P(RunNames, AreNotReadForASinkThatWantsNoValues)
{
    const RunNameCase& c = GetParam();

    const PointCollector points = Collect(c.gpx, 1 << 16, nullptr, false);

    EXPECT_EQ(points.run_names, std::vector<std::string>(c.run_names.size(), "-")) << c.what;
}

// Names are handed on with their outer spaces and references as written, while the '&' of a CDATA
// section is escaped to "&amp;" so that both kinds read alike. A first point that is left out does
// not use the name up: it goes to the next point kept. The end of a track without points drops its
// name, so the loose track point that follows has none.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunNames,
    testing::Values(
        RunNameCase{"a name before the points",
                    "<trk><name>Lakeside walk</name><trkseg>" + kTrkpt + kTrkpt + "</trkseg></trk>",
                    {"Lakeside walk", "-"}},
        RunNameCase{"a name after the points", "<trk><trkseg>" + kTrkpt + "</trkseg><name>Late</name></trk>", {"-"}},
        RunNameCase{"a name between segments",
                    "<trk><trkseg>" + kTrkpt + "</trkseg><name>Late</name><trkseg>" + kTrkpt + "</trkseg></trk>",
                    {"-", "-"}},
        RunNameCase{"names nested in link or extensions are not the track's",
                    "<trk><link href=\"x\"><name>Link</name></link><extensions><x:name>Ext</x:name></extensions>"
                    "<name>Own</name><trkseg>" +
                        kTrkpt + "</trkseg></trk>",
                    {"Own"}},
        RunNameCase{
            "CDATA unwrapped", "<trk><name><![CDATA[Fish & Chips]]></name>" + kTrkpt + "</trk>", {"Fish &amp; Chips"}},
        RunNameCase{"references as written",
                    "<trk><name> Caf&#233; &amp; Bar </name>" + kTrkpt + "</trk>",
                    {" Caf&#233; &amp; Bar "}},
        RunNameCase{"the first name only", "<trk><name>A</name><name>B</name>" + kTrkpt + "</trk>", {"A"}},
        RunNameCase{"an empty name", "<trk><name/>" + kTrkpt + "</trk>", {""}},
        RunNameCase{"route names",
                    "<rte><name>Route A</name>" + kRtept + kRtept + "</rte><rte>" + kRtept + "</rte>",
                    {"Route A", "-", "-"}},
        RunNameCase{"a prefixed track", "<g:trk><g:name>G</g:name><g:trkseg>" + kTrkpt + "</g:trkseg></g:trk>", {"G"}},
        RunNameCase{"waypoints have none",
                    "<metadata><name>File</name></metadata><wpt lat=\"1\" lon=\"2\"><name>W</name></wpt>" + kWpt,
                    {"-", "-"}},
        RunNameCase{"each track its own, once over its segments",
                    "<trk><name>One</name><trkseg>" + kTrkpt + kTrkpt + "</trkseg><trkseg>" + kTrkpt +
                        "</trkseg></trk><trk>" + kTrkpt + "</trk><trk><name>Three</name>" + kTrkpt + "</trk>",
                    {"One", "-", "-", "-", "Three"}},
        RunNameCase{"a first point left out hands the name on",
                    "<trk><name>N</name>" + kBadTrkpt + kTrkpt + kTrkpt + "</trk>",
                    {"N", "-"}},
        RunNameCase{"a track without points keeps its name to itself",
                    "<trk><name>Empty</name></trk>" + kTrkpt + "<wpt lat=\"1\" lon=\"2\"><name>W</name></wpt>",
                    {"-", "-"}}),
    [](const testing::TestParamInfo<RunNameCase>& info) {
        // Both tests of this group run over the table, so each case appears twice under the same
        // case name, once for each test.
        std::string name = info.param.what;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

// The sport follows the rules of the run's name: a direct <type> child of the track or route,
// found before the first point, and handed on with that point alone. A waypoint's own <type> is
// not taken for it, neither for the waypoint nor for the run after it.
TEST(GpxScanner, ARunsSportIsTheTypeOfItsTrackOrRouteBeforeItsFirstPoint)
{
    const struct {
        const char* what;
        std::string gpx;
        std::vector<std::string> run_sports; // of each point handed on; "-" for none
    } cases[] = {
        {"a track's type with its name",
         "<trk><name>Morning</name><type>running</type><trkseg>" + kTrkpt + kTrkpt + "</trkseg></trk>",
         {"running", "-"}},
        {"a type without a name, as written",
         "<rte><type> Road &amp; gravel </type>" + kRtept + "</rte>",
         {" Road &amp; gravel "}},
        {"a prefixed type", "<g:trk><g:type>hiking</g:type>" + kTrkpt + "</g:trk>", {"hiking"}},
        {"each track its own",
         "<trk><type>cycling</type>" + kTrkpt + "</trk><trk>" + kTrkpt + "</trk><trk><type>hiking</type>" + kTrkpt +
             "</trk>",
         {"cycling", "-", "hiking"}},
        {"a type after the points, or nested, is not the run's",
         "<trk><extensions><type>x</type></extensions><trkseg>" + kTrkpt + "</trkseg><type>late</type></trk>",
         {"-"}},
        {"a waypoint's own type is no run's", R"(<wpt lat="1" lon="2"><type>Summit</type></wpt>)" + kTrkpt, {"-", "-"}},
        {"a type too long to be one reads as none",
         "<trk><name>N</name><type>" + std::string(kLongestValue + 1, 'x') + "</type>" + kTrkpt + "</trk>",
         {"-"}},
        {"a track without points keeps its type to itself", "<trk><type>rowing</type></trk>" + kTrkpt, {"-"}},
    };
    // Each case is also scanned for a sink that wants no values, which must see the same number of
    // points and no sport with them.
    for (const auto& c : cases) {
        for (const std::size_t block_size : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 16}) {
            const PointCollector points = Collect(c.gpx, block_size);

            EXPECT_EQ(points.run_sports, c.run_sports) << c.what << ", blocks of " << block_size;
        }
        EXPECT_EQ(Collect(c.gpx, 1 << 16, nullptr, false).run_sports,
                  std::vector<std::string>(c.run_sports.size(), "-"))
            << c.what << ": not read for a sink that wants no values";
    }
}

// Readings are known by their local element name, whatever the prefix and however deep below
// <extensions>. The case of the letters counts: <HR> and <Power> are not taken for readings.
TEST(GpxScanner, ReadsSensorsFromTheCommonExtensionFormsAtAnyDepth)
{
    // Puts the given markup inside <extensions>. The second argument goes ahead of <ele>, outside
    // the extensions, for the case where the same element names must not count.
    const auto point = [](const std::string& extensions, const std::string& before = "") {
        return "<trkpt lat=\"1\" lon=\"2\">" + before + "<ele>5</ele><extensions>" + extensions +
               "</extensions></trkpt>";
    };
    struct Case {
        const char* what;
        std::string gpx;
        std::string sensors; // hr/cad/power/temp; empty when the point has none
    };
    // The first element of each kind decides even when its text is no number: "abc" followed by
    // 120 leaves the heart rate empty, while the cadence takes 80 and not 81. An element that is
    // recognised but unreadable still gives the point sensors, hence "-/-/-/-"; where no element
    // is recognised the expected text is empty.
    const Case cases[] = {
        {"Garmin TrackPointExtension",
         point("<gpxtpx:TrackPointExtension><gpxtpx:atemp>21.5</gpxtpx:atemp><gpxtpx:hr>131</gpxtpx:hr>"
               "<gpxtpx:cad>88</gpxtpx:cad></gpxtpx:TrackPointExtension>"),
         "131/88/-/21.5"},
        {"unprefixed", point("<hr> 92 </hr><cadence>70</cadence><temp>-3</temp>"), "92/70/-/-3"},
        {"power directly under extensions", point("<power>245</power>"), "-/-/245/-"},
        {"other power names", point("<ns3:TPX><ns3:PowerInTrackpoint>310</ns3:PowerInTrackpoint></ns3:TPX>"),
         "-/-/310/-"},
        {"watts", point("<watts>99.5</watts>"), "-/-/99.5/-"},
        {"gpxdata",
         point("<gpxdata:hr>140</gpxdata:hr><gpxdata:cadence>90</gpxdata:cadence>"
               "<gpxdata:temp>12</gpxdata:temp>"),
         "140/90/-/12"},
        {"ns3 atemp", point("<ns3:TrackPointExtension><ns3:atemp>8.0</ns3:atemp></ns3:TrackPointExtension>"),
         "-/-/-/8"},
        {"deeply nested",
         point("<a><b:c><d><e:heartrate>150</e:heartrate></d></b:c></a><x><temperature>30</temperature></x>"),
         "150/-/-/30"},
        {"the first of each wins, even one that does not read",
         point("<hr>abc</hr><hr>120</hr><cad>80</cad><cad>81</cad>"), "-/80/-/-"},
        {"no plain decimal", point("<hr>1e2</hr><cad></cad><power/><atemp>NaN</atemp>"), "-/-/-/-"},
        {"too long to be a value", point("<hr>" + std::string(kLongestValue + 1, '1') + "</hr><cad>1</cad>"),
         "-/1/-/-"},
        {"names are case-sensitive", point("<HR>100</HR><Power>5</Power>"), ""},
        {"not outside extensions", point("<x/>", "<hr>100</hr><link><power>5</power></link>"), ""},
        {"no extensions", "<trkpt lat=\"1\" lon=\"2\"><ele>5</ele></trkpt>", ""},
    };
    for (const Case& c : cases) {
        for (const std::size_t block_size : {std::size_t{1}, std::size_t{5}, std::size_t{1} << 16}) {
            // The bare second point shows that readings do not pass from one point to the next.
            const PointCollector points = Collect(c.gpx + "<trkpt lat=\"3\" lon=\"4\"/>", block_size);
            const PointCollector coordinates_only = Collect(c.gpx, block_size, nullptr, false);

            // Stops the test here if a point is missing, because the lines below index both
            // entries.
            ASSERT_EQ(points.sensors.size(), 2u) << c.what;
            EXPECT_EQ(points.sensors[0], c.sensors) << c.what << ", blocks of " << block_size;
            EXPECT_EQ(points.sensors[1], "") << c.what;
            // The elevation beside the extensions must come through unharmed by the search for
            // sensors.
            EXPECT_EQ(points.details[0], "5|-|-") << c.what;
            EXPECT_EQ(coordinates_only.sensors, std::vector<std::string>{""}) << c.what;
        }
    }
}

// An elevation or time inside <extensions> is not the point's own, though it comes first. Of the
// direct children the first counts, without its outer spaces: " 1234.5 " is handed on and the
// later 7 is not. An empty <ele/> reads as no elevation, and the last point, which has no
// children, shows that nothing is carried over.
TEST(GpxScanner, HandsOnTheFirstElevationTimeAndNameOfThePointItself)
{
    const std::string gpx = R"(<trkpt lat="1" lon="2"><extensions><ele>9</ele><time>x</time></extensions>)"
                            "<ele> 1234.5 </ele><time>2024-05-01T10:22:03Z</time><ele>7</ele><name>A &amp; B</name>"
                            R"(</trkpt><wpt lat="3" lon="4"><ele/><name><![CDATA[C & D]]></name></wpt>)"
                            R"(<rtept lat="5" lon="6"/>)";

    for (const std::size_t block_size : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 16}) {
        const PointCollector points = Collect(gpx, block_size);

        EXPECT_EQ(points.details,
                  (std::vector<std::string>{"1234.5|2024-05-01T10:22:03Z|A &amp; B", "-|-|C &amp; D", "-|-|-"}))
            << "blocks of " << block_size;
    }
}

// References and white space in the attributes are resolved before the number is judged:
// "&#x37;.0" is 7.0, and a tab or line break around a number is dropped. The limits themselves are
// allowed, as -90 and 180 show, while 90.5 and -180.001 are out. The six left out are the exponent
// form, the missing longitude, these two, the huge longitude and the one that begins with an
// ampersand.
TEST(GpxScanner, HandsOnCoordinatesThatAreDecimalsOnTheGlobeAndCountsTheRestLeftOut)
{
    // Ten to the power of 308 still fits in a double, so it is the range of longitudes that must
    // refuse it, not an overflow.
    const std::string huge = "1" + std::string(308, '0');
    ScanSummary summary;

    const PointCollector points =
        Collect(R"(<wpt lat="1e5" lon="2"/><wpt lat="046.5" lon=" -007.25 "/><wpt lat="1"/>)"
                R"(<wpt lat="&#9;46.5" lon="&#x37;.0"/><wpt lat="	1	" lon="
2"/>)"
                R"(<wpt lat="90.5" lon="0"/><wpt lat="0" lon="-180.001"/><wpt lat="0" lon=")" +
                    huge + R"("/><wpt lat="-90" lon="180"/><wpt lat="&amp;1" lon="2"/>)",
                1 << 16, &summary);

    EXPECT_EQ(points.seen, (std::vector<std::string>{"46.5,-7.25", "46.5,7.0", "1,2", "-90,180"}));
    EXPECT_EQ(summary.points, 4u);
    EXPECT_EQ(summary.left_out, 6u);
}

// The bound is counted in bytes of the name as handed on. A character or reference that would pass
// it is dropped whole, so the result may be a few bytes shorter than the limit, and names_cut
// tells that something was lost.
TEST(GpxScanner, CutsALongPointOrRunNameWhereNoCharacterOrReferenceIsSplit)
{
    const std::size_t limit = kLongestName;
    const auto a = [](std::size_t count) { return std::string(count, 'a'); };
    const std::string smile = "\xF0\x9F\x98\x80";
    struct Case {
        std::string markup;
        std::string name; // as handed on
        bool cut;
    };
    // A four-byte character after limit - 4 letters ends exactly at the bound and stays; after
    // limit - 3 letters it goes entirely. The '&' in CDATA takes five bytes once written as
    // "&amp;", so it does not fit after limit - 2 letters, whereas "&#38;" after limit - 5 fills
    // the name to the last byte and nothing is cut.
    const Case cases[] = {
        {a(limit), a(limit), false},
        {a(limit) + "b", a(limit), true},
        {a(limit - 4) + smile + "b", a(limit - 4) + smile, true}, // a character that ends at the bound
        {a(limit - 1) + "\xC3\xA9", a(limit - 1), true},          // one across it
        {a(limit - 2) + "\xE2\x82\xAC", a(limit - 2), true},
        {a(limit - 3) + smile, a(limit - 3), true},
        {a(limit - 3) + "&amp;x", a(limit - 3), true},        // a reference across it
        {a(limit - 2) + "<![CDATA[&]]>", a(limit - 2), true}, // CDATA's '&', written "&amp;"
        {"&" + a(limit), "&" + a(limit - 1), true},           // an '&' far back is a stray one
        {a(limit - 5) + "&#38;", a(limit - 5) + "&#38;", false},
    };
    for (const Case& c : cases) {
        ScanSummary summary;
        ScanSummary run_summary;
        // The same markup is tried as a point's name and as a route's name, since both must be cut
        // alike. A nameless point or route follows each, to show that neither the name nor the cut
        // is carried on to it.
        const PointCollector points =
            Collect("<wpt lat=\"1\" lon=\"2\"><name>" + c.markup + "</name></wpt><wpt lat=\"3\" lon=\"4\"/>", 1 << 16,
                    &summary);
        const PointCollector runs = Collect("<rte><name>" + c.markup + "</name><rtept lat=\"1\" lon=\"2\"/></rte>" +
                                                "<rte><rtept lat=\"3\" lon=\"4\"/></rte>",
                                            1 << 16, &run_summary);

        // The names are too long to print, so only their last 20 bytes label a failure. The markup
        // has to be at least that long, or the subtraction wraps and substr throws.
        const std::string shown_end = c.markup.substr(c.markup.size() - 20);
        ASSERT_EQ(points.details.size(), 2u) << shown_end;
        EXPECT_EQ(points.details[0], "-|-|" + c.name) << shown_end;
        EXPECT_EQ(summary.names_cut, c.cut ? 1u : 0u) << shown_end;
        EXPECT_EQ(points.details[1], "-|-|-") << shown_end;
        EXPECT_EQ(runs.run_names, (std::vector<std::string>{c.name, "-"})) << shown_end;
        EXPECT_EQ(run_summary.names_cut, c.cut ? 1u : 0u) << shown_end;
    }
}

// A value over the bound is dropped as a whole and not shortened, because a shortened number would
// be a different number. The other values of the same point are still read.
TEST(GpxScanner, AnElevationOrTimeTooLongToBeOneReadsAsNone)
{
    const std::string digits(kLongestValue + 1, '1');
    // Exactly as long as a value may be: two characters for "0.", kLongestValue - 3 zeros and the
    // final 1. It must come through in full, which fixes the bound from the other side.
    const std::string longest = "0." + std::string(kLongestValue - 3, '0') + "1";
    const std::string gpx = "<trkpt lat=\"1\" lon=\"2\"><ele>" + digits +
                            "</ele><time>2024-05-01T10:00:00Z</time></trkpt>" +
                            "<trkpt lat=\"1\" lon=\"2\"><ele>5</ele><time>" + digits + "</time><name>n</name></trkpt>" +
                            "<trkpt lat=\"1\" lon=\"2\"><ele>" + longest + "</ele></trkpt>";

    for (const std::size_t block_size : {std::size_t{7}, std::size_t{1} << 16}) {
        const PointCollector points = Collect(gpx, block_size);

        ASSERT_EQ(points.details.size(), 3u);
        EXPECT_EQ(points.details[0], "-|2024-05-01T10:00:00Z|-");
        EXPECT_EQ(points.details[1], "5|-|n");
        EXPECT_EQ(points.details[2], longest + "|-|-");
    }
}

// The tag holds over three million bytes and is read in blocks of 100,000, so about 31 reads end
// inside it. Its coordinates stand at the front and must survive until the closing '>' arrives;
// the name and the second point show that scanning goes on correctly behind it.
TEST(GpxScanner, ATagLongerThanTheBufferIsReadWhole)
{
    // Cut by every block's end on the way, and longer than one read block.
    const std::string gpx = R"(<wpt lat="1" lon="2" note=")" + std::string(3 << 20, 'x') +
                            R"("><name>Long</name></wpt><wpt lat="3" lon="4"/>)";

    const PointCollector points = Collect(gpx, 100'000);

    EXPECT_EQ(points.seen, (std::vector<std::string>{"1,2", "3,4"}));
    EXPECT_EQ(points.details.front(), "-|-|Long");
}

} // namespace
} // namespace plotwise
