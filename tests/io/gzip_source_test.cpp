// gzip data unpacked as a stream: members one after another, and data cut
// off or damaged giving what came before it, then an error naming the file.
#include "io/gzip_source.h"

#include "io/test_archives.h"
#include "support/string_io.h"
#include "track/gpx_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plotwise {
namespace {

using test::GzipBytes;

// Text that compresses to several deflate blocks.
std::string SomeText(std::size_t lines)
{
    std::string text;
    // The factor makes the numbers jump, so that neighbouring lines differ: i = 12 gives 95028 and
    // i = 13 gives 102947 - 100003 = 2944.
    for (std::size_t i = 0; i < lines; ++i)
        text += "line " + std::to_string(i * 7919 % 100003) + " of the text\n";
    return text;
}

// Sets the block size on the packed side apart from the read size on the unpacked side. The fixed
// name is the one the tests expect in error_path.
test::ReadOut Unpack(std::string_view gzip, std::size_t source_block = 1 << 16, std::size_t read_size = 1 << 16)
{
    StringReader source(gzip, source_block);
    GzipReader reader(source, "track.gpx.gz");
    return test::ReadToEnd(reader, read_size);
}

TEST(GzipReader, UnpacksWhateverBlocksTheDataComesInAndIsReadIn)
{
    const std::string text = SomeText(20000);
    const std::string gzip = GzipBytes(text);
    // A line has at most 24 bytes, so the text stays within 480000 and a read of 1 << 19 (524288)
    // has room for all of it. Source blocks of one byte split the gzip header and trailer at each
    // position.
    for (const std::size_t source_block : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20})
        for (const std::size_t read_size : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 19}) {
            if (source_block == 1 && read_size == 1)
                continue; // as good as the others, and slow
            const test::ReadOut unpacked = Unpack(gzip, source_block, read_size);

            EXPECT_EQ(unpacked.content, text) << source_block << " " << read_size;
            EXPECT_EQ(unpacked.error, "");
        }
}

TEST(GzipReader, ReadsMembersOneAfterAnotherAsOneContentAndPassesOverWhatStartsNone)
{
    struct Case {
        const char* what;
        std::string gzip;
        std::string content;
    };
    // 0x1f is the first of the two bytes that open a gzip member, so alone it starts none.
    const std::vector<Case> cases{
        {"two members", GzipBytes("first, ") + GzipBytes("second"), "first, second"},
        {"an empty member between", GzipBytes("a") + GzipBytes("") + GzipBytes("b"), "ab"},
        {"an empty member alone", GzipBytes(""), ""},
        {"zeros after the last member, as tape blocks leave", GzipBytes("a") + std::string(512, '\0'), "a"},
        {"a stray byte after it", GzipBytes("a") + "\x1f", "a"},
    };
    for (const Case& c : cases) {
        // Blocks of 3 bytes are shorter than a member's header, which therefore arrives in pieces.
        const test::ReadOut unpacked = Unpack(c.gzip, 3);

        EXPECT_EQ(unpacked.content, c.content) << c.what;
        EXPECT_EQ(unpacked.error, "") << c.what;
    }
}

TEST(GzipReader, DataCutAnywhereGivesTheContentBeforeTheCutThenSaysTheFileEndsEarly)
{
    const std::string text = SomeText(3000);
    const std::string first = GzipBytes(text);
    const std::string gzip = first + GzipBytes("and more");
    const std::string whole = text + "and more";
    std::size_t longest = 0;
    // Starting at 2 leaves both bytes that mark gzip data; an empty file has an error of its own,
    // tested below. The cuts go 2, 5, 6, 8, 12, 15 and so on, 10 bytes for every four steps, which
    // keeps the test quick without a fixed stride.
    for (std::size_t cut = 2; cut < gzip.size(); cut += 1 + cut % 5) {
        // A cut between the members, or after the first byte of the second,
        // leaves a whole gzip file (and a stray byte).
        if (cut == first.size() || cut == first.size() + 1)
            continue;
        const test::ReadOut unpacked = Unpack(gzip.substr(0, cut), 1000);

        EXPECT_EQ(whole.substr(0, unpacked.content.size()), unpacked.content) << cut;
        EXPECT_EQ(unpacked.error_path, "track.gpx.gz") << cut;
        // rfind with position 0 can match only at the start, so this asks whether the message
        // begins with the text. The byte count in it must equal what was really handed out.
        EXPECT_EQ(unpacked.error.rfind("The file ends early: its gzip data is cut off after " +
                                           std::to_string(unpacked.content.size()) + " bytes of content",
                                       0),
                  0u)
            << cut << ": " << unpacked.error;
        // More input must never yield less content, wherever the cut falls.
        EXPECT_GE(unpacked.content.size(), longest) << cut;
        longest = unpacked.content.size();
    }
    // A cut in the second member's header hands out all of the first one's.
    EXPECT_EQ(Unpack(gzip.substr(0, first.size() + 5)).content, text);
}

