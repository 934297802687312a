#include "io/zip_archive.h"

#include "io/file_error.h"
#include "io/gzip_source.h"
#include "io/system_calls.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <locale.h>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace plotwise {
namespace {

// The archive is read in blocks that grow from the first to the largest: a
// member opened on its own is often a few hundred bytes, an archive read
// through megabytes.
constexpr std::size_t kFirstBlock = 1 << 12;
constexpr std::size_t kBlock = 1 << 16;

// A zip file opened for reading, which passes over bytes by seeking.
class SeekableFile final : public ByteReader {
public:
    explicit SeekableFile(std::string path) : path_(std::move(path))
    {
        fd_ = Sys().open(path_.c_str(), O_RDONLY | O_CLOEXEC, 0);
        if (fd_ < 0)
            ThrowFileError(path_);
        struct stat info {};
        if (::fstat(fd_, &info) != 0) {
            const int error = errno;
            Sys().close(fd_);
            throw FileError(error, path_);
        }
        if (S_ISDIR(info.st_mode)) {
            Sys().close(fd_);
            throw FileError(EISDIR, path_);
        }
        size_ = S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
        seekable_ = S_ISREG(info.st_mode);
    }
    ~SeekableFile() override { Sys().close(fd_); }
    SeekableFile(const SeekableFile&) = delete;
    SeekableFile& operator=(const SeekableFile&) = delete;

    std::size_t Read(char* buffer, std::size_t size) override
    {
        for (;;) {
            const ssize_t got = Sys().read(fd_, buffer, size);
            if (got >= 0) {
                position_ += static_cast<std::uint64_t>(got);
                return static_cast<std::size_t>(got);
            }
            if (errno != EINTR)
                ThrowFileError(path_);
        }
    }
    // Passes over up to `count` bytes, never beyond the end; returns how
    // many. 0 where the file cannot seek: the bytes are then read.
    std::uint64_t Skip(std::uint64_t count)
    {
        if (!seekable_)
            return 0;
        const std::uint64_t skipped = std::min(count, size_ - std::min(size_, position_));
        SeekTo(position_ + skipped);
        return skipped;
    }
    void SeekTo(std::uint64_t offset)
    {
        if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0)
            ThrowFileError(path_);
        position_ = offset;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::uint64_t position_ = 0;
    bool seekable_ = false;
};

// libarchive turns names into the current locale's character set, and drops
// one it cannot turn (any name beyond ASCII, in the C locale). Its calls are
// made in a UTF-8 locale of the calling thread's own, so that names stay the
// bytes the archive holds, and the program's locale is left alone.
class Utf8Names {
public:
    Utf8Names() noexcept
    {
        static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (utf8 != static_cast<locale_t>(nullptr))
            previous_ = uselocale(utf8);
    }
    ~Utf8Names()
    {
        if (previous_ != static_cast<locale_t>(nullptr))
            uselocale(previous_);
    }
    Utf8Names(const Utf8Names&) = delete;
    Utf8Names& operator=(const Utf8Names&) = delete;

private:
    locale_t previous_ = static_cast<locale_t>(nullptr);
};

// libarchive's words, to follow "(": its first letter in lower case unless
// it starts a word in capitals ("ZIP").
std::string Reason(const char* text)
{
    std::string reason = text != nullptr && *text != '\0' ? text : "unreadable";
    if (reason.size() > 1 && reason[0] >= 'A' && reason[0] <= 'Z' && !(reason[1] >= 'A' && reason[1] <= 'Z'))
        reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
    return reason;
}

} // namespace

bool IsZipHead(std::string_view head)
{
    return head.size() >= 4 && head[0] == 'P' && head[1] == 'K' &&
           ((head[2] == '\3' && head[3] == '\4') || (head[2] == '\5' && head[3] == '\6'));
}

struct ZipReader::Archive {
    // The current member's data, read through libarchive.
    class MemberData final : public ByteReader {
    public:
        explicit MemberData(Archive& archive) : archive_(archive) {}
        std::size_t Read(char* buffer, std::size_t size) override { return archive_.ReadData(buffer, size); }

    private:
        Archive& archive_;
    };

