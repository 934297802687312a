// A run is packed in pieces, so that memory holds one piece however long the
// run: read back, the pieces are the run one piece would have been. Where a
// later segment of a track starts travels with the points.
#include "pages/packed_runs.h"

#include "pages/collection_page.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace plotwise {
namespace {

// Packed bytes handed out in stretches of `stretch` bytes, as records would.
class StringSource final : public PackedSource {
public:
    StringSource(std::string bytes, std::size_t stretch) : bytes_(std::move(bytes)), stretch_(stretch) {}
    std::string_view Next() override
    {
        const std::string_view next = std::string_view(bytes_).substr(at_, stretch_);
        at_ += next.size();
        return next;
    }

private:
    std::string bytes_;
    std::size_t stretch_;
    std::size_t at_ = 0;
};

std::vector<PackedRun> Decoded(const std::string& packed, PackedTotals* totals = nullptr)
{
    StringSource source(packed, 7);
    std::vector<PackedRun> runs;
    const PackedTotals read = CheckPackedRuns(source, &runs);
    if (totals != nullptr)
        *totals = read;
    return runs;
}

// The packed bytes and the JSON of a part: its records' contents.
struct PartContents {
    std::string packed;
    std::string file_json;
};

PartContents ContentsOf(const std::string& part)
{
    PartContents contents;
    for (std::size_t at = part.find('\n') + 1; at < part.size();) {
        std::size_t length = 0;
        for (std::size_t i = 0; i < 4; ++i)
            length |= static_cast<std::size_t>(static_cast<unsigned char>(part[at + 1 + i])) << (8 * i);
        const std::string payload = part.substr(at + 5, length);
        if (part[at] == 'R')
            contents.packed += payload;
        if (part[at] == 'F')
            contents.file_json = payload;
        at += 5 + length + 4;
    }
    return contents;
}

// Compares what the page reads of two packings, NaN equal to NaN.
void ExpectSameRuns(const std::vector<PackedRun>& pieces, const std::vector<PackedRun>& whole)
{
    ASSERT_EQ(pieces.size(), whole.size());
    const auto same = [](const std::vector<double>& a, const std::vector<double>& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](double x, double y) {
                   return x == y || (std::isnan(x) && std::isnan(y));
               });
    };
    for (std::size_t r = 0; r < whole.size(); ++r) {
        SCOPED_TRACE("run " + std::to_string(r));
        EXPECT_EQ(pieces[r].element, whole[r].element);
        EXPECT_EQ(pieces[r].name, whole[r].name);
        EXPECT_EQ(pieces[r].lat, whole[r].lat);
        EXPECT_EQ(pieces[r].lon, whole[r].lon);
        for (std::size_t c = 0; c < whole[r].values.size(); ++c)
            EXPECT_TRUE(same(pieces[r].values[c], whole[r].values[c])) << "column " << c;
        EXPECT_EQ(pieces[r].names, whole[r].names);
        EXPECT_EQ(pieces[r].segment_starts, whole[r].segment_starts);
        EXPECT_EQ(pieces[r].levels.size(), whole[r].levels.size());
    }
}

// A track of `points` points, some with elevations, times, a sensor and
// names, then two waypoints.
std::string Track(std::size_t points)
{
    std::string gpx = R"(<gpx xmlns:t="x"><trk><name>Long &amp; winding</name><trkseg>)";
    for (std::size_t i = 0; i < points; ++i) {
        gpx += "<trkpt lat=\"" + std::to_string(46 + i * 0.0013) + "\" lon=\"" + std::to_string(7 + (i % 5) * 0.002) +
               "\">";
        if (i % 3 != 1)
            gpx += "<ele>" + std::to_string(1000 + i % 7) + ".5</ele>";
        if (i % 4 != 2)
            gpx += "<time>2024-05-01T10:" + std::to_string(10 + i / 60) + ":" + std::to_string(10 + i % 50) +
                   "+01:00</time>";
        if (i % 5 == 3)
            gpx += "<name>P" + std::to_string(i) + "</name>";
        if (i % 2 == 0)
            gpx += "<extensions><t:hr>" + std::to_string(100 + i % 30) + "</t:hr></extensions>";
        gpx += "</trkpt>";
    }
    return gpx + R"(</trkseg></trk><wpt lat="1" lon="2"><name>A</name></wpt><wpt lat="1" lon="3"/></gpx>)";
}

TEST(PackedRuns, ARunInPiecesReadsAsTheRunInOne)
{
    test::TempFolder folder;
    // Lengths around the size of a piece and its multiples.
    for (const std::size_t points : {1, 2, 3, 4, 5, 7, 8, 9, 12, 13, 40}) {
        SCOPED_TRACE(std::to_string(points) + " points in pieces of 4");
        const std::string gpx = folder.Write("track.gpx", Track(points));
        ASSERT_TRUE(MakePartFile(gpx, folder / "pieces.part", {.points = 4}).error.empty());
        ASSERT_TRUE(MakePartFile(gpx, folder / "whole.part", {.points = 1000}).error.empty());
        const PartContents pieces = ContentsOf(test::ReadAll(folder / "pieces.part"));
        const PartContents whole = ContentsOf(test::ReadAll(folder / "whole.part"));

        PackedTotals totals;
        const std::vector<PackedRun> in_pieces = Decoded(pieces.packed, &totals);
        const std::vector<PackedRun> in_one = Decoded(whole.packed);

        EXPECT_EQ(totals.runs, 2U);
        EXPECT_EQ(totals.points, points + 2);
        EXPECT_EQ(totals.pieces, (points + 3) / 4 + 1);
        EXPECT_EQ(in_pieces[0].pieces, (points + 3) / 4);
        ExpectSameRuns(in_pieces, in_one);
        EXPECT_EQ(in_pieces[0].lat.size(), points);
        // The figures, the page's list and summary, are the same.
        EXPECT_EQ(pieces.file_json, whole.file_json);
        // Every piece's ends are drawn at every zoom.
        for (std::size_t end = 0; end < points; end += 4) {
            EXPECT_EQ(in_pieces[0].levels[end], 0) << end;
            EXPECT_EQ(in_pieces[0].levels[std::min(end + 3, points - 1)], 0) << end;
        }
    }
}

