// The KML reader on small documents that show each rule, and on generated
// ones that show its memory stays flat; the real samples are checked against
// GPSBabel in reader_samples_test.cpp.
#include "track/kml_reader.h"

#include "point_lines.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace plotwise {
namespace {

using Lines = std::vector<std::string>;

// As the default block holds the whole of the small documents, tests of split markup pass their
// own size; false for wants_values asks for coordinates alone.
test::ReaderResult Read(std::string_view kml, std::size_t block_size = 1 << 16, bool wants_values = true)
{
    return test::ReadLines(ReadKmlPoints, kml, block_size, wants_values);
}

// The document mixes what must be used with what must be ignored: names of folders, of the
// document and inside a description are not the placemark's name, and a Point takes its first
// tuple, so "9,48" gives nothing. Track is written both with and without the gx prefix, since
// either must be read.
const std::string kKml = R"(<?xml version="1.0" encoding="UTF-8"?>
<kml xmlns="http://www.opengis.net/kml/2.2" xmlns:gx="http://www.google.com/kml/ext/2.2">
<Document><name>Not a placemark's</name>
  <Folder><name>Waypoints</name><Folder>
    <Placemark>
      <name><![CDATA[Hut & <Spring>]]></name>
      <description><name>not this</name></description>
      <TimeStamp><when>2024-06-01T08:00:00Z</when></TimeStamp>
      <Point><coordinates> 7.9,46.5,1200.5 </coordinates></Point>
    </Placemark>
    <Placemark><name>Col &amp; Lac</name><Point><coordinates>8,47</coordinates></Point></Placemark>
    <Placemark><Point><coordinates>8.5,47.5,0,extra 9,48</coordinates></Point></Placemark>
  </Folder></Folder>
  <Placemark>
    <name>Path</name>
    <MultiGeometry>
      <LineString><tessellate>1</tessellate><coordinates>
        -86.84,35.82,10 -86.83,35.83
        -86.82,35.84,12.5</coordinates></LineString>
      <LineString><coordinates>-86.81,35.85</coordinates></LineString>
      <Point><coordinates>-86.8,35.9</coordinates></Point>
    </MultiGeometry>
  </Placemark>
  <Placemark>
    <name>Recorded</name>
    <gx:MultiTrack><altitudeMode>absolute</altitudeMode>
      <gx:Track>
        <when>2021-03-02T09:30:40.993Z</when>
        <when>2021-03-02T09:30:41Z</when>
        <when>2021-03-02T09:30:42Z</when>
        <gx:coord/>
        <gx:coord>8.970803 48.503537 405.01</gx:coord>
        <gx:coord>  8.97 48.5  </gx:coord>
      </gx:Track>
      <gx:Track>
        <when>2021-03-02T10:00:00Z</when><gx:coord>8.9 48.4 400</gx:coord>
        <when>2021-03-02T10:00:01Z</when><gx:coord>8.8 48.3 401</gx:coord>
      </gx:Track>
    </gx:MultiTrack>
  </Placemark>
  <Placemark><Track><when>2010-05-28T02:02:09Z</when><coord>-122.2 37.3 156</coord></Track></Placemark>
  <Placemark><LinearRing><coordinates>1,2 3,4 1,2</coordinates></LinearRing></Placemark>
</Document></kml>
)";

// Tuples are longitude first and the lines latitude first, so 7.9,46.5 is expected as 46.5,7.9. A
// waypoint ends the run before it, and the run's name stands on its first point, not on later
// segments.
const Lines kKmlLines = {
    "R w 46.5,7.9 ele=1200.5 time=2024-06-01T08:00:00Z@1717228800 name=Hut &amp; <Spring>",
    ". w 47,8 name=Col &amp; Lac",
    ". w 47.5,8.5 ele=0",
    "R t 35.82,-86.84 ele=10 run=Path",
    ". t 35.83,-86.83",
    ". t 35.84,-86.82 ele=12.5",
    "S t 35.85,-86.81",
    "R w 35.9,-86.8 name=Path",
    // The empty gx:coord takes the first time and gives no point.
    "R t 48.503537,8.970803 ele=405.01 time=2021-03-02T09:30:41Z@1614677441 run=Recorded",
    ". t 48.5,8.97 time=2021-03-02T09:30:42Z@1614677442",
    "S t 48.4,8.9 ele=400 time=2021-03-02T10:00:00Z@1614679200",
    ". t 48.3,8.8 ele=401 time=2021-03-02T10:00:01Z@1614679201",
    "R t 37.3,-122.2 ele=156 time=2010-05-28T02:02:09Z@1275012129",
    "R t 2,1",
    ". t 4,3",
    ". t 2,1",
};