    Archive(ByteReader& from, std::string archive_name, int archive_depth)
        : source(from), seekable(dynamic_cast<SeekableFile*>(&from)), name(std::move(archive_name)),
          depth(archive_depth), data(*this)
    {
        // Not zeroed: every byte is read into before it is used.
        block.reset(new char[kBlock]);
        const Utf8Names names;
        handle = archive_read_new();
        if (handle == nullptr)
            throw std::bad_alloc();
        archive_read_support_format_zip_streamable(handle);
        const int status = archive_read_open2(handle, this, nullptr, ReadBlock, SkipBytes, nullptr);
        if (status != ARCHIVE_OK) {
            const std::string reason = Reason(archive_error_string(handle));
            archive_read_free(handle);
            RethrowSourceFailure();
            throw FileError(EIO, name, "The file is no zip archive (" + reason + ")");
        }
    }
    ~Archive() { archive_read_free(handle); }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // A failure of the bytes below (a read error, gzip data cut off) is
    // reported as itself, naming the file it concerns.
    void RethrowSourceFailure()
    {
        if (failure) {
            std::exception_ptr thrown = failure;
            failure = nullptr;
            std::rethrow_exception(thrown);
        }
    }

    static la_ssize_t ReadBlock(struct archive* handle, void* client, const void** buffer)
    {
        auto& self = *static_cast<Archive*>(client);
        *buffer = self.block.get();
        // Nothing thrown may cross libarchive's C frames: it is kept and
        // thrown again once libarchive has returned.
        try {
            const std::size_t got = self.source.Read(self.block.get(), self.block_size);
            self.block_size = std::min(2 * self.block_size, kBlock);
            if (got == 0)
                self.source_ended = true;
            return static_cast<la_ssize_t>(got);
        } catch (...) {
            self.failure = std::current_exception();
            archive_set_error(handle, EIO, "read failed");
            return -1;
        }
    }

    static la_int64_t SkipBytes(struct archive* handle, void* client, la_int64_t request)
    {
        auto& self = *static_cast<Archive*>(client);
        if (self.seekable == nullptr || request <= 0)
            return 0;
        try {
            return static_cast<la_int64_t>(self.seekable->Skip(static_cast<std::uint64_t>(request)));
        } catch (...) {
            self.failure = std::current_exception();
            archive_set_error(handle, EIO, "seek failed");
            return -1;
        }
    }

    const ZipMember* Next()
    {
        for (;;) {
            has_member = false;
            struct archive_entry* entry = nullptr;
            const Utf8Names names;
            const int status = archive_read_next_header(handle, &entry);
            if (status == ARCHIVE_EOF)
                return nullptr;
            if (status < ARCHIVE_WARN)
                ThrowArchiveError(status);
            if (archive_entry_filetype(entry) == AE_IFDIR)
                continue;
            const char* utf8 = archive_entry_pathname_utf8(entry);
            const char* raw = utf8 != nullptr ? utf8 : archive_entry_pathname(entry);
            member.name = raw != nullptr ? raw : "";
            member.size.reset();
            if (archive_entry_size_is_set(entry) != 0)
                member.size = static_cast<std::uint64_t>(archive_entry_size(entry));
            member.offset = static_cast<std::uint64_t>(archive_read_header_position(handle));
            member.encrypted = archive_entry_is_encrypted(entry) != 0;
            has_member = true;
            data_failure.reset();
            block_left = 0;
            member_bytes = 0;
            return &member;
        }
    }

    [[noreturn]] void ThrowArchiveError(int status)
    {
        RethrowSourceFailure();
        const std::string reason = Reason(archive_error_string(handle));
        if (source_ended && status == ARCHIVE_FATAL)
            throw FileError(EIO, name, "The file ends early: the zip archive is cut off (" + reason + ")");
        throw FileError(EIO, name, "The zip archive is damaged (" + reason + ")");
    }

    std::size_t ReadData(char* buffer, std::size_t size)
    {
        if (!has_member)
            return 0;
        if (member.encrypted)
            throw FileError(EACCES, MemberPath(), "The member is encrypted, and is not read");
        if (data_failure)
            throw *data_failure;
        // Block by block, so that every byte before a failure is handed out
        // before it is reported (archive_read_data drops a call's bytes).
        while (block_left == 0) {
            const void* got = nullptr;
            std::size_t count = 0;
            la_int64_t offset = 0;
            const int status = archive_read_data_block(handle, &got, &count, &offset);
            if (status == ARCHIVE_EOF) {
                has_member = false;
                return 0;
            }
            if (status < ARCHIVE_WARN)
                FailData();
            block_at = static_cast<const char*>(got);
            block_left = count;
        }
        const std::size_t count = std::min(size, block_left);
        std::memcpy(buffer, block_at, count);
        block_at += count;
        block_left -= count;
        member_bytes += count;
        return count;
    }

