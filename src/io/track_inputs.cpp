#include "io/track_inputs.h"

#include "io/files.h"
#include "values/ascii.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string_view>
#include <system_error>

namespace plotwise {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoTrackFiles =
    "the folder holds no track files (*.gpx, *.fit, *.tcx, *.kml, *.kmz, *.geojson, *.igc, each also as .gz, *.zip";

// A folder contributes its files by name, the track formats' and archives';
// what a file holds is told by its content when it is read.
bool IsTrackName(const fs::path& path)
{
    std::string extension = AsciiLowerCase(path.extension().string());
    if (extension == ".zip")
        return true;
    if (extension == ".gz")
        extension = AsciiLowerCase(path.stem().extension().string());
    return std::find(kTrackFileSuffixes.begin(), kTrackFileSuffixes.end(), extension) != kTrackFileSuffixes.end();
}

// Reads folders, each once: a link back to a folder already read (its own,
// or one above it) would otherwise read it again, or for ever.
class FolderReader {
public:
    FolderReader(bool recursive, Inputs& inputs) : recursive_(recursive), inputs_(inputs) {}

    void Add(const std::string& input)
    {
        std::error_code error;
        if (input == kStandardInput || !fs::is_directory(input, error)) {
            inputs_.files.push_back(input);
            return;
        }
        // A folder already read (named before, or inside one named before) is listed.
        if (!FirstVisit(input))
            return;
        bool subfolders = false;
        if (AddFolder(input, subfolders) == 0) {
            InputProblem problem{input, std::string(kNoTrackFiles)};
            problem.message += recursive_ ? ", in it or its subfolders)" : ")";
            problem.subfolders_unread = subfolders && !recursive_;
            inputs_.problems.push_back(std::move(problem));
        }
    }

private:
    bool FirstVisit(const std::string& folder)
    {
        const std::optional<FileId> id = FileIdOf(folder);
        return !id || seen_.insert(*id).second;
    }

    // Adds the track files of `folder`; returns how many, and whether it has subfolders.
    std::size_t AddFolder(const std::string& folder, bool& has_subfolders)
    {
        std::error_code error;
        std::vector<fs::path> files;
        std::vector<fs::path> folders;
        for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
            std::error_code kind_error;
            if (entry->is_directory(kind_error))
                folders.push_back(entry->path());
            else if (IsTrackName(entry->path()) && !kind_error)
                files.push_back(entry->path());
        }
        if (error) {
            inputs_.problems.push_back({folder, "the folder cannot be read: " + error.message()});
            return 0;
        }
        has_subfolders = !folders.empty();
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files)
            inputs_.files.push_back(file.string());
        std::size_t added = files.size();
        if (!recursive_)
            return added;
        std::sort(folders.begin(), folders.end());
        for (const fs::path& sub : folders) {
            bool ignored = false;
            if (FirstVisit(sub.string()))
                added += AddFolder(sub.string(), ignored);
        }
        return added;
    }

    bool recursive_;
    Inputs& inputs_;
    std::set<FileId> seen_;
};

} // namespace

Inputs ExpandInputs(const std::vector<std::string>& named, const std::string& list, bool recursive)
{
    Inputs inputs;
    FolderReader reader(recursive, inputs);
    for (const std::string& input : named)
        reader.Add(input);
    if (list.empty())
        return inputs;
    std::ifstream file;
    if (list != kStandardInput) {
        file.open(list);
        if (!file) {
            inputs.problems.push_back({list, "the list of files cannot be read"});
            return inputs;
        }
    }
    std::istream& lines = list == kStandardInput ? std::cin : file;
    std::string line;
    for (std::size_t number = 1; std::getline(lines, line); ++number) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The system would read the name up to the NUL, and the page be named
        // after all of it: two files for one line.
        if (line.find('\0') != std::string::npos)
            inputs.problems.push_back({list, "line " + std::to_string(number) +
                                                 " holds a NUL byte, which no file name can hold; it is left out"});
        else if (!line.empty())
            reader.Add(line);
    }
    if (lines.bad())
        inputs.problems.push_back({list, "the list of files could not be read to its end"});
    return inputs;
}

} // namespace plotwise
