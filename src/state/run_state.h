#pragma once

#include "state/choices.h"

#include <string>
#include <string_view>

namespace plotwise {

/// The state shared by a front end and the page writers: folders and files
/// derived at start, the chosen GPX file, the line-style texts, the map keys
/// and the page being written.
struct RunState {
    std::string StartDir;    // folder of the key files, pins/ and help
    std::string PinsAddress; // file URL of the marker icons, ending in "/"
    std::string GoogleKeyFile;
    std::string BingKeyFile;
    std::string GoogleKey;
    std::string BingKey;
    std::string GpxPath;
    std::string GpxName;
    std::string LastFolder; // with trailing separator
    std::string LineOpacity = std::string(kLineStyles[kDefaultLineStyle].opacity);
    std::string LineDash = std::string(kLineStyles[kDefaultLineStyle].dash);
    std::string OutputBase;
    int MarkerType = static_cast<int>(kDefaultMarker);
    std::string StatusText; // "Saved as: ..." after the last page, else empty
};

/// A RunState with its start values for start folder `start_dir`, which is
/// made absolute and loses any trailing separator. Throws FileError as NormalisedFolder does.
RunState MakeRunState(std::string_view start_dir);

/// `dir` made absolute against the current folder, with "." and ".." parts
/// resolved and no trailing separator (except for the root itself).
/// Throws FileError when the current folder is needed and cannot be found.
std::string NormalisedFolder(std::string_view dir);

/// Every byte outside A-Z a-z 0-9 and `keep` written as %XX (upper-case hex).
std::string PercentEncode(std::string_view text, std::string_view keep);

/// The file URL of the "pins" folder inside `start_dir`, ending in "/".
std::string MakePinsAddress(std::string_view start_dir);

/// Sets MarkerType from the checked marker button; none checked keeps it.
void CheckMarkers(RunState& state, const MapChoices& choices);

/// Sets LineOpacity and LineDash for line style `item`; other values change nothing.
void ApplyLineStyle(RunState& state, int item);

/// Sets GpxPath, and GpxName and LastFolder from it, for a chosen GPX file.
void ChooseGpxFile(RunState& state, std::string_view path);

/// The stem of `gpx_name` (its last four characters removed) and the style suffix.
std::string MakeOutputBase(std::string_view gpx_name, MapStyle style);

/// The name a finished page gets, from the base name, provider and content.
std::string FinalPageName(std::string_view output_base, MapProvider provider, ContentMode content);

} // namespace plotwise
