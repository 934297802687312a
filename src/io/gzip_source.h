#pragma once

#include "io/file_error.h"
#include "io/files.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace plotwise {

/// How deeply compressed files and archives may lie within each other (a
/// gzip in a zip in a zip ...). Deeper ones are refused: a file that unpacks
/// to itself would otherwise be read for ever.
inline constexpr int kMostArchiveDepth = 4;

/// True when `head`, the first bytes of a file, begins as gzip data does.
bool IsGzipHead(std::string_view head);

/// The content of gzip data read from another reader, unpacked as it is
/// read, in memory that stays the same however large the content: nothing is
/// held and nothing written to disk. Members one after another read as one
/// content; bytes after the last member that start no member are passed
/// over, as gzip does. Data cut off or damaged gives every byte before the
/// cut or the damage, then a FileError naming the file ("The file ends
/// early: ..."), so that a reader keeps what came before.
class GzipReader final : public ByteReader {
public:
    /// `name` is the file's name in messages; `depth` counts this layer and
    /// those it lies in (1 for a gzip file). Throws FileError when `depth`
    /// exceeds kMostArchiveDepth.
    GzipReader(ByteReader& source, std::string name, int depth = 1);
    ~GzipReader() override;
    GzipReader(const GzipReader&) = delete;
    GzipReader& operator=(const GzipReader&) = delete;

    std::size_t Read(char* buffer, std::size_t size) override;
    /// Bytes of content handed out so far.
    std::uint64_t content_bytes() const noexcept { return content_bytes_; }
    const std::string& name() const noexcept { return name_; }

private:
    struct Inflater;
    bool Refill(std::size_t keep);
    bool StartMember();
    [[noreturn]] void ThrowEndsEarly() const;
    [[noreturn]] void ThrowDamaged(const char* why) const;

    ByteReader& source_;
    std::string name_;
    std::unique_ptr<Inflater> inflater_;
    std::unique_ptr<unsigned char[]> input_;
    bool source_ended_ = false;
    bool in_member_ = false;
    bool ended_ = false;
    std::string damage_; // zlib's words for damage found, once it is
    std::uint64_t members_ = 0;
    std::uint64_t content_bytes_ = 0;
};

/// The bytes of another reader up to the first FileError it throws, which
/// ends them as the end of the source would; the error is kept for the
/// caller to report. A reader then reads a cut-off or damaged file as far as
/// it goes, with its own answer to a file that stops, and the caller warns of
/// where and why it stopped.
class ReaderEndingAtError final : public ByteReader {
public:
    explicit ReaderEndingAtError(ByteReader& source) : source_(source) {}
    std::size_t Read(char* buffer, std::size_t size) override;
    /// The error that ended the bytes, if one did.
    const FileError* error() const noexcept { return error_.get(); }

private:
    ByteReader& source_;
    std::unique_ptr<FileError> error_;
};

} // namespace plotwise
