#pragma once

#include <cstddef>
#include <string_view>

namespace plotwise {

/// What a file holds, as its first bytes tell.
enum class TrackFormat {
    Gpx,
    Tcx,
    Kml,
    GeoJson,
    Igc,
    Fit,
    Gzip,
    Zip,
    /// XML whose root element is none of the above, or lies beyond the bytes
    /// looked at.
    OtherXml,
    Unknown,
};

/// How many of a file's first bytes TrackFormatOf looks at.
inline constexpr std::size_t kTrackFormatHead = 4096;

/// The format of a file whose first bytes (up to kTrackFormatHead, fewer
/// only for a shorter file) are `head`; the name never decides. FIT by its
/// header (a size of 12 or 14, ".FIT" at byte 8); gzip and zip by their magic
/// bytes; XML by its root element's name after any byte-order mark (UTF-8 or
/// UTF-16), XML declaration, comments, processing instructions and DOCTYPE
/// (gpx, TrainingCenterDatabase, kml, with any prefix); JSON by a leading
/// '{' with a "type" member among the first bytes; IGC by a first line that
/// is an A record, followed by lines that all begin with a record letter.
TrackFormat TrackFormatOf(std::string_view head);

/// The format's name as the user reads it ("GPX", "TCX", "KML", "GeoJSON",
/// "IGC", "FIT", "gzip", "zip", "XML", "unknown").
std::string_view TrackFormatName(TrackFormat format);

} // namespace plotwise
