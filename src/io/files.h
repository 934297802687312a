#pragma once

#include "io/byte_buffer.h"
#include "io/signal_cleanup.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace plotwise {

/// A source of bytes read in blocks.
class ByteReader {
public:
    virtual ~ByteReader() = default;
    /// Reads up to `size` bytes into `buffer`; returns 0 only at the end.
    virtual std::size_t Read(char* buffer, std::size_t size) = 0;
};

/// A sink of bytes.
class ByteWriter {
public:
    virtual ~ByteWriter() = default;
    virtual void Write(std::string_view bytes) = 0;

    /// Room for `size` bytes, to be written in place and then passed on by
    /// Wrote(count) with count <= size, before any other call. Saves a copy
    /// where the sink has a buffer of its own.
    virtual char* Room(std::size_t size)
    {
        if (room_.size() < size)
            room_.resize(size);
        return room_.data();
    }
    virtual void Wrote(std::size_t count) { Write(std::string_view(room_.data(), count)); }

private:
    std::vector<char> room_;
};

/// The path by which InputFile reads standard input.
inline constexpr std::string_view kStandardInput = "-";

/// Writes all of `size` bytes at `data` to `fd`, going on after interrupted
/// and short writes. Returns 0, or the error that stopped it.
int WriteFully(int fd, const char* data, std::size_t size);

/// True when `path` names a regular file (following symbolic links).
bool IsRegularFile(const std::string& path);

/// True when `path` names something that is not a folder.
bool IsExistingFile(const std::string& path);

/// What tells one file from another, whatever path reaches it.
struct FileId {
    dev_t device;
    ino_t inode;
    auto operator<=>(const FileId&) const = default;
};

/// The identity of the file at `path` (following symbolic links), or none
/// when nothing is there.
std::optional<FileId> FileIdOf(const std::string& path);

/// The folder part of `path` ("." when it has none).
std::string FolderOf(const std::string& path);

/// The file-name part of `path`.
std::string FileNameOf(const std::string& path);

/// `dir` made absolute against the current folder, with "." and ".." parts
/// resolved and no trailing separator (except for the root itself).
/// Throws FileError when the current folder is needed and cannot be found.
std::string NormalisedFolder(std::string_view dir);

/// `folder` joined with `name` by one separator.
std::string JoinPath(const std::string& folder, const std::string& name);

/// A file opened for reading, or standard input for kStandardInput; closed
/// by its destructor.
class InputFile final : public ByteReader {
public:
    explicit InputFile(std::string path);
    ~InputFile() override;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    std::size_t Read(char* buffer, std::size_t size) override;
    /// Reads from the start again, for a second pass; throws FileError where
    /// the file cannot (a pipe).
    void Rewind();
    /// Closes the file, reporting a failure as FileError.
    void Close();
    const std::string& path() const noexcept { return path_; }

private:
    std::string path_;
    int fd_ = -1;
};

/// How AtomicFile::Commit() puts a new file in place of an older one.
enum class Replacing {
    /// By rename(2). ext4 and others then write the new file out before the
    /// call returns, so that a crash soon after cannot leave it empty; for a
    /// large file that is a wait of tens of milliseconds.
    Durably,
    /// By swapping the two names and removing the older file: the file is
    /// in place just as atomically, and the disk catches up in its own time,
    /// as it does for a file written where none was. For output that is
    /// cheap to make again.
    Quickly,
};

/// A file written under a temporary name in its final folder and renamed onto
/// its final name by Commit(), so a failed write never replaces a good file.
/// Until then nothing of the final name is touched; the destructor removes
/// the temporary file of an uncommitted write, and so do the signals that
/// RemoveTemporaryFilesOnSignals() handles. The temporary name tells the
/// writing process, and the first file made in a folder removes there what
/// writers killed outright or crashed left (RemoveTemporaryFilesOfEndedProcesses).
class AtomicFile final : public ByteWriter {
public:
    /// Creates the temporary file beside `final_path` with permissions `mode`
    /// (less the umask). Errors name `final_path`.
    explicit AtomicFile(std::string final_path, unsigned mode = 0666, Replacing replacing = Replacing::Durably);
    ~AtomicFile() override;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    void Write(std::string_view bytes) override;
    char* Room(std::size_t size) override;
    void Wrote(std::size_t count) override { used_ += count; }
    /// Writes out the buffer, closes the file and renames it onto the final name.
    void Commit();
    const std::string& final_path() const noexcept { return final_path_; }
    const std::string& temp_path() const noexcept { return temp_path_; }

private:
    void HandOverBuffer();
    void ThrowIfFailed(int error) const;
    bool SwapWithOlderFile();

    std::string final_path_;
    std::string temp_path_;
    std::optional<TemporaryFileMark> temp_mark_;
    ByteBuffer buffer_;
    std::size_t used_ = 0;
    int fd_ = -1;
    Replacing replacing_;
    bool committed_ = false;
};

/// The bytes of another reader up to its first `end` byte, which ends them
/// as the end of the source would; nothing after it is read.
class ReaderEndingAt final : public ByteReader {
public:
    ReaderEndingAt(ByteReader& source, char end) : source_(source), end_(end) {}
    std::size_t Read(char* buffer, std::size_t size) override;

private:
    ByteReader& source_;
    char end_;
    bool ended_ = false;
};

} // namespace plotwise
