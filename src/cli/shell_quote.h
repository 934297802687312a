#pragma once

#include <string>
#include <string_view>

namespace plotwise::cli {

/// `text` as one word for a POSIX shell, to be pasted as it is printed: in
/// single quotes, or, when it holds characters that a terminal would not
/// show as they are (control and format characters, bytes that are not
/// UTF-8), in $'...' with those bytes as \xHH.
std::string ShellQuoted(std::string_view text);

/// `text` for a message: as it is when a terminal shows it as it is, else
/// ShellQuoted, so that no name can act on the terminal.
std::string ShownSafely(std::string_view text);

/// The start of a message about the file `path`, "plotwise-cli: PATH: ",
/// the path ShownSafely.
std::string MessageAbout(std::string_view path);

/// The file a failure names, on a line of its own after a message
/// ("\n  PATH", ShownSafely); nothing for no path.
std::string FailedPathLine(std::string_view path);

/// `text` for standard output: ShownSafely when that is a terminal, else as
/// it is, so that a pipe or a file gets the very bytes of a path.
std::string ShownOnStandardOutput(std::string_view text);

} // namespace plotwise::cli
