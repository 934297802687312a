#pragma once

#include "page_oracle.h"

#include <string>
#include <string_view>

namespace plotwise::fuzz {

/// Reads the bytes `track` as the format their first bytes say (TCX, KML,
/// GeoJSON or IGC; other formats have targets of their own) in `blocks`, into
/// the Google page's point lines, a keyless page and the figures at once, and
/// checks them as the GPX target checks a GPX file's: every point line's exact
/// shape and name, as many as the reader reports points; the same points,
/// runs and points left out when read again in large blocks; a keyless page
/// with the elements of every keyless page and the same points; the --stats
/// --json line; warnings and sports that are UTF-8 text without control
/// bytes. Empty when all holds, otherwise what is wrong.
std::string CheckTrackFile(std::string_view track, Blocks blocks);

} // namespace plotwise::fuzz
