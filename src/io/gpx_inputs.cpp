/*
 * Turns named files, folders and a list of names into one flat list of inputs, with messages
 * gathered beside it for what could not be read. ExpandInputs passes the named inputs to Add
 * first, then the lines of the list. Add keeps a plain name as it stands and sends a folder to
 * AddFolder, which calls itself for subfolders. All append to the same Inputs, so a file given
 * twice is listed twice.
 */
#include "io/gpx_inputs.h"

#include "values/ascii.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

namespace plotwise {
namespace {

namespace fs = std::filesystem;

bool IsGpxName(const fs::path& path)
{
    return AsciiLowerCase(path.extension().string()) == ".gpx";
}

// Adds the GPX files of `folder`; returns how many.
std::size_t AddFolder(const std::string& folder, bool recursive, Inputs& inputs)
{
    std::error_code error;
    std::vector<fs::path> files;
    std::vector<fs::path> folders;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        std::error_code kind_error;
        // Folders are told apart first, so one called "x.gpx" is never listed as a file.
        if (entry->is_directory(kind_error))
            folders.push_back(entry->path());
        else if (IsGpxName(entry->path()) && !kind_error)
            files.push_back(entry->path());
    }
    if (error) {
        inputs.errors.push_back(folder + ": the folder cannot be read: " + error.message());
        return 0;
    }
    // A directory is iterated in no set order; sorting makes the result repeatable.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files)
        inputs.files.push_back(file.string());
    std::size_t added = files.size();
    if (!recursive)
        return added;
    std::sort(folders.begin(), folders.end());
    for (const fs::path& sub : folders)
        added += AddFolder(sub.string(), recursive, inputs);
    return added;
}

void Add(const std::string& input, bool recursive, Inputs& inputs)
{
    std::error_code error;
    // "-" stays as it is, even where a folder has that name.
    if (input != "-" && fs::is_directory(input, error)) {
        if (AddFolder(input, recursive, inputs) == 0)
            inputs.errors.push_back(input + ": the folder holds no GPX files (*.gpx" +
                                    (recursive ? std::string(", in it or its subfolders)") : std::string(")")));
    } else {
        inputs.files.push_back(input);
    }
}

} // namespace

Inputs ExpandInputs(const std::vector<std::string>& named, const std::string& list, bool recursive)
{
    Inputs inputs;
    for (const std::string& input : named)
        Add(input, recursive, inputs);
    if (list.empty())
        return inputs;
    std::ifstream file;
    if (list != "-") {
        file.open(list);
        if (!file) {
            inputs.errors.push_back(list + ": the list of files cannot be read");
            return inputs;
        }
    }
    std::istream& lines = list == "-" ? std::cin : file;
    std::string line;
    while (std::getline(lines, line)) {
        // A list with CRLF line ends leaves "a.gpx\r" after getline.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            Add(line, recursive, inputs);
    }
    // Reaching the end sets only eof and fail; bad means a read error, and the names before it are
    // kept.
    if (lines.bad())
        inputs.errors.push_back(list + ": the list of files could not be read to its end");
    return inputs;
}

} // namespace plotwise
