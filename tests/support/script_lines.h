#pragma once

#include "io/files.h"
#include "track/track_point.h"

#include <string>
#include <string_view>

namespace plotwise::test {

/// The point lines that the Google and Bing pages get for the GPX read from
/// `gpx`, in the character set that the GPX declares.
std::string ScriptLines(ByteReader& gpx, ScanSummary* summary = nullptr);

/// The same for GPX bytes handed out in blocks of `block_size`.
std::string ScriptLines(std::string_view gpx, std::size_t block_size = 1 << 16);

} // namespace plotwise::test