TEST(KmlReader, ReadsPlacemarksPointsAsWaypointsAndTheirLinesAndTracksAsRunsWithSegments)
{
    const test::ReaderResult result = Read(kKml);

    EXPECT_EQ(result.lines, kKmlLines);
    // These are the two lines marked S; the first segment of a run is not counted.
    EXPECT_EQ(result.reading.scan.segments, 2U);
    EXPECT_TRUE(result.reading.warnings.empty());
}

TEST(KmlReader, ReadsTheSameWhateverBlocksTheBytesArriveIn)
{
    // Blocks of one byte split every tag, entity and number, and the odd sizes move the split to
    // different places in them.
    for (const std::size_t block : {1, 2, 3, 5, 11, 64})
        EXPECT_EQ(Read(kKml, block).lines, kKmlLines) << "blocks of " << block;
}

TEST(KmlReader, ReadsNoTimesOrElevationsForASinkThatWantsOnlyCoordinates)
{
    const test::ReaderResult result = Read(kKml, 1 << 16, false);

    ASSERT_EQ(result.lines.size(), kKmlLines.size());
    // The name stays while elevation and time are gone.
    EXPECT_EQ(result.lines[0], "R w 46.5,7.9 name=Hut &amp; <Spring>");
    // Index 8 is the first point of the recorded track. Its run name is absent here as well,
    // unlike the waypoint's name.
    EXPECT_EQ(result.lines[8], "R t 48.503537,8.970803");
}

TEST(KmlReader, ReadsEmptyCoordinatesAsNoPoint)
{
    // The first values of the file, empty: nothing was held before them.
    const std::string kml = "<kml><Placemark><Point><coordinates></coordinates></Point></Placemark><Placemark>"
                            "<gx:Track><when></when><gx:coord></gx:coord><when/><gx:coord>1 2</gx:coord></gx:Track>"
                            "<LineString><coordinates/></LineString></Placemark></kml>";

    const test::ReaderResult result = Read(kml);

    // An empty time is handed on as written, as the GPX scanner hands it.
    EXPECT_EQ(result.lines, (Lines{"R t 2,1 time=@-"}));
    // Three elements above hold no coordinates, yet the count is one.
    EXPECT_EQ(result.reading.scan.left_out, 1U);
}

TEST(KmlReader, LeavesOutTuplesThatAreNoCoordinatesOnTheGlobe)
{
    // Five items are no position: "x", "1e1,2" since an exponent is not accepted here, "3,91" with
    // a latitude over 90, the tuple with 300 digits, and the gx:coord with a single number. The
    // good tuple after them must continue the same run.
    const std::string kml = "<kml><Placemark><LineString><coordinates>1,2 x 1e1,2 3,91 " + std::string(300, '5') +
                            ",1 4,5</coordinates></LineString><gx:Track><when>2024-01-01T00:00:00Z</when>"
                            "<gx:coord>7</gx:coord></gx:Track></Placemark></kml>";

    const test::ReaderResult result = Read(kml, 7);

    EXPECT_EQ(result.lines, (Lines{"R t 2,1", ". t 5,4"}));
    EXPECT_EQ(result.reading.scan.left_out, 5U);
}

TEST(KmlReader, GivesThePointsBeforeACutAndDropsATupleTheCutMayHaveShortened)
{
    // The last latitude could have gone on, 4.25 being perhaps the start of 4.257, so the tuple is
    // dropped rather than given a wrong position.
    const std::string kml = "<kml><Placemark><LineString><coordinates>1,2 3,4.25";

    const test::ReaderResult result = Read(kml, 4);

    EXPECT_EQ(result.lines, (Lines{"R t 2,1"}));
    EXPECT_EQ(result.reading.warnings, (std::vector<std::string>{"cut off at byte " + std::to_string(kml.size()) +
                                                                 ": the points before the cut are read"}));
}

