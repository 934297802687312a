#pragma once

#include "io/files.h"
#include "state/choices.h"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace plotwise {

/// The longest line that a key is read from, in bytes.
inline constexpr std::size_t kMaxKeyLine = 4096;

/// A key as read from a line, or why the line holds none.
struct KeyLine {
    /// The key; empty when the line is blank or breaks the rule for keys.
    std::string key;
    /// The rule for keys that the line breaks, in words for the user; empty
    /// when it breaks none.
    std::string broken_rule;
};

/// A key that would not read back as itself; what() names the rule it breaks.
class BadKeyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The key file of `provider` in `key_dir`: googleKey.txt or bingKey.txt.
std::string KeyFilePath(std::string_view key_dir, MapProvider provider);

/// `key` without the white space around it, which no key holds.
std::string TrimmedKey(std::string_view key);

/// The rule for keys, which every key read and every key stored follows: the
/// line (without its end) holds at most kMaxKeyLine bytes, and without the
/// white space around it, it is the key, in printable ASCII only.
KeyLine KeyOfLine(std::string_view line);

/// The key of the first line of `source`: the bytes up to LF or 0x1A (the
/// old end-of-file mark), by KeyOfLine. Reads no more than kMaxKeyLine + 1
/// bytes, however long the line. Throws FileError.
KeyLine ReadKeyLine(ByteReader& source);

/// The key of the first line of the key file at `path`. Throws FileError.
KeyLine ReadKeyFile(const std::string& path);

/// The key stored at `path`; an empty key when the file is missing or
/// blank. Throws FileError when the file cannot be read.
KeyLine ReadStoredKey(const std::string& path);

/// Stores `key`, trimmed, at `path` with no line end, replacing any earlier
/// key only once the new one is completely written. The file is readable by
/// its owner only. Throws BadKeyError, storing nothing, for a blank key or
/// one that ReadKeyFile would not read back whole; throws FileError.
void WriteKeyFile(const std::string& path, std::string_view key);

} // namespace plotwise
