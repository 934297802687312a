// The TCX reader on small documents that show each rule; the real samples
// are checked against GPSBabel in reader_samples_test.cpp.
#include "track/tcx_reader.h"
#include "track/track_file.h"

#include "point_lines.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plotwise {
namespace {

using Lines = std::vector<std::string>;

// Hands the document to ReadTcxPoints in blocks of block_size bytes and returns the points as text
// lines with the reader's own counts. The default of 65536 takes the small documents here in one
// block. With wants_values false the sink asks for coordinates alone.
test::ReaderResult Read(std::string_view tcx, std::size_t block_size = 1 << 16, bool wants_values = true)
{
    return test::ReadLines(ReadTcxPoints, tcx, block_size, wants_values);
}

// Builds one trackpoint with its position first and rest after it, still inside the element. The
// arguments go in unescaped, so a test can pass a reference such as &#32; or a malformed number
// and have the reader meet it as written. The newline at the end matters to the cut cases, which
// search for text that spans it.
std::string Trackpoint(std::string_view lat, std::string_view lon, std::string_view rest = "")
{
    return "<Trackpoint><Position><LatitudeDegrees>" + std::string(lat) + "</LatitudeDegrees><LongitudeDegrees>" +
           std::string(lon) + "</LongitudeDegrees></Position>" + std::string(rest) + "</Trackpoint>\n";
}

// Two laps of one activity, with the lap figures that must not be read as a
// point's: positions, a cadence and a heart rate of their own.
const std::string kActivity = R"(<?xml version="1.0" encoding="UTF-8"?>
<TrainingCenterDatabase xmlns="http://www.garmin.com/xmlschemas/TrainingCenterDatabase/v2"
  xmlns:ns3="http://www.garmin.com/xmlschemas/ActivityExtension/v2">
  <Activities>
    <Activity Sport="Biking">
      <Id>2013-10-12T18:17:26.000Z</Id>
      <Creator><Name>Edge 500</Name></Creator>
      <Lap StartTime="2013-10-12T18:17:26.000Z">
        <BeginPosition><LatitudeDegrees>1</LatitudeDegrees><LongitudeDegrees>1</LongitudeDegrees></BeginPosition>
        <AverageHeartRateBpm><Value>150</Value></AverageHeartRateBpm>
        <Cadence>92</Cadence>
        <Track>
          <Trackpoint>
            <Time>2013-10-12T18:17:26.000Z</Time>
            <Position>
              <LatitudeDegrees>19.640107546001673</LatitudeDegrees>
              <LongitudeDegrees>-155.99701898172498</LongitudeDegrees>
            </Position>
            <AltitudeMeters>16.399999618530273</AltitudeMeters>
            <DistanceMeters>2.07</DistanceMeters>
            <HeartRateBpm><Value>141</Value></HeartRateBpm>
            <Cadence>31</Cadence>
            <Extensions>
              <ns3:TPX><ns3:Speed>2.07</ns3:Speed><ns3:Watts>101</ns3:Watts></ns3:TPX>
            </Extensions>
          </Trackpoint>
          <Trackpoint>
            <Time>2013-10-12T18:17:27.000Z</Time>
            <Position><LatitudeDegrees>19.6401</LatitudeDegrees><LongitudeDegrees>-155.9969</LongitudeDegrees></Position>
          </Trackpoint>
        </Track>
      </Lap>
      <Lap StartTime="2013-10-12T18:30:00.000Z">
        <Track>
          <Trackpoint>
            <Time>2013-10-12T18:30:00Z</Time>
            <Position><LatitudeDegrees>+019.70</LatitudeDegrees><LongitudeDegrees> -155.9 </LongitudeDegrees></Position>
            <Extensions><TPX xmlns="http://www.garmin.com/xmlschemas/ActivityExtension/v2"><RunCadence>88</RunCadence></TPX></Extensions>
          </Trackpoint>
        </Track>
        <Track>
          <Trackpoint><Position><LatitudeDegrees>19.8</LatitudeDegrees><LongitudeDegrees>-155.8</LongitudeDegrees></Position></Trackpoint>
        </Track>
      </Lap>
    </Activity>
    <Activity Sport="Running">
      <Id>second</Id>
      <Lap><Track>)" + Trackpoint("1.5", "2.5") +
                              R"(</Track></Lap>
    </Activity>
  </Activities>
