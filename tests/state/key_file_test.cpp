/*
 * Checks how a key is read from the first line of a file and written back, using real files in a
 * temporary folder. A read gives a KeyLine holding a key, the text of the rule the line broke, or
 * neither when the line is blank. A write trims the key, refuses with BadKeyError what would not
 * read back the same, and then leaves the old file as it was. Some tests also list the folder
 * afterwards, so that a leftover temporary file shows up.
 */
#include "io/file_error.h"
#include "state/key_file.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>

namespace plotwise {
namespace {

struct KeyCase {
    std::string bytes;
    // A broken rule goes with an empty key, so a caller never gets part of a refused line.
    std::string key;         // the key read; empty for none
    std::string broken_rule; // a part of the rule broken; empty for none
};

// Exactly at the limit, so one more byte of any kind is too much. A leading space counts as well,
// because the length is taken before trimming.
const std::string kLongest(kMaxKeyLine, 'k');

TEST(ReadKeyFile, ReadsTheFirstLineWithoutTheSpaceAroundItByTheRuleForKeys)
{
    // Byte positions in the messages count from 1 and include leading space: in " k\tey" the tab
    // is byte 3. A carriage return is trimmed at the end of the line but refused inside it. The
    // text with \x1A is split in two literals because the "a" of "after" would otherwise be read
    // as part of the hex escape.
    const std::vector<KeyCase> cases{
        {"plain-key", "plain-key", ""},
        {"key\r\nsecond", "key", ""},
        {"key\nsecond", "key", ""},
        {"key\x1A"
         "after",
         "key", ""},
        {" spaced key \t", "spaced key", ""},
        {"  \r\nsecond", "", ""},
        {"", "", ""},
        {"\nsecond", "", ""},
        {"\x1A\n", "", ""},
        {kLongest + "\nx", kLongest, ""},
        {kLongest + "k\nx", "", "at most 4096 bytes"},
        {" " + kLongest, "", "at most 4096 bytes"},
        {"k\re\ry", "", "byte 2 of the line is 0x0D"},
        {" k\tey", "", "byte 3 of the line is 0x09"},
        {"caf\xC3\xA9", "", "printable ASCII characters, and byte 4 of the line is 0xC3"},
        {"key\x7F", "", "byte 4 of the line is 0x7F"},
        {"\x01", "", "byte 1 of the line is 0x01"},
    };
    test::TempFolder folder;
    for (const KeyCase& c : cases) {
        const KeyLine read = ReadKeyFile(folder.Write("key.txt", c.bytes));

        EXPECT_EQ(read.key, c.key) << testing::PrintToString(c.bytes);
        if (c.broken_rule.empty()) {
            EXPECT_EQ(read.broken_rule, "") << testing::PrintToString(c.bytes);
        } else {
            // Only a part of the message is compared, which leaves its other wording free to
            // change.
            EXPECT_NE(read.broken_rule.find(c.broken_rule), std::string::npos) << read.broken_rule;
        }
    }
}

TEST(ReadKeyLine, ReadsNoMoreThanTheLongestLineAndOneByte)
{
    // A source that never ends.
    struct Endless final : ByteReader {
        std::size_t read = 0;
        std::size_t Read(char* buffer, std::size_t size) override
        {
            // Fills whatever size is asked for and reports it as read, so only the reader's own
            // limit can end the loop.
            std::fill(buffer, buffer + size, 'k');
            read += size;
            return size;
        }
    } endless;

    const KeyLine line = ReadKeyLine(endless);

    EXPECT_EQ(line.key, "");
    EXPECT_NE(line.broken_rule, "");
    // The one byte past the limit is what tells a line that is too long from one that just fits.
    EXPECT_EQ(endless.read, kMaxKeyLine + 1);
}

TEST(ReadKeyFile, MissingFileIsAnError)
{
    test::TempFolder folder;

    EXPECT_THROW(ReadKeyFile(folder / "none.txt"), FileError);
}

TEST(WriteKeyFile, StoresTheTrimmedKeyForTheOwnerOnlyReplacingTheOldOne)
{
    test::TempFolder folder;
    // Longer than the new key, so that bytes left over from the old text would show.
    folder.Write("googleKey.txt", "old key that is longer");

    WriteKeyFile(folder / "googleKey.txt", " new key ");

    EXPECT_EQ(test::ReadAll(folder / "googleKey.txt"), "new key");
    struct stat info {};
    ASSERT_EQ(::stat((folder / "googleKey.txt").c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also holds.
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
        EXPECT_STREQ(error.what(), "The folder does not exist");
        // The error names the folder that is missing, not the key file that was to go in it.
        EXPECT_EQ(error.path(), folder / "missing-folder");
    }
    EXPECT_TRUE(folder.Names().empty());
}

TEST(WriteKeyFile, StoresExactlyTheKeysThatReadBackAndRefusesTheOthersKeepingTheOldKey)
{
    const std::vector<std::pair<std::string, std::string>> stored{
        {" key \n", "key"}, {"a key with spaces", "a key with spaces"}, {kLongest, kLongest}};
    // Some of these would read back as a different key: "k\ny" as "k", and "key\x1A" as "key".
    const std::vector<std::string> refused{"", " \r\n", "k\ny", "\x1A", "key\x1A", "caf\xC3\xA9", kLongest + "k"};
    test::TempFolder folder;
    const std::string path = folder / "googleKey.txt";

    for (const auto& [key, kept] : stored) {
        WriteKeyFile(path, key);

        EXPECT_EQ(test::ReadAll(path), kept);
        EXPECT_EQ(ReadKeyFile(path).key, kept);
    }
    for (const std::string& key : refused) {
        // Put back before each refusal, so that each one is checked against an intact old key.
        folder.Write("googleKey.txt", "old key");

        EXPECT_THROW(WriteKeyFile(path, key), BadKeyError) << testing::PrintToString(key);
        EXPECT_EQ(test::ReadAll(path), "old key");
    }
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"googleKey.txt"});
}

TEST(ReadStoredKey, AKeyFileThatIsMissingOrHoldsOnlySpaceHoldsNoKey)
{
    test::TempFolder folder;

    // Here a missing file is a normal state without a key or an error, whereas ReadKeyFile throws
    // for it.
    EXPECT_EQ(ReadStoredKey(folder / "none.txt").key, "");
    EXPECT_EQ(ReadStoredKey(folder / "none.txt").broken_rule, "");
    EXPECT_EQ(ReadStoredKey(folder.Write("blank.txt", " \t\r\n")).key, "");
    EXPECT_EQ(ReadStoredKey(folder.Write("key.txt", " KEY \n")).key, "KEY");
    EXPECT_EQ(KeyFilePath("/home/ann/maps", MapProvider::Bing), "/home/ann/maps/bingKey.txt");
}

} // namespace
} // namespace plotwise
