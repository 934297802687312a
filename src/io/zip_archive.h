#pragma once

#include "io/file_error.h"
#include "io/files.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plotwise {

/// True when `head`, the first bytes of a file, begins as a zip archive does
/// (a member's header, or the end of an empty archive).
bool IsZipHead(std::string_view head);

/// A file in a zip archive (folders are not members here).
struct ZipMember {
    /// Its name in the archive, folders separated by '/'. Only ever a name:
    /// nothing is written to disk under it.
    std::string name;
    /// Its unpacked size, where the archive says it before the data.
    std::optional<std::uint64_t> size;
    /// Where its header lies in the archive.
    std::uint64_t offset = 0;
    /// Encrypted members are listed but not read.
    bool encrypted = false;
};

/// A zip archive read as a stream from another reader: its members one
/// after another in the order the archive holds them, each readable while
/// it is the current one. Nothing is written to disk and nothing of a member
/// is held, so memory stays the same however many members there are and
/// however large; an archive inside another, or inside gzip data, is read
/// the same way from the outer one's member.
class ZipReader {
public:
    /// `name` is the archive's name in messages; `depth` counts this layer
    /// and those it lies in (1 for a zip file). Throws FileError when
    /// `depth` exceeds kMostArchiveDepth.
    ZipReader(ByteReader& source, std::string name, int depth = 1);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    /// The next member, or none at the end; what is left of the current one
    /// is passed over. Throws FileError for an archive that is damaged or
    /// none at all.
    const ZipMember* Next();
    /// The current member's bytes, unpacked as they are read. Reading throws
    /// FileError naming the member (MemberPath()) for one that is encrypted,
    /// damaged, cut off or packed by a method this program does not read.
    ByteReader& Data();
    /// The current member as messages name it: the archive's name, '/', the
    /// member's name.
    std::string MemberPath() const;
    const std::string& name() const noexcept;
    int depth() const noexcept;

private:
    struct Archive;
    std::unique_ptr<Archive> archive_;
};

/// At most this many bytes of names (and the rest of each member's listing)
/// are kept by ListZipFile; a hundred thousand members of usual names take
/// less than half of it.
inline constexpr std::size_t kMostListedBytes = 16u << 20;

/// The members of a zip file, in name order.
struct ZipListing {
    std::vector<ZipMember> members;
    /// Members beyond kMostListedBytes, counted only.
    std::uint64_t left_out = 0;
    /// What ended the listing before the archive's end (damage, a cut): the
    /// members before it are listed.
    std::optional<FileError> damage;
};

/// Lists the members of the zip file at `path` that `wanted` picks by name
/// (all when it is empty), in name order, in one pass over their headers
/// that passes over their data by seeking where the archive gives its
/// length. Throws FileError when the file cannot be read or is no zip
/// archive.
ZipListing ListZipFile(const std::string& path, const std::function<bool(std::string_view)>& wanted = {});

/// One member of the zip file at `path`, as ListZipFile listed it, read from
/// its header on: members are read each on its own, in any order, several
/// at once if need be, in memory that does not depend on the archive.
class ZipFileMember final : public ByteReader {
public:
    /// Opens the file at the member; `depth` is that of the archive. Throws
    /// FileError, also when the member is not where the listing said.
    ZipFileMember(const std::string& path, const ZipMember& member, int depth = 1);
    ~ZipFileMember() override;
    ZipFileMember(const ZipFileMember&) = delete;
    ZipFileMember& operator=(const ZipFileMember&) = delete;

    /// Throws FileError naming the member, as ZipReader::Data() does.
    std::size_t Read(char* buffer, std::size_t size) override;
    /// The member as messages name it: the archive's path, '/', its name.
    std::string path() const;

private:
    struct File;
    std::unique_ptr<File> file_;
    std::unique_ptr<ZipReader> zip_;
};

} // namespace plotwise