</TrainingCenterDatabase>
)";

TEST(TcxReader, ReadsAnActivityAsOneRunWithASegmentForEachLaterTrackAndItsPointsValuesAndSensors)
{
    const test::ReaderResult result = Read(kActivity);

    // In these lines R opens a run, S a later segment and a dot goes on with the one before; t
    // marks a track point. The lap's 1,1 position, its heart rate of 150 and its cadence of 92
    // must not show up, nor the creator's name as a run name. Coordinates stay text: "+019.70"
    // loses its sign and leading zero but keeps its last zero. The cadence of 88 comes from
    // RunCadence in an extension whose namespace is declared without a prefix.
    EXPECT_EQ(result.lines, (Lines{
                                "R t 19.640107546001673,-155.99701898172498 ele=16.399999618530273 "
                                "time=2013-10-12T18:17:26.000Z@1381601846 run=2013-10-12T18:17:26.000Z hr=141 cad=31 "
                                "pow=101",
                                ". t 19.6401,-155.9969 time=2013-10-12T18:17:27.000Z@1381601847",
                                "S t 19.70,-155.9 time=2013-10-12T18:30:00Z@1381602600 cad=88",
                                "S t 19.8,-155.8",
                                "R t 1.5,2.5 run=second",
                            }));
    EXPECT_EQ(result.reading.scan.points, 5U);
    EXPECT_EQ(result.reading.scan.runs, 2U);
    // The first track of a run is not counted as a segment. The second lap holds two tracks, which
    // gives the 2.
    EXPECT_EQ(result.reading.scan.segments, 2U);
    ASSERT_EQ(result.reading.sports.size(), 2U);
    // A sport is tied to its run by a number counted from 0, in the order the runs were read.
    EXPECT_EQ(result.reading.sports[0].run, 0U);
    EXPECT_EQ(result.reading.sports[0].sport, "Biking");
    EXPECT_EQ(result.reading.sports[1].run, 1U);
    EXPECT_EQ(result.reading.sports[1].sport, "Running");
    EXPECT_TRUE(result.reading.warnings.empty());
}

TEST(TcxReader, ReadsTheSameWhateverBlocksTheBytesArriveIn)
{
    // The document is shorter than the default block, so this reading sees no block border and
    // serves as the reference for the others.
    const Lines whole = Read(kActivity).lines;

    // Blocks of one byte split every tag, number and attribute at every place; the larger sizes
    // move the borders about, so that state carried from one block to the next is tried at many
    // points.
    for (const std::size_t block : {1, 2, 3, 7, 64, 1000})
        EXPECT_EQ(Read(kActivity, block).lines, whole) << "blocks of " << block;
}

TEST(TcxReader, ReadsACourseAsARouteAndItsCoursePointsAsNamedWaypoints)
{
    // Holds positions and names that are not the course's own: the Id in the course folder and the
    // lap's begin position 9,9 must leave no trace in the result.
    const std::string tcx = R"(<TrainingCenterDatabase><Folders><Courses><CourseFolder Name="Courses">
<CourseNameRef><Id>Ride</Id></CourseNameRef></CourseFolder></Courses></Folders>
<Courses><Course><Name>Thurs &amp; Fri <![CDATA[<ride> & more]]></Name>
<Lap><BeginPosition><LatitudeDegrees>9</LatitudeDegrees><LongitudeDegrees>9</LongitudeDegrees></BeginPosition></Lap>
<Track>)" + Trackpoint("34.1738977", "-118.7587927", "<Time>2008-08-21T13:08:52Z</Time>") +
                            Trackpoint("34.17", "-118.75") + R"(</Track>