// Bytes made as they are read, without allocating as they go (so that the
// memory watched is the reader's, under the sanitizers too): a LineString of
// `points` coordinates, or a gx:Track of as many times and then as many
// coordinates.
class GeneratedKml final : public ByteReader {
public:
    // time_size is the length in bytes of each generated time and matters only for a track; at 0 a
    // time is just its number.
    GeneratedKml(std::uint64_t points, bool track, std::size_t time_size = 0)
        : points_(points), track_(track), time_size_(time_size)
    {
        // Room is taken once, before any reading is measured, so that the text added later fits
        // without the buffer growing.
        pending_.reserve(4 << 20);
        pending_ = track ? "<kml><Placemark><name>Long</name><gx:Track>"
                         : "<kml><Placemark><name>Long</name><LineString><coordinates>";
    }

    // Fills the whole request unless the document is finished, then gives what is left and finally
    // 0, which marks the end.
    std::size_t Read(char* buffer, std::size_t size) override
    {
        while (pending_.size() - taken_ < size && stage_ < 3)
            Produce();
        const std::size_t count = std::min(size, pending_.size() - taken_);
        pending_.copy(buffer, count, taken_);
        taken_ += count;
        // Bytes handed out are removed only when they are more than half the buffer, so each
        // removal moves fewer bytes than it frees. Erasing keeps the capacity, so nothing is
        // allocated again.
        if (taken_ > pending_.size() / 2) {
            pending_.erase(0, taken_);
            taken_ = 0;
        }
        return count;
    }

private:
    void Number(std::uint64_t value)
    {
        // The largest 64-bit value has 20 digits, so to_chars cannot run out of room here, and it
        // writes without allocating.
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        pending_.append(digits, end);
    }

    // Adds one element for each call: first the times, for a track, then the coordinates, then the
    // closing tags. Stage 3 means everything has been written and stops the loop in Read.
    void Produce()
    {
        if (stage_ == 0 && track_ && index_ < points_) {
            // Times as long as asked, each unlike the one before from its
            // first byte: few are kept in the bound.
            pending_ += "<when>";
            const std::size_t before = pending_.size();
            Number(index_);
            const std::size_t digits = pending_.size() - before;
            // The number is padded up to the length asked: with 1000, time 42 is two digits and
            // 998 x's. The comparison keeps the unsigned subtraction from wrapping when the number
            // is already longer.
            pending_.append(time_size_ > digits ? time_size_ - digits : 0, 'x');
            pending_ += "</when>\n";
            ++index_;
            return;
        }
        // Counting starts again so that the n-th coordinate belongs to the n-th time. Control goes
        // on into the next stage in the same call; a LineString passes here on its first call.
        if (stage_ == 0) {
            stage_ = 1;
            index_ = 0;
        }
        if (stage_ == 1 && index_ < points_) {
            pending_ += track_ ? "<gx:coord>" : "";
            // The whole degrees stay below 180, so each longitude is valid: index 1234 gives
            // 154.234.
            Number(index_ % 180);
            pending_ += '.';
            Number(index_ % 1000);
            pending_ += track_ ? " 45.5 100</gx:coord>\n" : ",45.5,100\n";
            ++index_;
            return;
        }
        pending_ += track_ ? "</gx:Track></Placemark></kml>" : "</coordinates></LineString></Placemark></kml>";
        stage_ = 3;
    }

    std::uint64_t points_;
    bool track_;
    std::size_t time_size_;
    std::uint64_t index_ = 0;
    int stage_ = 0;
    std::string pending_;
    // How much of the front of pending_ has been handed out already; what Read can still give is
    // the size less this.
    std::size_t taken_ = 0;
};

