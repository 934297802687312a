// Every file in tests/data/regressions once broke a page or crashed; each must
// now pass the page oracle however the input is cut into blocks. The files in
// its folders track/, collection/, part/ and mbtiles/ are inputs of the fuzz
// targets of those names, and must pass their oracles.
#include "fuzz/collection_check.h"
#include "fuzz/mbtiles_check.h"
#include "fuzz/page_oracle.h"
#include "fuzz/track_check.h"
#include "io/files.h"
#include "support/script_lines.h"
#include "support/temp_folder.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace plotwise::test {
namespace {

std::vector<std::string> RegressionFiles(std::string_view folder = "regressions")
{
    std::vector<std::string> files;
    if (!std::filesystem::is_directory(DataPath(folder)))
        return files;
    for (const auto& entry : std::filesystem::directory_iterator(DataPath(folder)))
        if (entry.is_regular_file())
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(Regressions, EveryFilePassesThePageOracleInAnyBlockSize)
{
    const std::vector<std::string> files = RegressionFiles();
    ASSERT_FALSE(files.empty());

    for (const std::string& file : files) {
        const std::string gpx = ReadAll(file);
        for (std::size_t block = 1; block <= 17; ++block)
            EXPECT_EQ(fuzz::CheckPages(gpx, block), "") << file << ", blocks of " << block;
    }
}

TEST(Regressions, EveryTrackCollectionPartAndMapFilePassesItsTargetsOracle)
{
    for (const std::string& file : RegressionFiles("regressions/track")) {
        const std::string bytes = ReadAll(file);
        for (std::size_t block = 1; block <= 17; ++block)
            EXPECT_EQ(fuzz::CheckTrackFile(bytes, fuzz::Blocks{block, 0}), "") << file << ", blocks of " << block;
    }
    for (const std::string& file : RegressionFiles("regressions/collection"))
        EXPECT_EQ(fuzz::CheckCollection(ReadAll(file)), "") << file;
    for (const std::string& file : RegressionFiles("regressions/part"))
        EXPECT_EQ(fuzz::CheckPartFile(ReadAll(file)), "") << file;
    for (const std::string& file : RegressionFiles("regressions/mbtiles"))
        EXPECT_EQ(fuzz::CheckMbtiles(ReadAll(file)), "") << file;
}

TEST(Regressions, ShiftJisNamesEndingInABackslashByteKeepThePageScriptWhole)
{
    const std::string bytes = ReadAll(DataPath("regressions/shift-jis-names-ending-in-backslash-byte.gpx"));

    const std::string points = ScriptLines(bytes);

    // The second byte of a character stays single; a space follows where an
    // unpaired backslash could escape something that matters.
    const std::vector<std::string> names{"\x83\\ ",      "\x83\\ \\\\",    "\x83\\ u",
                                         "\x83\x83\\\\", "\x95\\\x8E\xA6", "a\\\\b"};
    std::string expected;
    for (std::size_t i = 0; i < names.size(); ++i)
        expected += "var t=new Object(); t.msg=\"" + names[i] + "\";t.lat=35." + std::to_string(i) + "; t.lng=139." +
                    std::to_string(i) + ";t.dis=0;t.wpt=1;mkr[" + std::to_string(i) + "]=t;\r\n";
    EXPECT_EQ(points, expected);
}

TEST(Regressions, RealSamplesPassThePageOracle)
{
    for (const std::string& name : SampleNames())
        EXPECT_EQ(fuzz::CheckPages(ReadAll(SamplePath(name)), 7), "") << name;
}

} // namespace
} // namespace plotwise::test
