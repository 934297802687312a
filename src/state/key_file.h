#pragma once

#include <string>

namespace plotwise {

/// The first line of the key file at `path`: bytes up to LF or 0x1A, CRs dropped.
std::string ReadKeyFile(const std::string& path);

/// Stores `key` at `path` with no line end, replacing any earlier key only once
/// the new one is completely written. The file is readable by its owner only.
void WriteKeyFile(const std::string& path, const std::string& key);

} // namespace plotwise
