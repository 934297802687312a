// Every file in tests/data/regressions once broke a page or crashed; each must
// now pass the page oracle however the input is cut into blocks.
#include "fuzz/page_oracle.h"
#include "support/temp_folder.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace plotwise::test {
namespace {

std::vector<std::string> RegressionFiles()
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(DataPath("regressions")))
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

TEST(Regressions, RealSamplesPassThePageOracle)
{
    for (const std::string& name : SampleNames())
        EXPECT_EQ(fuzz::CheckPages(ReadAll(SamplePath(name)), 7), "") << name;
}

} // namespace
} // namespace plotwise::test
