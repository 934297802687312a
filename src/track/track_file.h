#pragma once

#include "io/file_error.h"
#include "io/files.h"
#include "io/utf16_reader.h"
#include "track/gpx_scanner.h"
#include "track/track_format.h"
#include "track/track_point.h"
#include "track/track_reading.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plotwise {

/// What reading a track file found, whatever its format.
struct TrackFileSummary {
    TrackFormat format = TrackFormat::Unknown;
    ScanSummary scan;
    /// What the reader found wrong, as the user is told it: a file cut off,
    /// damaged or failing its checksum, read as far as it goes.
    std::vector<std::string> warnings;
    /// Why a file that gave no points has none, where its format says more
    /// than that: "an activity without positions" (a FIT file's records or a
    /// TCX file's Trackpoints, none with a position), or that the file is no
    /// activity ("a FIT file that is
    /// no activity (settings)").
    std::optional<std::string> no_points_note;
    /// The file holds no track of any kind (a FIT file of settings or
    /// monitoring): no page or figures are made of it.
    bool holds_no_track = false;
    /// The file's sport as the user is told it ("running"), where its reader
    /// gives one for the whole file (a FIT file's first session's, a TCX
    /// file's first activity's); the sports of runs come with their first
    /// points.
    std::optional<std::string> sport;
};

/// True for the formats whose points this program reads: GPX, FIT, TCX, KML,
/// GeoJSON and IGC.
bool IsReadTrackFormat(TrackFormat format);

/// A track file, or standard input for kStandardInput, opened for one
/// reading from start to end by the reader of the format its content is in
/// (TrackFormatOf), whatever its name; gzip data is unpacked as it is read,
/// and its content told and read the same way. Text in UTF-16 arrives as
/// UTF-8.
class TrackFile {
public:
    /// Opens the file; throws FileError.
    explicit TrackFile(const std::string& path);
    TrackFile(const TrackFile&) = delete;
    TrackFile& operator=(const TrackFile&) = delete;
    ~TrackFile();

    /// The format the file is read as, told by its first bytes (those of
    /// its content, for gzip data): XML of no other format, an empty file
    /// and one of white space alone are GPX. Reads ahead a little; throws
    /// FileError.
    TrackFormat Format();

    /// The character set in which the points' names arrive: the one a GPX,
    /// TCX or KML file declares, or utf-8 for one in UTF-16 (and one that
    /// says nothing) and for every other format. Reads ahead a little; throws
    /// FileError, also for a file of no format read ("is not a track file:
    /// it is none of GPX, TCX, KML, GeoJSON, IGC or FIT").
    std::string Encoding();

    /// Reads the rest of the file, handing each point to `sink`, and closes
    /// it. Throws FileError, also for a file that is no track file; gzip data
    /// cut off or damaged gives the points before, and a warning.
    TrackFileSummary Scan(PointSink& sink);

    /// The file as errors name it ("standard input" for kStandardInput).
    const std::string& path() const noexcept { return file_.path(); }

private:
    struct Unpacked;
    ByteReader& Content();
    HeadReader& XmlText();
    void RequireReadFormat();
    GpxScanner& Gpx();

    InputFile file_;
    HeadReader head_;
    std::vector<std::unique_ptr<Unpacked>> layers_; // gzip data within gzip data ...
    std::optional<TrackFormat> format_;
    std::optional<Utf16Reader> text_;
    std::optional<HeadReader> text_head_;
    std::optional<GpxScanner> scanner_;
};

/// The error of a file that holds no track (TrackFileSummary::holds_no_track),
/// naming the file: "is a FIT file that is no activity (settings)".
FileError NoTrackError(const std::string& path, const TrackFileSummary& summary);

/// What the user is told about a file read with `summary`: the reader's
/// warnings; for a file without points its note when it has one, else "no
/// points found"; points left out, names cut (ScanWarnings). Pages and
/// figures say the same.
std::vector<std::string> TrackFileWarnings(const TrackFileSummary& summary);

} // namespace plotwise
