// A large file is read in blocks of the scanner's own size; the lines must
// be the same as when the same bytes arrive in other blocks, wherever markup
// and the old end-of-file mark fall.
#include "track/gpx_scanner.h"

#include "support/script_lines.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace plotwise {
namespace {

// About 1.6 MB of points with names, comments and CDATA of random lengths,
// so that every kind of markup is cut by some block's end.
std::string LargeTrack()
{
    std::mt19937 random(7);
    std::string gpx = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gpx><trk><trkseg>\n";
    for (int i = 0; gpx.size() < 1'600'000; ++i) {
        const std::string filler(random() % 300, 'x');
        gpx += "<trkpt lat=\"46." + std::to_string(random() % 1000000) + "\" lon=\"-7.0" +
               std::to_string(random() % 100000) + "\"><ele>" + std::to_string(i) + "</ele>";
        switch (random() % 4) {
        case 0:
            gpx += "<name>Point " + std::to_string(i) + " " + filler + "</name>";
            break;
        case 1:
            gpx += "<!-- " + filler + " <trkpt lat=\"0\" lon=\"0\"/> -->";
            break;
        case 2:
            gpx += "<name><![CDATA[a & b " + filler + "]]></name>";
            break;
        default:
            gpx += "<extensions><name>" + filler + "</name></extensions>";
        }
        gpx += "</trkpt>\n";
    }
    return gpx + "</trkseg></trk></gpx>\n";
}

std::string ScanFile(const std::string& path)
{
    InputFile file(path);
    return test::ScriptLines(file);
}

std::string ScanInBlocks(std::string_view gpx)
{
    return test::ScriptLines(gpx, 1 << 16);
}

TEST(LargeFile, GivesTheSameLinesAsOtherBlocksWhereverTheEndMarkFalls)
{
    const std::string track = LargeTrack();
    test::TempFolder folder;
    // No mark; a mark in the first block; marks a byte either side of the
    // end of a 512 KiB block; a mark deep in the file.
    constexpr std::size_t kBlock = 1 << 19;
    for (const std::size_t mark :
         {std::string::npos, std::size_t{1000}, 2 * kBlock - 1, 2 * kBlock, std::size_t{1'234'567}}) {
        SCOPED_TRACE(mark);
        std::string bytes = track;
        if (mark != std::string::npos)
            bytes[mark] = '\x1A';
        const std::string expected = ScanInBlocks(bytes);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(ScanFile(folder.Write("large.gpx", bytes)), expected);
    }
}

} // namespace
} // namespace plotwise
