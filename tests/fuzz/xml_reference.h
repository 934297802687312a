#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plotwise::fuzz {

/// The point lines a page must hold for `gpx`, found by a real XML parser
/// instead of the scanner; nothing when `gpx` is not well-formed XML or uses
/// what the two read differently by design (CR, a document type, another
/// character set than UTF-8). `names_compared` is false where references make
/// the names differ: then only the lines with names masked must agree.
std::optional<std::string> ReferencePointLines(std::string_view gpx, bool& names_compared);

/// `lines` with each found name replaced by "N"; default names stay.
std::string MaskNames(std::string_view lines);

} // namespace plotwise::fuzz