<CoursePoint><Name>Fork &lt;left&gt;</Name><Time>2008-08-21T13:10:00Z</Time>
<Position><LatitudeDegrees>34.2</LatitudeDegrees><LongitudeDegrees>-118.7</LongitudeDegrees></Position>
<AltitudeMeters>300.5</AltitudeMeters><PointType>Left</PointType></CoursePoint>
<CoursePoint><Position><LatitudeDegrees>34.3</LatitudeDegrees><LongitudeDegrees>-118.6</LongitudeDegrees></Position></CoursePoint>
</Course></Courses></TrainingCenterDatabase>)";

    const test::ReaderResult result = Read(tcx);

    // The course is one run of kind r, and its course points form a run of their own of kind w.
    // Names keep their references undecoded, so the bare & inside the CDATA comes out as &amp; to
    // match the rest of the name. The second course point has no name and simply goes on with the
    // waypoint run.
    EXPECT_EQ(result.lines, (Lines{
                                "R r 34.1738977,-118.7587927 time=2008-08-21T13:08:52Z@1219324132 "
                                "run=Thurs &amp; Fri <ride> &amp; more", // CDATA as the GPX scanner hands it
                                ". r 34.17,-118.75",
                                "R w 34.2,-118.7 ele=300.5 time=2008-08-21T13:10:00Z@1219324200 name=Fork &lt;left&gt;",
                                ". w 34.3,-118.6",
                            }));
    // A course carries no Sport attribute, so its run gets no entry here.
    EXPECT_TRUE(result.reading.sports.empty());
}

TEST(TcxReader, GivesASportAsUtf8TextWithoutControlCharacters)
{
    // An escape would act on the terminal the sport is shown in; a byte that
    // is no UTF-8 shows as the browser shows it.
    const struct {
        // The raw bytes between the quotes of the Sport attribute, with references still in place.
        std::string attribute;
        // The text expected after decoding. A control character turns into one space, whether
        // written as a reference or as a plain tab, and the lone byte E9 turns into EF BF BD, the
        // UTF-8 form of the replacement character. Valid UTF-8 passes unchanged.
        std::string sport;
    } cases[] = {
        {"Running", "Running"},         {"Run&#27;[31mRed", "Run [31mRed"}, {"Run&#10;ning\t", "Run ning "},
        {"Caf\xe9", "Caf\xef\xbf\xbd"}, {"V\xc3\xa9lo", "V\xc3\xa9lo"},
    };
    for (const auto& [attribute, sport] : cases) {
        const std::string tcx = "<Activities><Activity Sport=\"" + attribute + "\"><Lap><Track>" +
                                Trackpoint("1", "2") + "</Track></Lap></Activity></Activities>";

        const test::ReaderResult result = Read(tcx);

        // Stops the test here if no sport was read, since the next line indexes the first entry.
        ASSERT_EQ(result.reading.sports.size(), 1U) << attribute;
        EXPECT_EQ(result.reading.sports[0].sport, sport) << attribute;
    }
}

TEST(TcxReader, CountsTrackpointsWithoutAPositionApartFromThoseWithCoordinatesThatAreNoDecimals)
{
    // Five trackpoints: one with no Position, one with an exponent, one with latitude 91, beyond
    // the limit of 90, one without a longitude, and a good one. In the last, &#32; decodes to a
    // space that is then trimmed, which leaves 4.5.
    const std::string tcx = "<Activities><Activity Sport=\"Other\"><Lap><Track>"
                            "<Trackpoint><Time>2024-01-01T00:00:00Z</Time><HeartRateBpm><Value>90</Value>"
                            "</HeartRateBpm></Trackpoint>" +
                            Trackpoint("1e1", "2") + Trackpoint("91", "2") +
                            "<Trackpoint><Position>"
                            "<LatitudeDegrees>1</LatitudeDegrees></Position></Trackpoint>" +
                            Trackpoint("&#32;4.5", "6") + "</Track></Lap></Activity></Activities>";

    const test::ReaderResult result = Read(tcx);

    EXPECT_EQ(result.lines, (Lines{"R t 4.5,6"}));
    EXPECT_EQ(result.reading.without_position, 1U);
    // The three are 1e1, 91 and the position that lacks its longitude. A Position that is there
    // but incomplete counts here and not in without_position, so the two counts do not overlap: 1
    // read, 1 without position and 3 left out make 5.
    EXPECT_EQ(result.reading.scan.left_out, 3U);
}

