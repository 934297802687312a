#include "io/files.h"

#include "io/file_error.h"
#include "io/system_calls.h"
#include "io/temporary_names.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace plotwise {
namespace {

// Pages are written in blocks this large: few system calls, and the same
// memory for a small page as for a large one.
constexpr std::size_t kWriteBufferSize = 1 << 19;

// Names that no user file shares: a dot (hidden), the program's name, the
// writing process and a random part; O_EXCL makes the creation fail rather
// than reuse a file. Telling the process lets a later write in the folder
// remove what one killed or crashed left.
std::string TemporaryName(const std::string& folder)
{
    return JoinPath(folder, TemporaryFileName());
}

} // namespace

int WriteFully(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = Sys().write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (written == 0)
            return ENOSPC;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

bool IsExistingFile(const std::string& path)
{
    struct stat info {};
    return Sys().stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

std::optional<FileId> FileIdOf(const std::string& path)
{
    struct stat info {};
    if (Sys().stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return FileId{info.st_dev, info.st_ino};
}

std::string FolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string FileNameOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string NormalisedFolder(std::string_view dir)
{
    // A relative folder needs the current folder, which may have been removed:
    // that is reported like any other file failure, naming the folder.
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(std::filesystem::path(dir), error);
    if (error)
        throw FileError(error.value(), std::string(dir));
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

bool IsRegularFile(const std::string& path)
{
    struct stat info {};
    return path != kStandardInput && Sys().stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string JoinPath(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    if (folder.back() == '/')
        return folder + name;
    return folder + '/' + name;
}

InputFile::InputFile(std::string path) : path_(std::move(path))
{
    // A FIFO is opened as cat opens it: the open waits for a writer, and
    // reading goes on until every writer has closed it.
    if (path_ == kStandardInput) {
        path_ = "standard input";
        fd_ = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    } else {
        fd_ = Sys().open(path_.c_str(), O_RDONLY | O_CLOEXEC, 0);
    }
    if (fd_ < 0)
        ThrowFileError(path_);
}

InputFile::~InputFile()
{
    if (fd_ >= 0)
        Sys().close(fd_);
}

std::size_t InputFile::Read(char* buffer, std::size_t size)
{
    for (;;) {
        const ssize_t got = Sys().read(fd_, buffer, size);
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno != EINTR)
            ThrowFileError(path_);
    }
}

void InputFile::Rewind()
{
    if (::lseek(fd_, 0, SEEK_SET) != 0)
        ThrowFileError(path_);
}

void InputFile::Close()
{
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && Sys().close(fd) != 0)
        ThrowFileError(path_);
}

AtomicFile::AtomicFile(std::string final_path, unsigned mode, Replacing replacing)
    : final_path_(std::move(final_path)), replacing_(replacing)
{
    // Everything that may fail to allocate comes before the file is made:
    // no destructor runs for an object never made, and the temporary file
    // would stay behind.
    buffer_.resize(kWriteBufferSize);
    const std::string folder = FolderOf(final_path_);
    RemoveTemporaryFilesOfEndedProcessesOnce(folder);
    // A signal between making the file and marking it would leave it.
    const EndSignalsDeferred deferred;
    for (int attempt = 0; fd_ < 0; ++attempt) {
        temp_path_ = TemporaryName(folder);
        fd_ = Sys().open(temp_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd_ < 0 && (errno != EEXIST || attempt > 100)) {
            // "File not found" would seem to be about the file being made.
            struct stat info {};
            if (errno == ENOENT && Sys().stat(folder.c_str(), &info) != 0 && errno == ENOENT)
                throw FileError(ENOENT, folder, "The folder does not exist");
            ThrowFileError(final_path_);
        }
    }
    temp_mark_.emplace(temp_path_);
}

AtomicFile::~AtomicFile()
{
    if (committed_)
        return;
    if (fd_ >= 0)
        Sys().close(fd_);
    Sys().unlink(temp_path_.c_str());
    temp_mark_.reset();
}

void AtomicFile::Write(std::string_view bytes)
{
    while (!bytes.empty()) {
        const std::size_t part = std::min(bytes.size(), kWriteBufferSize);
        std::memcpy(Room(part), bytes.data(), part);
        Wrote(part);
        bytes.remove_prefix(part);
    }
}

char* AtomicFile::Room(std::size_t size)
{
    if (used_ + size > buffer_.size()) {
        HandOverBuffer();
        if (size > buffer_.size())
            buffer_.resize(size);
    }
    return buffer_.data() + used_;
}

void AtomicFile::HandOverBuffer()
{
    if (used_ == 0)
        return;
    ThrowIfFailed(WriteFully(fd_, buffer_.data(), used_));
    used_ = 0;
}

void AtomicFile::ThrowIfFailed(int error) const
{
    if (error != 0) {
        errno = error;
        ThrowFileError(final_path_);
    }
}

void AtomicFile::Commit()
{
    ThrowIfFailed(WriteFully(fd_, buffer_.data(), used_));
    used_ = 0;
    const int fd = fd_;
    fd_ = -1;
    if (Sys().close(fd) != 0)
        ThrowFileError(final_path_);
    if (replacing_ == Replacing::Quickly && SwapWithOlderFile()) {
        committed_ = true;
        temp_mark_.reset();
        return;
    }
    if (Sys().rename(temp_path_.c_str(), final_path_.c_str()) != 0)
        ThrowFileError(final_path_);
    committed_ = true;
    temp_mark_.reset();
}

// True when the new file has taken the older one's name; the older file is
// then removed. False, with nothing changed, when there is no older file or
// the file system cannot swap names: rename then does the work, and reports
// any error that stops it.
bool AtomicFile::SwapWithOlderFile()
{
    // A folder in the way must stay an error, as rename makes it.
    if (!IsExistingFile(final_path_) || Sys().exchange(temp_path_.c_str(), final_path_.c_str()) != 0)
        return false;
    // The page is in place. Should the older one refuse to go, it stays
    // under the hidden temporary name, like the leftover of a crash.
    Sys().unlink(temp_path_.c_str());
    return true;
}

std::size_t ReaderEndingAt::Read(char* buffer, std::size_t size)
{
    if (ended_)
        return 0;
    const std::size_t got = source_.Read(buffer, size);
    const auto* end = static_cast<const char*>(std::memchr(buffer, end_, got));
    if (end == nullptr)
        return got;
    ended_ = true;
    return static_cast<std::size_t>(end - buffer);
}

} // namespace plotwise
