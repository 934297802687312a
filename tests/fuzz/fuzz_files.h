#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plotwise::fuzz {

/// A file in memory (memfd) for the readers that take a path: its path is
/// /proc/self/fd/N, so its name says nothing. Made once, written again for
/// each input.
class MemoryFile {
public:
    MemoryFile();
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    /// Makes `bytes` the whole file.
    void Set(std::string_view bytes);
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

/// A folder in shared memory (a tmpfs) for inputs whose names matter, removed
/// with its files when the process ends normally.
class InputFolder {
public:
    InputFolder();
    ~InputFolder();
    InputFolder(const InputFolder&) = delete;
    InputFolder& operator=(const InputFolder&) = delete;

    /// Writes `bytes` to a file named `name` (which must be a file name:
    /// no '/', no NUL, not "." or "..") and returns its path.
    std::string Write(const std::string& name, std::string_view bytes);
    /// Removes every file written.
    void Clear();

private:
    std::string path_;
    std::vector<std::string> files_;
};

/// `name` made a name that a file can have: '/' and NUL as '_', at most 200
/// bytes, "_" for an empty name, "." or "..".
std::string FileNameFrom(std::string_view name);

} // namespace plotwise::fuzz
