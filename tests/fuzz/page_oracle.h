#pragma once

#include "pages/script_points.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace plotwise::fuzz {

/// Empty when `line` has the exact shape of the point line numbered `number`:
/// a name that cannot end the script string or open markup in a page of the
/// character set of `lead_bytes`, and coordinates
/// that the page's script reads as plain decimal numbers. Otherwise what is
/// wrong with it.
std::string CheckPointLine(std::string_view line, std::size_t number, LeadBytes lead_bytes = LeadBytes::None);

/// Writes the Google and the Bing page for the GPX bytes `gpx`, the second
/// fed in blocks of `small_block` bytes, and checks both from the first line
/// to the last: the fixed lines, every point line, the count of points, and
/// that the way the input is cut into blocks changes nothing. Then the
/// keyless page: its point data is JSON that ends no script, and decodes to
/// the Google page's points, whatever the blocks. Empty when all holds,
/// otherwise what is wrong.
std::string CheckPages(std::string_view gpx, std::size_t small_block);

} // namespace plotwise::fuzz
