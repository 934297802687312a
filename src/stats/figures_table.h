#pragma once

#include "stats/track_figures.h"

#include <string>
#include <string_view>

namespace plotwise {

/// The figures of a file for people: its name, then one aligned line per
/// figure ("  Distance           12.345 km"), "-" where unknown.
std::string FiguresTable(std::string_view file, const TrackFigures& figures);

} // namespace plotwise
