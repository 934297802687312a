#include "io/file_error.h"
#include "state/key_file.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace plotwise {
namespace {

TEST(ReadKeyFile, ReadsTheFirstLineWithoutTheSpaceAroundIt)
{
    const std::vector<std::pair<std::string, std::string>> cases{
        {"plain-key", "plain-key"},
        {"key\r\nsecond", "key"},
        {"key\nsecond", "key"},
        {"k\re\ry", "key"},
        {"key\x1A"
         "after",
         "key"},
        {" spaced key \t", "spaced key"},
        {"  \r\nsecond", ""},
        {"", ""},
        {"\nsecond", ""},
        {std::string(10000, 'k') + "\nx", std::string(10000, 'k')},
    };
    test::TempFolder folder;
    for (const auto& [bytes, key] : cases)
        EXPECT_EQ(ReadKeyFile(folder.Write("key.txt", bytes)), key);
}

TEST(ReadKeyFile, MissingFileIsAnError)
{
    test::TempFolder folder;

    EXPECT_THROW(ReadKeyFile(folder / "none.txt"), FileError);
}

TEST(WriteKeyFile, StoresTheTrimmedKeyForTheOwnerOnlyReplacingTheOldOne)
{
    test::TempFolder folder;
    folder.Write("googleKey.txt", "old key that is longer");

    WriteKeyFile(folder / "googleKey.txt", " new key ");

    EXPECT_EQ(test::ReadAll(folder / "googleKey.txt"), "new key");
    struct stat info {};
    ASSERT_EQ(::stat((folder / "googleKey.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"googleKey.txt"});
}

TEST(WriteKeyFile, FailureNamesTheFileAndLeavesNoTemporaryFile)
{
    test::TempFolder folder;
    const std::string path = folder / "missing-folder/bingKey.txt";

    try {
        WriteKeyFile(path, "key");
        FAIL() << "no error";
    } catch (const FileError& error) {
        EXPECT_STREQ(error.what(), "File not found");
        EXPECT_EQ(error.path(), path);
    }
    EXPECT_TRUE(folder.Names().empty());
}

TEST(ReadStoredKey, AKeyFileThatIsMissingOrHoldsOnlySpaceHoldsNoKey)
{
    test::TempFolder folder;

    EXPECT_EQ(ReadStoredKey(folder / "none.txt"), std::nullopt);
    EXPECT_EQ(ReadStoredKey(folder.Write("blank.txt", " \t\r\n")), std::nullopt);
    EXPECT_EQ(ReadStoredKey(folder.Write("key.txt", " KEY \n")), "KEY");
    EXPECT_EQ(KeyFilePath("/home/ann/maps", MapProvider::Bing), "/home/ann/maps/bingKey.txt");
}

} // namespace
} // namespace plotwise
