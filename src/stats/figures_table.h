#pragma once

#include "stats/track_figures.h"
#include "values/units.h"

#include <string>
#include <string_view>

namespace plotwise {

/// The figures of a file for people: its name, then one aligned line per
/// figure ("  Distance           12.345 km"), "-" where unknown, in `units`.
std::string FiguresTable(std::string_view file, const TrackFigures& figures, Units units = Units::Metric);

} // namespace plotwise
