#pragma once

#include "io/files.h"
#include "track/track_reading.h"

#include <cstddef>
#include <string>

namespace plotwise {

/// A feature's points are kept in at most this many bytes while they wait
/// for its properties (which may follow its geometry); beyond it they are
/// handed on without the feature's name and times.
inline constexpr std::size_t kHeldFeaturePointsBytes = std::size_t{3} << 20;

/// Reads GeoJSON (RFC 7946) as a stream and hands each point to `sink` as the
/// GPX scanner does: Points and MultiPoints as waypoints named by their
/// feature's "name" property; a LineString as a run of track points, a
/// MultiLineString as one run with a segment for each later line (so too
/// the lines of a GeometryCollection), named by the feature's name; in
/// Features and FeatureCollections or bare. Positions are [lon, lat, ele];
/// a feature's "coordTimes" property (an array of ISO times beside its
/// positions, an array of arrays for lines) or coordinateProperties' "times"
/// give the points their times, and a Point's "time" property its time.
/// Polygons are passed over, with a warning. Properties may come before or
/// after the geometry: times wait for their points within HeldTimes' bound,
/// points for their properties within kHeldFeaturePointsBytes, and what goes
/// beyond is handed on without them, with a warning. A file cut off or
/// damaged gives the points before the damage, with a warning. Memory does
/// not depend on the input: longer strings are cut, and a number longer than
/// 64 characters or nesting deeper than 512 levels ends the reading.
TrackReading ReadGeoJsonPoints(ByteReader& json, PointSink& sink);

/// A GeoJSON file, or standard input for kStandardInput, opened for one
/// reading. Its names arrive as UTF-8.
class GeoJsonFile {
public:
    /// Opens the file; throws FileError.
    explicit GeoJsonFile(const std::string& path) : file_(path) {}

    /// Reads the file, handing each point to `sink`, and closes it. Throws
    /// FileError.
    TrackReading Read(PointSink& sink)
    {
        TrackReading reading = ReadGeoJsonPoints(file_, sink);
        file_.Close();
        return reading;
    }

private:
    InputFile file_;
};

} // namespace plotwise
