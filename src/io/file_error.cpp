/*
 * Turns system error codes into messages for users and carries them, with the path concerned, in
 * an exception.
 */
#include "io/file_error.h"

#include <cerrno>
#include <cstring>

namespace plotwise {

std::string FileErrorMessage(int code)
{
    switch (code) {
    case ENOENT:
        return "File not found";
    case ENOTDIR:
    case ENAMETOOLONG:
        return "Invalid filename";
    case EMFILE:
    case ENFILE:
        return "Too many open files";
    case EACCES:
    case EPERM:
    case EROFS:
        return "File access denied";
    default:
        // Codes outside the table keep their number and get the system's words.
        return "I/O error " + std::to_string(code) + " (" + std::strerror(code) + ")";
    }
}

std::string WithFullStop(std::string_view message)
{
    std::string shown(message);
    // Unsigned, so that the bytes of a non-ASCII last character sort after '.'; ')' sorts before
    // it and is named for endings like "I/O error 5 (...)".
    if (!shown.empty() && (static_cast<unsigned char>(shown.back()) > '.' || shown.back() == ')'))
        shown += '.';
    return shown;
}

FileError::FileError(int code, std::string path)
    : std::runtime_error(FileErrorMessage(code)), code_(code), path_(std::move(path))
{
}

FileError::FileError(int code, std::string path, const std::string& message)
    : std::runtime_error(message), code_(code), path_(std::move(path))
{
}

void ThrowFileError(const std::string& path)
{
    // errno must still hold the failure's code here; AtomicFile::ThrowIfFailed sets it again just
    // before calling.
    throw FileError(errno, path);
}

} // namespace plotwise
