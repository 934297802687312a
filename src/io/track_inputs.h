#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace plotwise {

/// An input folder or list that could not be read, or a part of it left out.
struct InputProblem {
    /// The folder or list, as it was named.
    std::string path;
    /// What is wrong with it, to follow its name in a message.
    std::string message;
    /// A folder without track files of its own, whose subfolders were not read.
    bool subfolders_unread = false;
};

/// The files that the inputs of a call name, and what could not be read.
struct Inputs {
    std::vector<std::string> files;
    std::vector<InputProblem> problems;
};

/// The names' endings by which a folder gives its track files: each may also
/// end in .gz, and a .zip is taken too. What a file holds is told by its
/// content when it is read.
inline constexpr std::array<std::string_view, 7> kTrackFileSuffixes = {".gpx", ".fit",     ".tcx", ".kml",
                                                                       ".kmz", ".geojson", ".igc"};

/// The files named on the command line, in order: files as they are given
/// ("-" is standard input), and for each folder its track files by name in
/// name order (any case: *.gpx, *.fit, *.tcx, *.kml, *.kmz, *.geojson, *.igc,
/// each of these also with .gz, and *.zip; their content tells their format
/// when they are read), with those of its subfolders after its own when
/// `recursive`; then the paths of `list` ("-" reads standard input; empty for
/// none), one a line, blank lines skipped, folders read as above. Each folder is read once,
/// however many paths or links lead to it.
Inputs ExpandInputs(const std::vector<std::string>& named, const std::string& list, bool recursive);

} // namespace plotwise
