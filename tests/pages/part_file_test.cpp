// Part files travel between machines: joining reads them as data. A part
// that is damaged, made by hand or of another version is left out whole,
// with a message naming what is wrong, and the page is the page of the
// other files; what a part carries reaches the page only as checked data.
#include "pages/collection_page.h"

#include "io/file_error.h"
#include "io/files.h"
#include "io/system_calls.h"
#include "support/string_io.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plotwise {
namespace {

// Two tracks and a named waypoint, with elevations, times and a sensor.
constexpr const char* kTrip = R"(<?xml version="1.0" encoding="UTF-8"?>
<gpx xmlns:gpxtpx="http://www.garmin.com/xmlschemas/TrackPointExtension/v1">
<wpt lat="46.5" lon="7.9"><name>Hut &amp; view</name></wpt>
<trk><name>Day 1</name><trkseg>
<trkpt lat="46.500001" lon="7.900001"><ele>1200.5</ele><time>2024-05-01T12:00:00+02:00</time>
<extensions><gpxtpx:TrackPointExtension><gpxtpx:hr>120</gpxtpx:hr></gpxtpx:TrackPointExtension></extensions></trkpt>
<trkpt lat="46.51" lon="7.91"><ele>1300</ele><time>2024-05-01T12:10:00.5+02:00</time></trkpt>
</trkseg></trk>
<trk><name>Day 2</name><trkseg><trkpt lat="-0.000001" lon="-179.9999999"/><trkpt lat="0" lon="180"/></trkseg></trk>
</gpx>)";

// Its part has a first record with a single named waypoint, which the hand-packed cases replace.
constexpr const char* kWaypoint = R"(<gpx><wpt lat="1" lon="2"><name>Cafe</name></wpt></gpx>)";

// Sets no GPX path: WriteCollectionPage gets its input files as a separate list.
PageRequest OpenStreet()
{
    PageRequest request;
    request.style = MapStyle::OpenStreet;
    request.content = ContentMode::Path;
    return request;
}

// One record of a part without its length and checksum, which RecordBytes adds. The kinds used
// here are 'R' for packed runs, 'F' for the JSON with the file's figures and 'E' for the end.
struct Record {
    char kind;
    std::string payload;
};