TEST(TcxReader, ReadsEmptyValuesAsNone)
{
    // The first values of the file, empty: nothing was held before them.
    const std::string tcx = "<Activities><Activity><Lap><Track><Trackpoint><Time/><Position><LatitudeDegrees/>"
                            "<LongitudeDegrees></LongitudeDegrees></Position><AltitudeMeters/></Trackpoint>" +
                            Trackpoint("1", "2", "<AltitudeMeters></AltitudeMeters><Time></Time>") +
                            "</Track></Lap></Activity></Activities>";

    const test::ReaderResult result = Read(tcx);

    // An empty time still appears, as empty text with a dash where the seconds would stand, while
    // an empty elevation leaves nothing in the line. The first trackpoint has empty coordinates
    // and is left out, so the second one opens the run.
    EXPECT_EQ(result.lines, (Lines{"R t 1,2 time=@-"}));
    EXPECT_EQ(result.reading.scan.left_out, 1U);
}

TEST(TcxReader, ReadsElementsOfAnyPrefixAndValuesInCdataOrBetweenComments)
{
    // The trackpoint inside the comment and the one inside the processing instruction must open
    // nothing, and the > within that instruction must not end it. The comment in the middle of the
    // latitude splits its text, and the pieces 1 and .5 have to be joined to 1.5. The Sport
    // attribute stands in single quotes.
    const std::string tcx = R"(<?xml version="1.0"?><!DOCTYPE x><tcx:TrainingCenterDatabase xmlns:tcx="t">
<tcx:Activities><tcx:Activity Sport='Running'><tcx:Lap><tcx:Track><tcx:Trackpoint>
<!-- <Trackpoint><Position><LatitudeDegrees>5</LatitudeDegrees></Position></Trackpoint> -->
<tcx:Time><![CDATA[2024-01-01T00:00:05Z]]></tcx:Time><tcx:Position><tcx:LatitudeDegrees>1<!-- x -->.5</tcx:LatitudeDegrees>
<tcx:LongitudeDegrees>2</tcx:LongitudeDegrees></tcx:Position><?pi <Trackpoint>?>
</tcx:Trackpoint></tcx:Track></tcx:Lap></tcx:Activity></tcx:Activities></tcx:TrainingCenterDatabase>)";

    const test::ReaderResult result = Read(tcx);

    EXPECT_EQ(result.lines, (Lines{"R t 1.5,2 time=2024-01-01T00:00:05Z@1704067205"}));
    ASSERT_EQ(result.reading.sports.size(), 1U);
    EXPECT_EQ(result.reading.sports[0].sport, "Running");
}

TEST(TcxReader, ReadsNoValuesForASinkThatWantsOnlyCoordinates)
{
    const test::ReaderResult result = Read(kActivity, 1 << 16, false);

    // Run names, times and sensor values are gone, but the R and S marks stay: the division into
    // runs and segments does not depend on the values being wanted.
    EXPECT_EQ(result.lines, (Lines{"R t 19.640107546001673,-155.99701898172498", ". t 19.6401,-155.9969",
                                   "S t 19.70,-155.9", "S t 19.8,-155.8", "R t 1.5,2.5"}));
}

