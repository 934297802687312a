/*
 * Checks where the program looks for its keys, pins and help file, and how it creates a private
 * folder. FindLocations gets everything it depends on through LocationSources, so the tests
 * describe a machine by filling in those fields instead of changing the real environment. The
 * order of choice is a given start folder, then a current folder set up by hand, then the user's
 * config folder for keys together with installed data. The folder tests read the permission bits
 * back from disk.
 */
#include "io/file_error.h"
#include "state/locations.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace plotwise {
namespace {

namespace fs = std::filesystem;

// A fake install (prefix/bin/plotwise-cli, prefix/share/plotwise/pins), a
// home, and a working folder, all in one temporary folder.
class LocationsTest : public ::testing::Test {
protected:
    // Starts each test with an empty working folder and data installed beside the program, with no
    // XDG folder set. A test then changes only the source it is about.
    LocationsTest()
    {
        fs::create_directories(folder_ / "prefix/bin");
        fs::create_directories(folder_ / "prefix/share/plotwise/pins");
        fs::create_directories(folder_ / "home");
        fs::create_directories(folder_ / "work");
        sources_.current_dir = folder_ / "work";
        sources_.home = folder_ / "home";
        // No such file is created: the data folder is found from this path alone, by going from
        // bin to the share folder next to it.
        sources_.executable = folder_ / "prefix/bin/plotwise-cli";
        sources_.installed_data_dir = "/configured/share/plotwise";
    }

    test::TempFolder folder_;
    LocationSources sources_;
};

TEST_F(LocationsTest, AnEmptyFolderUsesTheUserConfigAndTheInstalledData)
{
    const std::string data = folder_ / "prefix/share/plotwise";

    const Locations found = FindLocations(std::nullopt, sources_);

    EXPECT_EQ(found.key_dir, folder_ / "home/.config/plotwise");
    EXPECT_EQ(found.pins_dir, data + "/pins");
    EXPECT_EQ(found.help_file, data + "/gpx.html");
    EXPECT_TRUE(found.keys_in_user_config);
    EXPECT_EQ(KeyFile(found, MapProvider::Google), folder_ / "home/.config/plotwise/googleKey.txt");
    EXPECT_EQ(KeyFile(found, MapProvider::Bing), folder_ / "home/.config/plotwise/bingKey.txt");
}

TEST_F(LocationsTest, XdgConfigHomeWinsOverHomeWhenAbsolute)
{
    sources_.xdg_config_home = folder_ / "config";
    EXPECT_EQ(FindLocations(std::nullopt, sources_).key_dir, folder_ / "config/plotwise");

    // A relative value is passed over as if it were unset, so the folder under home is used again.
    sources_.xdg_config_home = "relative/config";
    EXPECT_EQ(FindLocations(std::nullopt, sources_).key_dir, folder_ / "home/.config/plotwise");
}

TEST_F(LocationsTest, WithoutDataBesideTheProgramTheConfiguredFolderIsUsed)
{
    // There is no share/plotwise next to this build folder, so the lookup falls back to
    // installed_data_dir.
    sources_.executable = folder_ / "build/plotwise-cli";

    const Locations found = FindLocations(std::nullopt, sources_);

    EXPECT_EQ(found.pins_dir, "/configured/share/plotwise/pins");
    EXPECT_EQ(found.help_file, "/configured/share/plotwise/gpx.html");
}

TEST_F(LocationsTest, AFolderSetUpByHandKeepsEverythingInIt)
{
    // Any one marker is enough to make the current folder the home of all files. The trailing
    // slash tells the loop to create a folder rather than a file.
    for (const char* marker : {"pins/", "googleKey.txt", "bingKey.txt"}) {
        // A new folder for each round, so that markers from earlier rounds cannot help.
        test::TempFolder here;
        if (std::string(marker).back() == '/')
            fs::create_directory(here / "pins");
        else
            here.Write(marker, "KEY");
        sources_.current_dir = here.path();

        const Locations found = FindLocations(std::nullopt, sources_);

        EXPECT_EQ(found.key_dir, here.path()) << marker;
        // In the key file rounds no pins folder exists, yet the path still points here and not to
        // the installed data.
        EXPECT_EQ(found.pins_dir, here / "pins") << marker;
        EXPECT_EQ(found.help_file, here / "gpx.html") << marker;
        EXPECT_FALSE(found.keys_in_user_config) << marker;
    }
}

TEST_F(LocationsTest, AStartFolderOverridesEverything)
{
    // The pins folder and the XDG folder would each decide the result if no start folder were
    // given.
    fs::create_directory(folder_ / "work/pins");
    sources_.xdg_config_home = folder_ / "config";

    // The dots and the trailing slash are resolved in the text of the path: neither maps nor x is
    // created here.
    const Locations found = FindLocations(folder_ / "maps/./x/../", sources_);

    EXPECT_EQ(found.key_dir, folder_ / "maps");
    EXPECT_EQ(found.pins_dir, folder_ / "maps/pins");
    EXPECT_EQ(found.help_file, folder_ / "maps/gpx.html");
    EXPECT_FALSE(found.keys_in_user_config);
}

TEST_F(LocationsTest, AGoneCurrentFolderIsReportedUnlessAnAbsoluteStartFolderIsGiven)
{
    // An empty text stands for a current folder that no longer exists. An absolute start folder
    // does not need it, so that call still succeeds.
    sources_.current_dir.clear();

    EXPECT_THROW(FindLocations(std::nullopt, sources_), FileError);
    EXPECT_EQ(FindLocations(folder_ / "maps", sources_).key_dir, folder_ / "maps");
}

TEST(CreatePrivateFolder, MakesMissingFoldersForTheOwnerOnlyAndLeavesExistingOnes)
{
    test::TempFolder folder;
    fs::create_directory(folder / "shared");
    // Set explicitly because the umask may have narrowed the mode at creation. It differs from
    // 0700, so a change to this existing folder would be noticed.
    fs::permissions(folder / "shared", fs::perms(0755));

    CreatePrivateFolder(folder / "shared/config/plotwise");
    CreatePrivateFolder(folder / "shared/config/plotwise"); // again: nothing to do

    struct stat info {};
    ASSERT_EQ(stat((folder / "shared/config/plotwise").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The parent made on the way must be as private as the last folder.
    ASSERT_EQ(stat((folder / "shared/config").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((folder / "shared").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
}

TEST(CreatePrivateFolder, AFileInTheWayIsReported)
{
    test::TempFolder folder;
    const std::string file = folder.Write("file", "");

    try {
        CreatePrivateFolder(file + "/plotwise");
        FAIL() << "no error";
    } catch (const FileError& error) {
        // A plain file stands where a parent folder is needed. The error carries the whole folder
        // path that was asked for, not the path of that file.
        EXPECT_EQ(error.code(), ENOTDIR);
        EXPECT_EQ(error.path(), file + "/plotwise");
    }
}

} // namespace
} // namespace plotwise
