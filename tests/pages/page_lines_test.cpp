/*
 * Checks how a pins folder becomes an encoded file address ending in one slash, and how a folder
 * path is made absolute and plain.
 */
#include "pages/page_lines.h"

#include "io/files.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace plotwise {
namespace {

TEST(PinsAddress, IsAnEncodedFileUrlThatNoFolderNameCanBreak)
{
    // Non-ASCII letters are encoded byte by byte, so C3 BC becomes "%C3%BC".
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/home/ann/O'Brien maps/pins", "file:///home/ann/O%27Brien%20maps/pins/"},
        {"/home/user/pins", "file:///home/user/pins/"},
        {"/srv/a\\b\"c<d>/pins", "file:///srv/a%5Cb%22c%3Cd%3E/pins/"},
        {"/x/Z\xC3\xBCrich-1.0_~:y/pins", "file:///x/Z%C3%BCrich-1.0_~:y/pins/"},
        {"/tmp/pins/", "file:///tmp/pins/"},
        {"/", "file:///"},
    };
    for (const auto& [folder, address] : cases)
        EXPECT_EQ(PinsAddress(folder), address) << folder;
}

TEST(NormalisedFolder, IsAbsoluteWithoutDotsOrATrailingSeparator)
{
    EXPECT_EQ(NormalisedFolder("/a/./b/../c//"), "/a/c");
    EXPECT_EQ(NormalisedFolder("/"), "/");
    // The rest of the result depends on the directory the test runs in.
    EXPECT_EQ(NormalisedFolder("relative").front(), '/');
}

} // namespace
} // namespace plotwise
