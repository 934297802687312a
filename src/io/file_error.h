#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace plotwise {

/// The user-facing message for a failed file operation with system error `code`.
std::string FileErrorMessage(int code);

/// `message` as an error box shows it: a full stop is added when the last
/// character sorts after "." (so "File not found" becomes "File not found.").
std::string WithFullStop(std::string_view message);

/// A failed open, read, write, close or rename: carries the system error code
/// and the file it concerns. what() is the user-facing message.
class FileError : public std::runtime_error {
public:
    FileError(int code, std::string path);
    /// With a message of its own, where the code's would mislead.
    FileError(int code, std::string path, const std::string& message);

    int code() const noexcept { return code_; }
    const std::string& path() const noexcept { return path_; }

private:
    int code_;
    std::string path_;
};

/// Throws FileError for the current errno and `path`.
[[noreturn]] void ThrowFileError(const std::string& path);

} // namespace plotwise