// One place to cut kTwoPoints and what must still be read from the bytes before it.
struct CutCase {
    // Shown in failure messages; it cannot serve as the test's name because it contains spaces.
    const char* what;
    std::size_t keep; // bytes of the document kept
    Lines lines;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CutCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const CutCase& cut, std::ostream* out)
{
    *out << cut.what;
}

class TcxCuts : public testing::TestWithParam<CutCase> {};

// Two points; a cut gives those read before it and says where the file ends,
// and a value cut short reads as none.
const std::string kTwoPoints = "<TrainingCenterDatabase><Activities><Activity><Lap><Track>" +
                               Trackpoint("1.25", "2.5", "<AltitudeMeters>100.5</AltitudeMeters>") +
                               Trackpoint("3.125", "4.5", "<AltitudeMeters>200.5</AltitudeMeters>") +
                               "</Track></Lap></Activity></Activities></TrainingCenterDatabase>";

TEST_P(TcxCuts, GiveThePointsBeforeTheCutWithAWarning)
{
    const CutCase& cut = GetParam();
    const std::string bytes = kTwoPoints.substr(0, cut.keep);

    // With blocks of 5 bytes most tags and values are already split between blocks when the cut
    // comes, so the end of the file is met with a token partly read.
    const test::ReaderResult result = Read(bytes, 5);

    EXPECT_EQ(result.lines, cut.lines) << cut.what;
    // The offset in the warning is the length of the shortened file, not the start of the element
    // that was broken. Comparing the whole vector also checks that there is one warning and no
    // more.
    EXPECT_EQ(result.reading.warnings, (std::vector<std::string>{"cut off at byte " + std::to_string(cut.keep) +
                                                                 ": the points before the cut are read"}))
        << cut.what;
}

// Gives the offset just past the nth occurrence of text in kTwoPoints, which is also the number of
// bytes to keep so that the cut falls right behind it. The text must occur that many times: npos
// plus a length wraps round to a small offset instead of failing.
std::size_t After(std::string_view text, int nth = 1)
{
    std::size_t at = 0;
    // Each search starts behind the previous match, so with nth = 2 "</Trackpoint>" is found at
    // the end of the second point.
    for (int i = 0; i < nth; ++i)
        at = kTwoPoints.find(text, at) + text.size();
    return at;
}

// Most cuts in the second point are found by a value it alone has, such as 200, instead of by a
// count. The longitude 4.5 cut to "4" would still parse as a number, half a degree off, so a value
// without its end tag must not be taken. The names are Case0, Case1 and so on, since GoogleTest
// allows just letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(
    Cuts, TcxCuts,
    testing::Values(
        CutCase{"inside the first point", After("<LatitudeDegrees>1.2"), {}},
        CutCase{"after the first point", After("</Trackpoint>"), {"R t 1.25,2.5 ele=100.5"}},
        CutCase{"inside a tag", After("</Trackpoint>\n<Trackp"), {"R t 1.25,2.5 ele=100.5"}},
        CutCase{"inside the second point's longitude", After("<LongitudeDegrees>4"), {"R t 1.25,2.5 ele=100.5"}},
        // Its coordinates were whole: the point is read, its elevation cut short is not.
        CutCase{"inside the second point's elevation",
                After("<AltitudeMeters>200"),
                {"R t 1.25,2.5 ele=100.5", ". t 3.125,4.5"}},
        CutCase{
            "before the end tags", After("</Trackpoint>", 2), {"R t 1.25,2.5 ele=100.5", ". t 3.125,4.5 ele=200.5"}}),
    [](const testing::TestParamInfo<CutCase>& info) { return "Case" + std::to_string(info.index); });