TEST(PackedRuns, PacksNoElevationThatTheThousandthsOfAMetreCannotHold)
{
    // Whole steps of a thousandth of a metre, read by the page as doubles:
    // an elevation beyond them is none, as a reading beyond 1e12 is.
    test::TempFolder folder;
    const struct {
        const char* ele;
        double packed; // NaN for none
    } cases[] = {
        {"544444444444444444", NAN},
        {"-9223372036854775", NAN},
        {"999999999999.5", 999999999999.5},
        {"8848.86", 8848.86},
    };
    for (const auto& [ele, packed] : cases) {
        const std::string gpx =
            folder.Write("track.gpx", std::string(R"(<gpx><trk><trkseg><trkpt lat="1" lon="2"><ele>)") + ele +
                                          "</ele></trkpt></trkseg></trk></gpx>");
        ASSERT_TRUE(MakePartFile(gpx, folder / "track.part").error.empty()) << ele;

        const std::vector<PackedRun> runs = Decoded(ContentsOf(test::ReadAll(folder / "track.part")).packed);

        ASSERT_EQ(runs.size(), 1U) << ele;
        ASSERT_EQ(runs[0].values[0].size(), 1U) << ele;
        if (std::isnan(packed))
            EXPECT_TRUE(std::isnan(runs[0].values[0][0])) << ele << ": " << runs[0].values[0][0];
        else
            EXPECT_EQ(runs[0].values[0][0], packed) << ele;
    }
}

TEST(PackedRuns, NamesEndAPieceOnceTheyFillIt)
{
    test::TempFolder folder;
    std::string gpx = "<gpx>";
    for (int i = 0; i < 50; ++i)
        gpx += "<wpt lat=\"1\" lon=\"" + std::to_string(i) + "\"><name>" + std::string(30 + i, 'a') + "</name></wpt>";
    const std::string path = folder.Write("names.gpx", gpx + "</gpx>");
    ASSERT_TRUE(MakePartFile(path, folder / "pieces.part", {.points = 1000, .name_bytes = 200}).error.empty());
    ASSERT_TRUE(MakePartFile(path, folder / "whole.part").error.empty());

    PackedTotals totals;
    const std::vector<PackedRun> in_pieces = Decoded(ContentsOf(test::ReadAll(folder / "pieces.part")).packed, &totals);

    EXPECT_EQ(totals.runs, 1U);
    EXPECT_GT(totals.pieces, 10U);
    ExpectSameRuns(in_pieces, Decoded(ContentsOf(test::ReadAll(folder / "whole.part")).packed));
    ASSERT_EQ(in_pieces[0].names.size(), 50U);
    EXPECT_EQ(in_pieces[0].names[49], std::make_pair(std::size_t{49}, std::string(79, 'a')));
}

// Points handed to a packer as the scanner would: a track that starts
// segments at `segment_starts`.
std::string PackedTrack(std::size_t points, const std::vector<std::size_t>& segment_starts, const RunPieces& pieces)
{
    Utf8FromCharset text("UTF-8");
    RunPacker packer(text, pieces);
    std::string out;
    std::vector<std::string> lats;
    for (std::size_t i = 0; i < points; ++i)
        lats.push_back(std::to_string(10 + static_cast<double>(i * i % 7)));
    for (std::size_t i = 0; i < points; ++i) {
        TrackPoint point;
        point.lat = lats[i];
        point.latitude = std::stod(lats[i]);
        point.lon = "20";
        point.longitude = 20;
        point.starts_run = i == 0;
        point.starts_segment = std::find(segment_starts.begin(), segment_starts.end(), i) != segment_starts.end();
        packer.Add(point, out);
    }
    packer.End(out);
    return out;
}

TEST(PackedRuns, WhereSegmentsStartTravelsWithTheRunAndItsEndsAreDrawn)
{
    // Starts within a piece, at a piece's first point, side by side.
    const std::vector<std::size_t> starts = {3, 4, 8, 9};
    for (const std::size_t piece : {4, 5, 100}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));

        const std::vector<PackedRun> runs = Decoded(PackedTrack(12, starts, {.points = piece}));

        ASSERT_EQ(runs.size(), 1U);
        EXPECT_EQ(runs[0].segment_starts, starts);
        // Each segment is simplified alone: its ends are in every zoom's line.
        for (const std::size_t start : starts) {
            EXPECT_EQ(runs[0].levels[start - 1], 0) << start;
            EXPECT_EQ(runs[0].levels[start], 0) << start;
        }
    }
    // A run's first point starts no segment, but a later piece's may.
    const std::string first_starts = std::string{2, 1, 0, 2, 0, 0, 0, 0, 0, 0} + std::string{1, 0};
    StringSource source(first_starts, 100);
    EXPECT_THROW(CheckPackedRuns(source), PackedRunsError);
}

} // namespace
} // namespace plotwise
