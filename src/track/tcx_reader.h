#pragma once

#include "io/files.h"
#include "io/utf16_reader.h"
#include "track/track_reading.h"

#include <string>

namespace plotwise {

/// Reads TCX (Garmin's Training Center XML) as a stream and hands each point
/// to `sink` as the GPX scanner does: an Activity's Trackpoints as track
/// points, one run for the activity (its Sport as the run's sport, its Id as
/// the run's name) with a segment for each later Track; a Course's
/// Trackpoints as route points (its Name as the run's name) and its
/// CoursePoints as named waypoints. A Trackpoint's Time, Position,
/// AltitudeMeters, HeartRateBpm, Cadence and the Watts and RunCadence of
/// Garmin's TPX extension are read (its Speed, which a point's sensors have
/// no place for, is not); a Trackpoint without a Position is
/// counted as without a position. Markup is read tolerantly; a cut-off file
/// gives the points before the cut, with a warning. Memory does not depend on
/// the input.
TrackReading ReadTcxPoints(ByteReader& tcx, PointSink& sink);

} // namespace plotwise