TEST(GzipReader, DamagedOrForeignDataIsAnErrorNamingTheFileAfterTheContentBeforeIt)
{
    const std::string text = SomeText(3000);
    const std::string gzip = GzipBytes(text);
    std::string bad_crc = gzip;
    // A member ends with a four-byte check sum and a four-byte length, so the sixth byte from the
    // end lies in the check sum and the second from the end in the length.
    bad_crc[bad_crc.size() - 6] ^= 0x55;
    std::string bad_length = gzip;
    bad_length[bad_length.size() - 2] ^= 0x01;
    std::string bad_block = gzip;
    // Index 10 follows the fixed ten-byte header, when that has no optional fields. In 0xff the
    // two type bits are both set, which deflate reserves.
    bad_block[10] = '\xff'; // the first block's header: no such block type
    struct Case {
        const char* what;
        std::string gzip;
        std::string error;
        // Damage in the trailer shows only once all content has been unpacked, so the text is
        // expected in full; in the other cases none is.
        bool whole_content;
    };
    const std::vector<Case> cases{
        {"a wrong check sum", bad_crc, "The gzip data is damaged (incorrect data check) after", true},
        {"a wrong length", bad_length, "The gzip data is damaged (incorrect length check) after", true},
        {"a damaged block", bad_block, "The gzip data is damaged (invalid", false},
        {"no gzip data", "<gpx>", "The file is no gzip file", false},
        {"nothing", "", "The file is empty", false},
    };
    for (const Case& c : cases) {
        const test::ReadOut unpacked = Unpack(c.gzip);

        EXPECT_EQ(unpacked.error.rfind(c.error, 0), 0u) << c.what << ": " << unpacked.error;
        EXPECT_EQ(unpacked.error_path, "track.gpx.gz") << c.what;
        EXPECT_EQ(unpacked.content, c.whole_content ? text : "") << c.what;
    }
}

TEST(GzipReader, RefusesToLieDeeperThanTheBoundOfNesting)
{
    StringReader source("");

    // The bound itself is still allowed and one more is not. The constructor does the refusing, so
    // an empty source is enough.
    EXPECT_NO_THROW(GzipReader(source, "a", kMostArchiveDepth));
    try {
        GzipReader reader(source, "x.zip/y.zip/z.zip/w.zip/t.gz", kMostArchiveDepth + 1);
        FAIL() << "no error";
    } catch (const FileError& error) {
        EXPECT_EQ(error.path(), "x.zip/y.zip/z.zip/w.zip/t.gz");
        EXPECT_STREQ(error.what(), "The file lies within more than 4 compressed files or archives, and is not read");
    }
}

// Keeps each name as a string of its own, and an unnamed point as "", so that an index in `names`
// is the number of the point.
class Points final : public PointSink {
public:
    void Point(const TrackPoint& point) override { names.emplace_back(point.name.value_or("")); }
    std::vector<std::string> names;
};

TEST(GzipReader, AGpxFileCutOffInItsGzipDataGivesThePointsBeforeTheCutAndTheErrorToWarnOf)
{
    std::string gpx = "<gpx><trk><trkseg>";
    for (int i = 0; i < 5000; ++i)
        gpx +=
            "<trkpt lat=\"46." + std::to_string(i) + "\" lon=\"7.5\"><name>p" + std::to_string(i) + "</name></trkpt>\n";
    gpx += "</trkseg></trk></gpx>";
    const std::string gzip = GzipBytes(gpx);
    // The source views the bytes of `gzip`, which must therefore outlive the readers stacked on
    // it.
    StringReader source(std::string_view(gzip).substr(0, gzip.size() / 2));
    GzipReader unpacked(source, "run.gpx.gz");
    // Stands between the unpacker and the scanner: the scanner sees an ordinary end of text, and
    // the error is kept for asking after the scan.
    ReaderEndingAtError text(unpacked);
    Points points;

    const ScanSummary summary = ScanGpxPoints(text, points);

    // Stops the test here if too few points came, since front() and back() below need a list that
    // is not empty.
    ASSERT_GT(summary.points, 100u);
    EXPECT_LT(summary.points, 5000u);
    EXPECT_EQ(points.names.front(), "p0");
    // The last name matches the count, so no point before the cut was lost or reported twice.
    EXPECT_EQ(points.names.back(), "p" + std::to_string(summary.points - 1));
    ASSERT_NE(text.error(), nullptr);
    EXPECT_EQ(text.error()->path(), "run.gpx.gz");
    EXPECT_EQ(std::string(text.error()->what()).rfind("The file ends early", 0), 0u);
}

} // namespace
} // namespace plotwise
