#pragma once

#include "stats/track_figures.h"
#include "track/gpx_point.h"

#include <string>

namespace plotwise {

/// The figures of a GPX file's points, and what reading it found.
struct MeasuredFile {
    TrackFigures figures;
    ScanSummary scan;
};

/// Reads the GPX file at `path` ("-" reads standard input) and measures its
/// points. Throws FileError when the file cannot be read.
MeasuredFile MeasureGpxFile(const std::string& path);

} // namespace plotwise
