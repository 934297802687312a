#pragma once

#include "stats/track_figures.h"
#include "track/track_file.h"

#include <string>

namespace plotwise {

/// The figures of a track file's points, and what reading it found.
struct MeasuredFile {
    TrackFigures figures;
    TrackFileSummary reading;
};

/// Reads the track file at `path` ("-" reads standard input), of any format
/// read, and measures its points; the file's sport is its reader's, else its
/// first run's. Throws FileError when the file cannot be read, is no track
/// file, or holds no track (NoTrackError).
MeasuredFile MeasureTrackFile(const std::string& path);

} // namespace plotwise
