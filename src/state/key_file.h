#pragma once

#include "state/choices.h"

#include <optional>
#include <string>
#include <string_view>

namespace plotwise {

/// The key file of `provider` in `key_dir`: googleKey.txt or bingKey.txt.
std::string KeyFilePath(std::string_view key_dir, MapProvider provider);

/// `key` without the white space around it, which no key holds.
std::string TrimmedKey(std::string_view key);

/// The first line of the key file at `path` (bytes up to LF or 0x1A, CRs
/// dropped), trimmed. Throws FileError.
std::string ReadKeyFile(const std::string& path);

/// The key stored at `path`, or none when the file is missing or holds
/// only white space. Throws FileError when the file cannot be read.
std::optional<std::string> ReadStoredKey(const std::string& path);

/// Stores `key`, trimmed, at `path` with no line end, replacing any earlier
/// key only once the new one is completely written. The file is readable by
/// its owner only.
void WriteKeyFile(const std::string& path, std::string_view key);

} // namespace plotwise
