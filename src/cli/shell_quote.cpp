#include "cli/shell_quote.h"

#include <cstdint>
#include <cstdio>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

namespace plotwise::cli {
namespace {

// True when every character of `text` is UTF-8 that a terminal shows as
// itself: no control character can then act on the terminal or the line.
bool IsShownAsItIs(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 code = 0;
        U8_NEXT(bytes, i, length, code);
        if (code < 0 || !u_isprint(code))
            return false;
    }
    return true;
}

} // namespace

std::string ShellQuoted(std::string_view text)
{
    // Nothing is special between single quotes but the quote itself, which
    // ends them: it is written as '\'' (end, an escaped quote, start again).
    if (IsShownAsItIs(text)) {
        std::string quoted = "'";
        for (const char c : text)
            quoted += c == '\'' ? std::string_view("'\\''") : std::string_view(&c, 1);
        return quoted + "'";
    }
    // Each byte of a character that is not shown as itself is escaped, so
    // the hint shows it and the shell puts the very byte back.
    std::string quoted = "$'";
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        const std::int32_t start = i;
        UChar32 code = 0;
        U8_NEXT(bytes, i, length, code);
        if (code >= 0 && u_isprint(code)) {
            if (code == '\'' || code == '\\')
                quoted += '\\';
            quoted.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
            continue;
        }
        for (std::int32_t k = start; k < i; ++k) {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", bytes[k]);
            quoted += escape;
        }
    }
    return quoted + "'";
}

std::string ShownSafely(std::string_view text)
{
    return IsShownAsItIs(text) ? std::string(text) : ShellQuoted(text);
}

std::string MessageAbout(std::string_view path)
{
    return "plotwise-cli: " + ShownSafely(path) + ": ";
}

std::string FailedPathLine(std::string_view path)
{
    return path.empty() ? std::string() : "\n  " + ShownSafely(path);
}

std::string ShownOnStandardOutput(std::string_view text)
{
    static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    return terminal ? ShownSafely(text) : std::string(text);
}

} // namespace plotwise::cli
