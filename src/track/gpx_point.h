#pragma once

#include "track/track_point.h"

namespace plotwise {

// The names the points had while GPX was the only format; they go once every
// reader has moved to the track names.
using GpxPoint = TrackPoint;

} // namespace plotwise
