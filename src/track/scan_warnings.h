#pragma once

#include "track/track_point.h"

#include <string>
#include <vector>

namespace plotwise {

/// What the user is told about a file read with `scan`: no points, points
/// left out, names cut. Pages and figures say the same.
std::vector<std::string> ScanWarnings(const ScanSummary& scan);

} // namespace plotwise