TEST(TcxReader, CutsALongRunOrPointNameToItsFirst64KiBAndCountsIt)
{
    // The two-byte character straddles the bound: its first byte is the last one that fits and its
    // second falls outside. Keeping the first alone would leave broken UTF-8 at the end of the
    // name.
    const std::string long_name = std::string(kLongestName - 1, 'a') + "\xC3\xA9" + std::string(100, 'b');
    const std::string tcx = "<Courses><Course><Name>" + long_name + "</Name><Track>" + Trackpoint("1", "2") +
                            "</Track><CoursePoint><Name>" + long_name +
                            "</Name><Position><LatitudeDegrees>3"
                            "</LatitudeDegrees><LongitudeDegrees>4</LongitudeDegrees></Position></CoursePoint>"
                            "</Course></Courses>";

    // The name is far longer than a block of 4096 bytes, so the bound has to hold for the pieces
    // added together.
    const test::ReaderResult result = Read(tcx, 4096);

    const std::string cut(kLongestName - 1, 'a'); // the character the bound splits is left off
    EXPECT_EQ(result.lines, (Lines{"R r 1,2 run=" + cut, "R w 3,4 name=" + cut}));
    // The run's name and the course point's name are counted separately, though their text is the
    // same.
    EXPECT_EQ(result.reading.scan.names_cut, 2U);
}

TEST(TcxReader, PassesOverATagLongerThanItsBlockAndReadsOn)
{
    // A tag of 2 MB, and 50 MB of text and comments between two points.
    const std::string tcx = "<Activities><Activity><Lap><Track>" + Trackpoint("1", "2") + "<Junk a=\"" +
                            std::string(2 << 20, 'x') + "\">" + std::string(25 << 20, ' ') + "<!--" +
                            std::string(25 << 20, '-') + "-->" + Trackpoint("3", "4") +
                            "</Junk></Track></Lap></Activity></Activities>";

    // A block of 1 MiB is half the length of the Junk tag's attribute, so the tag cannot fit in a
    // single block.
    const test::ReaderResult result = Read(tcx, 1 << 20);

    // The dot shows that the unknown element between the points starts neither a new run nor a new
    // segment.
    EXPECT_EQ(result.lines, (Lines{"R t 1,2", ". t 3,4"}));
    EXPECT_TRUE(result.reading.warnings.empty());
}

TEST(TcxReader, ReadsAFileAndTellsTheCharacterSetItsNamesArriveIn)
{
    // Declared before the two TrackFile objects, so it is destroyed after them.
    const test::TempFolder folder;
    const std::string body = "<TrainingCenterDatabase><Courses><Course><Name>Caf\xE9</Name><Track>" +
                             Trackpoint("1", "2") + "</Track></Course></Courses></TrainingCenterDatabase>";
    // The byte order mark of little-endian UTF-16, in which the low byte of a character comes
    // first.
    std::string utf16 = "\xFF\xFE";
    // Every character here is ASCII once the E9 is replaced by e, so a zero byte after it makes it
    // UTF-16. The braces build a string of two characters; parentheses would pick the constructor
    // that takes a count and a character.
    for (const char c :
         "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + std::string(body).replace(body.find('\xE9'), 1, "e"))
        utf16 += std::string{c, '\0'};
    const std::string latin1 = folder.Write("latin1.tcx", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + body);
    const std::string wide = folder.Write("utf16.tcx", utf16);

    TrackFile first(latin1);
    TrackFile second(wide);
    test::PointLines first_points;
    test::PointLines second_points;

    // The encoding is asked for before Scan, so it has to be known without reading the points.
    EXPECT_EQ(first.Encoding(), "ISO-8859-1");
    EXPECT_EQ(first.Scan(first_points).scan.points, 1U);
    // The name keeps its single byte E9: the text is handed on unconverted, and Encoding tells the
    // caller how to decode it.
    EXPECT_EQ(first_points.lines, (Lines{"R r 1,2 run=Caf\xE9"}));
    // UTF-16 is converted on the way in, so the answer names the character set of the names as
    // they are handed out, not the one the file declares.
    EXPECT_EQ(second.Encoding(), "utf-8");
    EXPECT_EQ(second.Scan(second_points).scan.points, 1U);
    EXPECT_EQ(second_points.lines, (Lines{"R r 1,2 run=Cafe"}));
}

} // namespace
} // namespace plotwise
