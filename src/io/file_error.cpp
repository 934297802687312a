#include "io/file_error.h"

#include <cerrno>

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
        return "I/O error " + std::to_string(code);
    }
}

std::string WithFullStop(std::string_view message)
{
    std::string shown(message);
    if (!shown.empty() && static_cast<unsigned char>(shown.back()) > '.')
        shown += '.';
    return shown;
}

FileError::FileError(int code, std::string path)
    : std::runtime_error(FileErrorMessage(code)), code_(code), path_(std::move(path))
{
}

void ThrowFileError(const std::string& path)
{
    throw FileError(errno, path);
}

} // namespace plotwise
