#pragma once

#include <string>
#include <vector>

namespace plotwise {

/// The files that the inputs of a call name, and what could not be read.
struct Inputs {
    std::vector<std::string> files;
    /// One line each: an input folder or list that could not be read.
    std::vector<std::string> errors;
};

/// The files named on the command line, in order: files as they are given
/// ("-" is standard input), and for each folder its *.gpx files (any case) in
/// name order, with those of its subfolders after its own when `recursive`;
/// then the paths of `list` ("-" reads standard input; empty for none), one a
/// line, blank lines skipped, folders read as above.
Inputs ExpandInputs(const std::vector<std::string>& named, const std::string& list, bool recursive);

} // namespace plotwise
