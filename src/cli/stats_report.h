#pragma once

#include "values/units.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace plotwise {

/// Prints the figures of each track file ("-" reads standard input) to `out`:
/// an aligned table for people, or with `json` one JSON object per file per
/// line (in SI units whatever `units` says). Failures and warnings go to
/// `err`. Returns 0 when every file was read and its figures printed, 1
/// otherwise. The files are read on up to `threads` threads at once (0: one a
/// core); what is printed is the same whatever their number.
int PrintTrackStats(const std::vector<std::string>& track_files, bool json, Units units, std::ostream& out,
                    std::ostream& err, unsigned threads = 0);

} // namespace plotwise
