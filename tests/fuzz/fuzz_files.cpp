/*
 * Gives the fuzz targets files that readers can open by path. One kind lives in anonymous memory
 * and is rewritten for each input; the other is a folder for inputs whose names matter. Both throw
 * std::runtime_error when the system refuses a file. A folder carries its process number in its
 * name, so that a later run can clear away what a crashed one left behind.
 */
#include "fuzz_files.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

namespace plotwise::fuzz {
namespace {

void WriteAll(int fd, std::string_view bytes, const std::string& path)
{
    // A write may take only part of the bytes, so the view shrinks by what was taken until nothing
    // is left.
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too, since going round again without progress could loop for
        // ever.
        if (wrote <= 0)
            throw std::runtime_error("cannot write " + path);
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
}

// Removes the folders of inputs left by fuzzers that ended without removing
// them (a crash is the end of a found fault): their names hold the process.
void RemoveFoldersOfEndedProcesses(const std::string& base)
{
    DIR* const folder = ::opendir(base.c_str());
    if (folder == nullptr)
        return;
    while (const dirent* entry = ::readdir(folder)) {
        int pid = 0;
        int end = 0;
        // %n is stored only once the dash after the number has matched, so "plotwise-fuzz-12"
        // leaves end at 0 and is passed over. Only ESRCH proves the process gone: EPERM means that
        // it runs under another user.
        if (std::sscanf(entry->d_name, "plotwise-fuzz-%d-%n", &pid, &end) != 1 || end == 0 || pid <= 0 ||
            ::kill(pid, 0) == 0 || errno != ESRCH)
            continue;
        const std::string path = base + "/" + entry->d_name;
        if (DIR* const inputs = ::opendir(path.c_str())) {
            // The entries "." and ".." come by as well, but unlink does not remove directories.
            while (const dirent* input = ::readdir(inputs))
                ::unlink((path + "/" + input->d_name).c_str());
            ::closedir(inputs);
        }
        ::rmdir(path.c_str());
    }
    ::closedir(folder);
}

} // namespace

MemoryFile::MemoryFile() : fd_(::memfd_create("plotwise-fuzz", MFD_CLOEXEC))
{
    if (fd_ < 0)
        throw std::runtime_error("memfd_create failed");
    path_ = "/proc/self/fd/" + std::to_string(fd_);
}

MemoryFile::~MemoryFile()
{
    ::close(fd_);
}

void MemoryFile::Set(std::string_view bytes)
{
    // Truncating leaves the write offset where it was; without the seek, a shorter input would
    // start after a hole of zeros.
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0)
        throw std::runtime_error("cannot empty " + path_);
    WriteAll(fd_, bytes, path_);
}

InputFolder::InputFolder()
{
    for (const char* base : {"/dev/shm", "/tmp"}) {
        RemoveFoldersOfEndedProcesses(base);
        // mkdtemp replaces the six X's in place, so the pattern itself becomes the path.
        std::string pattern = std::string(base) + "/plotwise-fuzz-" + std::to_string(::getpid()) + "-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
            return;
        }
    }
    throw std::runtime_error("cannot make a folder for the inputs");
}

InputFolder::~InputFolder()
{
    // rmdir takes only an empty folder, so the files go first.
    Clear();
    ::rmdir(path_.c_str());
}

std::string InputFolder::Write(const std::string& name, std::string_view bytes)
{
    const std::string path = path_ + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot make " + path);
    // A name written twice is listed once.
    if (std::find(files_.begin(), files_.end(), path) == files_.end())
        files_.push_back(path);
    WriteAll(fd, bytes, path);
    ::close(fd);
    return path;
}

void InputFolder::Clear()
{
    for (const std::string& file : files_)
        ::unlink(file.c_str());
    files_.clear();
}

std::string FileNameFrom(std::string_view name)
{
    // The cut counts bytes, so it can split a UTF-8 character.
    std::string file(name.substr(0, 200));
    for (char& c : file)
        if (c == '/' || c == '\0')
            c = '_';
    if (file.empty() || file == "." || file == "..")
        file = "_";
    return file;
}

} // namespace plotwise::fuzz