    [[noreturn]] void FailData()
    {
        // Further reads get the same answer, whatever libarchive would say.
        try {
            RethrowSourceFailure();
        } catch (const FileError& error) {
            data_failure = error;
            throw;
        }
        const std::string reason = Reason(archive_error_string(handle));
        data_failure = FileError(EIO, MemberPath(),
                                 source_ended ? "The file ends early: the member is cut off after " +
                                                    std::to_string(member_bytes) + " bytes of content"
                                              : "The member is damaged (" + reason + ")");
        throw *data_failure;
    }

    std::string MemberPath() const { return name + '/' + member.name; }

    ByteReader& source;
    SeekableFile* seekable;
    std::string name;
    int depth;
    MemberData data;
    std::unique_ptr<char[]> block;
    std::size_t block_size = kFirstBlock; // of the next read
    struct archive* handle = nullptr;
    std::exception_ptr failure;
    bool source_ended = false;
    ZipMember member;
    bool has_member = false;
    std::optional<FileError> data_failure;
    const char* block_at = nullptr; // of the current member's data, not yet handed out
    std::size_t block_left = 0;
    std::uint64_t member_bytes = 0; // handed out
};

ZipReader::ZipReader(ByteReader& source, std::string name, int depth)
{
    if (depth > kMostArchiveDepth)
        throw FileError(ELOOP, name,
                        "The file lies within more than " + std::to_string(kMostArchiveDepth) +
                            " compressed files or archives, and is not read");
    archive_ = std::make_unique<Archive>(source, std::move(name), depth);
}

ZipReader::~ZipReader() = default;

const ZipMember* ZipReader::Next()
{
    return archive_->Next();
}

ByteReader& ZipReader::Data()
{
    return archive_->data;
}

std::string ZipReader::MemberPath() const
{
    return archive_->MemberPath();
}

const std::string& ZipReader::name() const noexcept
{
    return archive_->name;
}

int ZipReader::depth() const noexcept
{
    return archive_->depth;
}

ZipListing ListZipFile(const std::string& path, const std::function<bool(std::string_view)>& wanted)
{
    SeekableFile file(path);
    ZipReader zip(file, path);
    ZipListing listing;
    std::size_t listed_bytes = 0;
    const std::unique_ptr<char[]> buffer(new char[kBlock]);
    for (;;) {
        const ZipMember* member = nullptr;
        try {
            member = zip.Next();
        } catch (const FileError& error) {
            listing.damage = error;
        }
        if (member == nullptr)
            break;
        if (wanted && !wanted(member->name))
            continue;
        const std::size_t bytes = sizeof(ZipMember) + member->name.size();
        if (listed_bytes + bytes > kMostListedBytes) {
            ++listing.left_out;
            continue;
        }
        listed_bytes += bytes;
        listing.members.push_back(*member);
        // Sizes written after the data are learnt by reading it, which
        // passing over it would cost as well: only the data tells its end.
        if (!member->size && !member->encrypted) {
            try {
                std::uint64_t size = 0;
                while (const std::size_t got = zip.Data().Read(buffer.get(), kBlock))
                    size += got;
                listing.members.back().size = size;
            } catch (const FileError&) {
                // Reading the member will say what is wrong with it.
            }
        }
    }
    // Members of one name keep the archive's order.
    std::stable_sort(listing.members.begin(), listing.members.end(),
                     [](const ZipMember& a, const ZipMember& b) { return a.name < b.name; });
    return listing;
}

struct ZipFileMember::File {
    explicit File(const std::string& path) : file(path) {}
    SeekableFile file;
};

ZipFileMember::ZipFileMember(const std::string& path, const ZipMember& member, int depth)
    : file_(std::make_unique<File>(path))
{
    file_->file.SeekTo(member.offset);
    zip_ = std::make_unique<ZipReader>(file_->file, path, depth);
    const ZipMember* found = zip_->Next();
    if (found == nullptr || found->name != member.name)
        throw FileError(EIO, path + '/' + member.name,
                        "The zip archive is damaged (the member is not where the archive's listing says)");
}

ZipFileMember::~ZipFileMember() = default;

std::size_t ZipFileMember::Read(char* buffer, std::size_t size)
{
    return zip_->Data().Read(buffer, size);
}

std::string ZipFileMember::path() const
{
    return zip_->MemberPath();
}

} // namespace plotwise