// Lowest byte first: the value 8 in 4 bytes is 08 00 00 00. Bytes of the value above the asked
// width are dropped.
std::string LittleEndian(std::uint64_t value, std::size_t bytes)
{
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// A record as a part holds it: kind, length, bytes and their CRC-32.
std::string RecordBytes(const Record& record)
{
    std::string bytes = record.kind + LittleEndian(record.payload.size(), 4) + record.payload;
    // The checksum covers the kind and length as well as the payload. Records built here therefore
    // always have a right one, and the reader has to refuse bad content for what it is.
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
    return bytes + LittleEndian(crc, 4);
}

// Writes the records in the order given, so a test can leave one out, swap two or add one and
// still get right lengths and checksums.
std::string PartOf(const std::vector<Record>& records, std::string first_line = "plotwise-part 2\n")
{
    for (const Record& record : records)
        first_line += RecordBytes(record);
    return first_line;
}

// The records of a part this version wrote.
std::vector<Record> RecordsOf(const std::string& part)
{
    // Takes the part as whole and does not look at the checksums; on a cut part the indexing below
    // would run past the end.
    std::vector<Record> records;
    for (std::size_t at = part.find('\n') + 1; at < part.size();) {
        std::uint32_t length = 0;
        // The cast to unsigned char comes first because a plain char from 0x80 up may be negative
        // and would fill the higher bits of the length.
        for (std::size_t i = 0; i < 4; ++i)
            length |= static_cast<std::uint32_t>(static_cast<unsigned char>(part[at + 1 + i])) << (8 * i);
        records.push_back({part[at], part.substr(at + 5, length)});
        // Steps over the kind (1 byte), the length (4), the payload and the checksum (4): a
        // payload of 10 bytes moves on by 19.
        at += 5 + length + 4;
    }
    return records;
}

// A folder with two good GPX files and a part of each of two others.
struct Collection {
    // Must stay the first member, because the initialisers below write into it.
    test::TempFolder folder;
    std::string walk = folder.Write("walk.gpx", R"(<gpx><trkpt lat="1" lon="1"/><trkpt lat="1.5" lon="1"/></gpx>)");
    std::string ride = folder.Write("ride.gpx", R"(<gpx><trkpt lat="2" lon="1"/><trkpt lat="2.5" lon="1.1"/></gpx>)");
    // Just the paths; the constructor makes both part files.
    std::string trip_part = folder / "trip.gpx.plotwise-part";
    std::string waypoint_part = folder / "cafe.gpx.plotwise-part";

    Collection()
    {
        // EXPECT is used because ASSERT returns from the function, which a constructor does not
        // allow.
        EXPECT_TRUE(MakePartFile(folder.Write("trip.gpx", kTrip), trip_part).error.empty());
        EXPECT_TRUE(MakePartFile(folder.Write("cafe.gpx", kWaypoint), waypoint_part).error.empty());
    }
    // The page of the walk, `part` and the ride, and its result.
    CollectionResult Join(const std::string& part, std::string& page) const
    {
        // The part goes between two good files, so it is inputs[1], and the results at 0 and 2
        // show whether its neighbours came through.
        StringWriter writer;
        CollectionResult result = WriteCollectionPage(OpenStreet(), {walk, part, ride}, "all", writer);
        page = writer.text;
        return result;
    }
    // The page a refused part must lead to. It has to use the same request and the same "all" as
    // Join, or the two pages would differ for other reasons.
    std::string PageWithoutThePart() const
    {
        StringWriter writer;
        WriteCollectionPage(OpenStreet(), {walk, ride}, "all", writer);
        return writer.text;
    }
};

std::string Damaged(const std::string& why)
{
    return "is a damaged part file (" + why + "); left out of the page";
}

// An empty error stands for any message that calls the part damaged; the generated cases use it,
// since their reason depends on which byte was hit.
struct Case {
    const char* what;
    std::string part;
    std::string error;
};

// One waypoint at 0, 0, packed by hand as docs/collection-page.md says:
// n, element, columns, more, decimals, levels, lat, lon, then `rest`.
std::string OneWaypoint(std::uint8_t columns, const std::string& rest, std::string lat = std::string(1, '\0'))
{
    // The zeros are built with std::string(1, '\0') because a literal "\0" would turn into an
    // empty string. In the name cases, `rest` holds the number of names, then a point's index, the
    // name's length and its bytes.
    return std::string{1, 0, static_cast<char>(columns), 0, 0, 0} + lat + std::string(1, '\0') + rest;
}

// Joins each bad part between two good files and expects its message, no points from it, and a
// page equal to the one made without it.
TEST(PartFile, DamagedHostileAndOtherVersionsArePartsLeftOutWholeAndThePageIsTheOtherFiles)
{
    const Collection collection;
    const std::string trip = test::ReadAll(collection.trip_part);
    const std::vector<Record> records = RecordsOf(trip);
    // The cases below index the records as runs, JSON and end, so another count has to stop the
    // test here.
    ASSERT_EQ(records.size(), 3U);
    const std::vector<Record> waypoint = RecordsOf(test::ReadAll(collection.waypoint_part));
    // Takes the list by value, so each case changes its own copy and the good records stay as they
    // were.
    const auto with = [](std::vector<Record> changed, std::size_t index, Record record) {
        changed[index] = std::move(record);
        return changed;
    };
    // The end record holds the size of the packed runs in 8 bytes; one case gives a size that is
    // one too large.
    const auto end_of = [](std::size_t packed) { return Record{'E', LittleEndian(packed, 8)}; };
    std::string file_json = records[1].payload;
    // Edits the JSON text and packs it again with a right length and checksum, so the edit is the
    // one thing wrong. If `from` is not found, the replace throws and ends the test.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string json = file_json;
        const std::size_t at = json.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return PartOf(with(records, 1, {'F', json.replace(at, from.size(), to)}));
    };
    // The records without their first line, so the version cases differ from a good part in that
    // line alone.
    const std::string tail_of_trip = trip.substr(trip.find('\n') + 1);

    // Each case keeps the rest of the part right, so that the named check is the one that answers.
    // The trip has 5 points in 3 runs, hence the edited counts. The record of 4 GiB has one byte
    // behind it, yet must be refused for its length, not for ending early. The last case claims
    // two points but has bytes for the latitude and longitude of one.
    std::vector<Case> cases = {
        {"a part of the first version carrying script", "plotwise-part 1\n</script><script>window.ran=1</script>",
         "is a part file of an older version; make it again with this version"},
        {"a part of the first version cut short",
         "plotwise-part 1\n<script type=\"application/octet-stream\" class=\"plotwise-pack\">AAAA",
         "is a part file of an older version; make it again with this version"},
        {"a part of a later version", "plotwise-part 3\n" + tail_of_trip,
         "is a part file of a later version; make it again with this version"},
        {"a part of a much later version", "plotwise-part 10\n" + tail_of_trip,
         "is a part file of a later version; make it again with this version"},
        {"a version of no number", "plotwise-part 2x\n" + tail_of_trip, Damaged("its first line names no version")},
        {"script where the records go", "plotwise-part 2\n</script><script>window.ran=1</script>",
         Damaged("it holds a record of no known kind")},
        {"script as packed bytes with a right checksum",
         PartOf(with(records, 0, {'R', "</script><script>window.ran=1</script>"})),
         Damaged("a run in the packed points is of no known kind")},
        {"a wrong checksum", trip.substr(0, trip.size() - 1) + static_cast<char>(trip.back() ^ 1),
         Damaged("a record's checksum is wrong")},
        {"a length past the end", PartOf({records[0], records[1]}) + "E" + LittleEndian(8, 4) + "1234",
         Damaged("it ends within a record")},
        {"a length of 4 GiB", "plotwise-part 2\nR" + LittleEndian(0xFFFFFFFF, 4) + "x",
         Damaged("it holds a record longer than any this version writes")},
        {"2^64-1 points", replaced(R"("points":5)", R"("points":18446744073709551615)"),
         Damaged("its counts of points and runs disagree with the points it holds")},
        {"more runs than it holds", replaced(R"("runs":3)", R"("runs":4)"),
         Damaged("its counts of points and runs disagree with the points it holds")},
        {"figures of another form", replaced(R"("figures":{"total":)", R"("figures":{"total":"x","t":)"),
         Damaged("its file's figures are not of the form this version writes")},
        {"a place off the globe", replaced("[[-1e-06,", "[[-91.0,"),
         Damaged("its file's figures are not of the form this version writes")},
        {"a time that is none", replaced(R"("2024-05-01T12:00:00+02:00")", R"("</script><script>")"),
         Damaged("its file's figures are not of the form this version writes")},
        {"JSON that does not read", PartOf(with(records, 1, {'F', "{\"name\":"})),
         Damaged("its file's figures do not read as JSON")},
        {"no end record", PartOf({records[0], records[1]}), Damaged("it ends before its end record")},
        {"an end that disagrees", PartOf(with(records, 2, end_of(records[0].payload.size() + 1))),
         Damaged("its end record disagrees with the records before it")},
        {"bytes after the end", trip + "<script>", Damaged("bytes follow its end record")},
        {"the JSON before the runs", PartOf({records[1], records[0], records[2]}), Damaged("it holds no points")},
        {"an empty record of runs", PartOf({{'R', ""}, records[0], records[1], records[2]}),
         Damaged("it holds an empty record")},
        {"a piece that continues no run", PartOf(with(waypoint, 0, {'R', std::string{1, 0, 0, 1, 0, 0, 0, 0}})),
         Damaged("a piece of the packed points continues no run of its kind")},
        {"a name that is no UTF-8", PartOf(with(waypoint, 0, {'R', OneWaypoint(64, std::string{1, 0, 1, '\xFF'})})),
         Damaged("a name in the packed points is not UTF-8")},
        {"a name longer than its bytes", PartOf(with(waypoint, 0, {'R', OneWaypoint(64, std::string{1, 0, 9, 'a'})})),
         Damaged("the packed points end within a name")},
        {"a name of a point past the run", PartOf(with(waypoint, 0, {'R', OneWaypoint(64, std::string{1, 1, 1, 'a'})})),
         Damaged("a name in the packed points is of no point of its run")},
        {"a latitude past the pole",
         PartOf(with(waypoint, 0, {'R', OneWaypoint(0, "", std::string(1, '\xB6') + '\x01')})),
         Damaged("a value in the packed points is out of range")},
        {"a number beyond 2^53", PartOf(with(waypoint, 0, {'R', OneWaypoint(0, "", std::string(8, '\xFF') + '\x7F')})),
         Damaged("a number in the packed points is too large")},
        {"more points than it has bytes", PartOf(with(waypoint, 0, {'R', std::string{2, 0, 0, 0, 0, 0, 0, 0}})),
         Damaged("the packed points end within a run")},
    };
    // Cut anywhere after its first line's name (an interrupted copy), or any
    // one byte after the first line changed.
    for (std::size_t at = 14; at < trip.size(); ++at)
        cases.push_back({"cut short", trip.substr(0, at), ""});
    // Starts after the first line, because a changed version digit would bring another message.
    // The flip changes one bit, which a CRC-32 always detects.
    for (std::size_t at = trip.find('\n') + 1; at < trip.size(); ++at) {
        std::string changed = trip;
        changed[at] = static_cast<char>(changed[at] ^ 0x10);
        cases.push_back({"one byte changed", changed, ""});
    }
    // Made once, since each case is compared with the same page.
    const std::string without = collection.PageWithoutThePart();
    // Each case overwrites one file name in a separate folder, so the cases differ in content and
    // not in path.
    test::TempFolder parts;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& test = cases[i];
        SCOPED_TRACE(std::string(test.what) + " (case " + std::to_string(i) + ")");
        const std::string part = parts.Write("hostile.gpx.plotwise-part", test.part);

        std::string page;
        const CollectionResult result = collection.Join(part, page);

        // The checks below index the inputs, so a wrong number has to end the test.
        ASSERT_EQ(result.inputs.size(), 3U);
        if (test.error.empty())
            EXPECT_TRUE(result.inputs[1].error.starts_with("is a damaged part file (")) << result.inputs[1].error;
        else
            EXPECT_EQ(result.inputs[1].error, test.error);
        // Zero even where good runs come before the damage: a part counts whole or not at all.
        EXPECT_EQ(result.inputs[1].points, 0U);
        EXPECT_TRUE(result.inputs[0].error.empty() && result.inputs[2].error.empty());
        EXPECT_EQ(result.files, 2U);
        // Comparing the whole page shows that no byte of the part got in, whatever the case tried.
        EXPECT_EQ(page, without);
        // There is a case for nearly each byte of the part, so one fault could repeat many times;
        // the trace gives the number of the first.
        if (HasFailure())
            break;
    }
}

