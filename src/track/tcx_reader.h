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

/// A TCX file, or standard input for kStandardInput, opened for one reading.
/// Text in UTF-16 arrives as UTF-8.
class TcxFile {
public:
    /// Opens the file; throws FileError.
    explicit TcxFile(const std::string& path) : file_(path), text_(file_), head_(text_) {}

    /// The character set of the names as they arrive: the one the file
    /// declares, or utf-8 for a file in UTF-16 (and one that says nothing).
    std::string Encoding();

    /// Reads the file, handing each point to `sink`, and closes it. Throws
    /// FileError.
    TrackReading Read(PointSink& sink)
    {
        TrackReading reading = ReadTcxPoints(head_, sink);
        file_.Close();
        return reading;
    }

private:
    InputFile file_;
    Utf16Reader text_;
    HeadReader head_;
};

} // namespace plotwise
