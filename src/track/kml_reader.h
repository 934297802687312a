#pragma once

#include "io/files.h"
#include "io/utf16_reader.h"
#include "track/track_reading.h"

#include <string>

namespace plotwise {

/// Reads KML as a stream and hands each point to `sink` as the GPX scanner
/// does. Placemarks are found at any depth of Folders and Documents; of each:
/// its Points as waypoints named by the Placemark's name (at the time of its
/// TimeStamp's when); its LineStrings and LinearRings (their coordinates'
/// "lon,lat[,alt]" tuples) and gx:Tracks (their when times paired in order
/// with their gx:coords, "lon lat [alt]") as track points, the Placemark's
/// first line starting a run named by the Placemark's name and each later one
/// (of a gx:MultiTrack or MultiGeometry) a segment of it. Names and times
/// that follow the geometry they belong to are not attached to it. A
/// coordinates list of any length streams through; a gx:Track's times wait
/// for their coordinates within HeldTimes' bound, and times beyond it are
/// dropped with a warning. Markup is read tolerantly; a cut-off file gives
/// the points before the cut, with a warning. For KMZ, the zip's KML member
/// is read from any byte source the same way.
TrackReading ReadKmlPoints(ByteReader& kml, PointSink& sink);

} // namespace plotwise
