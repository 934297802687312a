#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plotwise::fuzz {

/// The point lines a page must hold for `gpx`, found by a real XML parser
/// instead of the scanner; nothing when `gpx` is not well-formed XML or uses
/// what the two read differently by design (references, CR, a document type,
/// another character set than UTF-8).
std::optional<std::string> ReferencePointLines(std::string_view gpx);

} // namespace plotwise::fuzz
