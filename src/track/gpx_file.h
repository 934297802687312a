#pragma once

#include "track/track_file.h"

namespace plotwise {

// The name the track file had while GPX was the only format; it goes once
// every reader and caller has moved to TrackFile.
using GpxFile = TrackFile;

} // namespace plotwise