// The resident memory of this process, in bytes.
std::size_t ResidentBytes()
{
    long pages_total = 0;
    long pages_resident = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    // Without /proc the answer is 0 for both readings, and the growth check then compares 0 with 2
    // MiB.
    if (statm == nullptr)
        return 0;
    // The first two numbers in statm are the total and the resident size, both in pages, hence the
    // multiplication by the page size below.
    const int read = std::fscanf(statm, "%ld %ld", &pages_total, &pages_resident);
    std::fclose(statm);
    return read == 2 ? static_cast<std::size_t>(pages_resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// Counts the points and takes the memory in use at the first and the last.
class MemoryWatch final : public PointSink {
public:
    // The number of points expected must be known beforehand, as the final reading is taken when
    // the count reaches it.
    explicit MemoryWatch(std::uint64_t last) : last_(last) {}
    void Point(const TrackPoint& point) override
    {
        ++points;
        timed += point.time ? 1 : 0;
        // The first reading waits for 1000 points, so that buffers set up at the start are already
        // in use and do not count as growth.
        if (points == 1000)
            at_start = ResidentBytes();
        if (points == last_)
            at_end = ResidentBytes();
    }
    std::uint64_t points = 0;
    std::uint64_t timed = 0;
    std::size_t at_start = 0;
    std::size_t at_end = 0;

private:
    std::uint64_t last_;
};

TEST(KmlReader, StreamsACoordinatesListOfMillionsOfTuplesInMemoryThatDoesNotGrow)
{
    constexpr std::uint64_t kTuples = 3'000'000; // 60 MB of coordinates
    GeneratedKml kml(kTuples, false);
    MemoryWatch watch(kTuples);

    const TrackReading reading = ReadKmlPoints(kml, watch);

    EXPECT_EQ(reading.scan.points, kTuples);
    EXPECT_EQ(reading.scan.runs, 1U);
    // One byte kept for each tuple would come to about 3,000,000, over the 2,097,152 allowed, so
    // even a small cost for each point is caught.
    EXPECT_LT(watch.at_end, watch.at_start + (std::size_t{2} << 20)) << "memory grew with the list";
}

TEST(KmlReader, KeepsTheTimesOfAGxTrackWithinTheirBoundAndDropsTheRestWithAWarning)
{
    // Times of 1000 bytes, each unlike the one before: about 6,250 fit in the bound.
    constexpr std::uint64_t kPoints = 10'000;
    GeneratedKml kml(kPoints, true, 1000);
    test::PointLines lines;

    const TrackReading reading = ReadKmlPoints(kml, lines);

    // Points whose times were dropped must still arrive, so the count is complete.
    ASSERT_EQ(lines.lines.size(), kPoints);
    // The times kept are counted from the output, as the lines that have one.
    const std::uint64_t kept = kPoints - static_cast<std::uint64_t>(std::count_if(
                                             lines.lines.begin(), lines.lines.end(),
                                             [](const std::string& line) { return line.find("time=") == line.npos; }));
    EXPECT_GT(kept, 6000U);
    EXPECT_LT(kept, 6500U);
    // Each time kept is its own point's: the n-th time is n.
    const std::string last_kept = lines.lines[kept - 1];
    // The x's after the number make it match as a whole: time 625 would not be found in 6250. If a
    // dropped time shifted the pairing, the number would differ from the point's index.
    EXPECT_NE(last_kept.find("time=" + std::to_string(kept - 1) + "xxx"), std::string::npos) << last_kept.substr(0, 80);
    // The first point past the bound has no time, so the times kept are those of the first points.
    EXPECT_EQ(lines.lines[kept].find("time="), std::string::npos);
    EXPECT_EQ(reading.warnings, (std::vector<std::string>{std::to_string(kPoints - kept) +
                                                          " points without their times: a gx:Track lists more times "
                                                          "before its coordinates than are kept (6 MiB)"}));
}

TEST(KmlReader, KeepsTheTimesOfAMillionPointGxTrackInItsBound)
{
    // Times of a track a second apart take about 4 bytes each.
    constexpr std::uint64_t kPoints = 1'000'000;
    std::string kml = "<kml><Placemark><gx:Track>";
    // Hours, minutes and seconds each count up from 10, which gives two digits without padding and
    // keeps them within the clock's range.
    for (std::uint64_t i = 0; i < kPoints; ++i)
        kml += "<when>2024-06-0" + std::to_string(1 + i / 86400) + "T" + std::to_string(10 + i / 3600 % 24 % 14) + ":" +
               std::to_string(10 + i / 60 % 50) + ":" + std::to_string(10 + i % 50) + "Z</when>";
    // No coordinate comes until all the times have been read, so all of them must be held at once.
    // As text of 20 bytes each they would take 20 MB, well over the 6 MiB bound; at about 4 bytes
    // each they fit.
    for (std::uint64_t i = 0; i < kPoints; ++i)
        kml += "<gx:coord>7.5 46.5</gx:coord>";
    kml += "</gx:Track></Placemark></kml>";
    StringReader bytes(kml);
    MemoryWatch watch(kPoints);

    const TrackReading reading = ReadKmlPoints(bytes, watch);

    EXPECT_EQ(watch.points, kPoints);
    // Every point has a time, so none was dropped at the bound.
    EXPECT_EQ(watch.timed, kPoints);
    EXPECT_TRUE(reading.warnings.empty());
}

} // namespace
} // namespace plotwise
