#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace plotwise {

/// What a file holds, told by its first bytes alone: a file's name never
/// decides it.
enum class TrackFormat : std::uint8_t {
    Gpx,     // XML whose root element is gpx, or is none of the other formats'
    Fit,     // a FIT file header
    Tcx,     // XML whose root element is TrainingCenterDatabase
    Kml,     // XML whose root element is kml
    GeoJson, // a JSON object with a "type" member
    Igc,     // an IGC file's A record
    Gzip,    // gzip's magic bytes
    Zip,     // a zip archive's first header, or the end of an empty one
    None,    // none of these
};

/// How many first bytes of a file TrackFormatOf looks at, at most.
inline constexpr std::size_t kTrackFormatHead = 4096;

/// The format of a file whose first bytes (up to kTrackFormatHead of them;
/// fewer only when the file is shorter) are `head`. XML in UTF-8 or UTF-16
/// is told by its root element, after any declaration, comments and
/// document type; XML whose root element lies beyond `head`, or is of no
/// other format, is read as GPX, as the GPX scanner reads any markup; so is
/// a file that is empty or holds white space alone (it has no points).
TrackFormat TrackFormatOf(std::string_view head);

/// The format's name as the user is told it: "GPX", "FIT", "TCX", "KML",
/// "GeoJSON", "IGC", "gzip", "zip"; "no track format" for None.
std::string_view TrackFormatName(TrackFormat format);

/// True for the formats that this program reads points from.
bool IsReadTrackFormat(TrackFormat format);

} // namespace plotwise
