#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plotwise::test {

/// A fresh folder for one test, removed with everything in it afterwards.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    /// The path of `name` inside the folder.
    std::string operator/(std::string_view name) const;
    /// Writes `bytes` to `name` inside the folder and returns its path.
    std::string Write(std::string_view name, std::string_view bytes) const;
    /// The names of the files in the folder, sorted.
    std::vector<std::string> Names() const;

private:
    std::string path_;
};

/// The whole content of the file at `path`.
std::string ReadAll(const std::string& path);

/// The path of a real GPX sample file.
std::string SamplePath(std::string_view name);

/// The names of all real GPX sample files, sorted.
std::vector<std::string> SampleNames();

/// The path of a file in tests/data.
std::string DataPath(std::string_view name);

} // namespace plotwise::test