TEST(PartFile, WhatAGoodPartCarriesReachesThePageOnlyAsData)
{
    const Collection collection;
    const std::vector<Record> records = RecordsOf(test::ReadAll(collection.trip_part));
    std::string json = records[1].payload;
    // The 8 is the length of "trip.gpx". The end record still holds, because it states the size of
    // the packed runs and not of the JSON.
    json.replace(json.find("trip.gpx"), 8, "</script><script>window.ran=1</script><img src=x onerror=alert(1)>");
    // A part is a part by its content, whatever its name.
    const std::string part = collection.folder.Write("track.gpx", PartOf({records[0], {'F', json}, records[2]}));
    // The page of the unchanged part shows how many script tags belong to the page itself.
    std::string baseline;
    collection.Join(collection.trip_part, baseline);

    std::string page;
    const CollectionResult result = collection.Join(part, page);

    EXPECT_TRUE(result.AllWhole()) << result.inputs[1].error;
    EXPECT_EQ(result.files, 3U);
    EXPECT_EQ(result.inputs[1].runs, 3U);
    EXPECT_EQ(page.find("<img"), std::string::npos);
    EXPECT_EQ(page.find("</script><script>window"), std::string::npos);
    EXPECT_NE(page.find(R"(\u003c/script>\u003cscript>window.ran=1)"), std::string::npos);
    // Moves on by one character after a match; `what` must not be empty, or the loop would count
    // each position.
    const auto count = [](const std::string& text, std::string_view what) {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    // The page has scripts of its own, so the test compares counts instead of expecting none.
    EXPECT_EQ(count(page, "<script"), count(baseline, "<script"));
    EXPECT_EQ(count(page, "</script>"), count(baseline, "</script>"));
}

// The first pass checks a part; the second hands on its bytes only as they
// were checked. Once the first pass has read to the end, the byte at
// `changed_at` reads changed.
struct ChangingReads {
    // Offset in the part of the byte to change, counted from the start of the second pass.
    static inline std::size_t changed_at = 0;
    static inline std::size_t read = 0; // in the second pass
    // Set by the first read that returns 0, which marks the end of the first pass.
    static inline bool ended = false;
    static ssize_t Read(int fd, void* buffer, size_t size)
    {
        // Calls the real read directly; going through the calls in force would come back to this
        // function.
        const ssize_t got = RealSystemCalls().read(fd, buffer, size);
        if (got == 0)
            ended = true;
        if (got <= 0 || !ended)
            return got;
        // True for the one block that holds the byte: with changed_at 100 and a first block of
        // 4096 bytes, byte 100 changes, and from then on `read` is past it.
        if (changed_at >= read && changed_at < read + static_cast<std::size_t>(got))
            static_cast<char*>(buffer)[changed_at - read] ^= 1;
        read += static_cast<std::size_t>(got);
        return got;
    }
};

TEST(PartFile, APartThatChangesBetweenItsPassesIsLeftOutOrFailsThePage)
{
    test::TempFolder folder;
    // One short part, changed in its first record, before any of it is in
    // the page; one long part, changed far into it, once some of it is.
    std::string long_track = "<gpx>";
    // Each waypoint carries a name of 1000 bytes, about 4 MB in all, so that the part grows beyond
    // the offset used below.
    for (int i = 0; i < 4000; ++i)
        long_track += "<wpt lat=\"1\" lon=\"2\"><name>" + std::string(1000, 'n') + "</name></wpt>";
    long_track += "</gpx>";
    const std::string short_part = folder / "short.gpx.plotwise-part";
    const std::string long_part = folder / "long.gpx.plotwise-part";
    ASSERT_TRUE(MakePartFile(folder.Write("short.gpx", kTrip), short_part).error.empty());
    ASSERT_TRUE(MakePartFile(folder.Write("long.gpx", long_track), long_part).error.empty());
    // If the part were shorter, the byte would never be reached and the test would run without a
    // change.
    ASSERT_GT(test::ReadAll(long_part).size(), (std::size_t{3} << 20) + 4096);
    SystemCalls calls = RealSystemCalls();
    calls.read = ChangingReads::Read;

    for (const std::string& part : {short_part, long_part}) {
        SCOPED_TRACE(part);
        // The long part changes at byte 3,145,828, which is 3 MiB and 100 bytes.
        ChangingReads::changed_at = part == short_part ? 100 : (std::size_t{3} << 20) + 100;
        // These are static and still hold the previous round's values.
        ChangingReads::read = 0;
        ChangingReads::ended = false;
        StringWriter page;
        std::optional<CollectionResult> result;
        std::optional<FileError> failure;
        {
            // The inner block brings the real calls back before the results are checked. The error
            // is copied out of the handler for the same reason.
            ScopedSystemCalls changing(calls);
            try {
                result = WriteCollectionPage(OpenStreet(), {part}, "all", page, {.count = 1});
            } catch (const FileError& error) {
                failure = error;
            }
        }

        if (part == short_part) {
            ASSERT_TRUE(result);
            // Nothing of the part was in the page yet, so it can still be left out and the call
            // returns a result, here with no files at all.
            EXPECT_EQ(result->inputs[0].error, "changed while it was read; left out of the page");
            EXPECT_EQ(result->files, 0U);
        } else {
            // Part of the file was already in the page and could not be taken back, so the whole
            // page has to fail, naming the part that changed.
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->path(), part);
            EXPECT_EQ(failure->code(), ESTALE);
        }
    }
}

} // namespace
} // namespace plotwise
