/*
 * Pins the messages FileError gives for system error codes, with the numbers and texts Linux uses,
 * and when WithFullStop adds a full stop.
 */
#include "io/file_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace plotwise {
namespace {

TEST(FileErrorMessage, FollowsTheMeaningOfTheSystemErrorCode)
{
    // Codes without a wording of their own show their number and the system's text.
    const std::vector<std::pair<int, std::string>> cases{
        {ENOENT, "File not found"},
        {ENOTDIR, "Invalid filename"},
        {ENAMETOOLONG, "Invalid filename"},
        {EMFILE, "Too many open files"},
        {ENFILE, "Too many open files"},
        {EACCES, "File access denied"},
        {EPERM, "File access denied"},
        {EROFS, "File access denied"},
        {ENOSPC, "I/O error 28 (No space left on device)"},
        {EISDIR, "I/O error 21 (Is a directory)"},
        {EIO, "I/O error 5 (Input/output error)"},
    };
    for (const auto& [code, message] : cases)
        EXPECT_EQ(FileError(code, "/x").what(), message) << code;
}

TEST(WithFullStop, AddsAFullStopWhenTheLastCharacterSortsAfterIt)
{
    EXPECT_EQ(WithFullStop("File not found"), "File not found.");
    EXPECT_EQ(WithFullStop("I/O error 28"), "I/O error 28.");
    // Added here although ')' (0x29) sorts before '.' (0x2E).
    EXPECT_EQ(WithFullStop("I/O error 21 (Is a directory)"), "I/O error 21 (Is a directory).");
    EXPECT_EQ(WithFullStop("Done."), "Done.");
    // '-' (0x2D) sorts just before '.', and nothing is added.
    EXPECT_EQ(WithFullStop("Wait-"), "Wait-");
    EXPECT_EQ(WithFullStop(""), "");
}

} // namespace
} // namespace plotwise
