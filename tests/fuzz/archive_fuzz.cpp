// libFuzzer entry: any bytes as a compressed file, a zip archive or an
// activity list, told apart by their first bytes as the program tells them.
// gzip and zip are unpacked layer by layer to the end of every member, a
// zip both as a stream and as a file whose members are opened each on its
// own, which must give the same bytes; a CSV must read the same in blocks of
// every size, within its bounds. A failed check aborts like a crash.
#include "io/file_error.h"
#include "io/gzip_source.h"
#include "io/zip_archive.h"
#include "track/activity_list.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using namespace plotwise;

// No input is unpacked beyond this many bytes in all: data that unpacks a
// thousandfold is no finding.
constexpr std::uint64_t kUnpackBudget = 8u << 20;

[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "archive oracle: %s\n", what.c_str());
    std::abort();
}

// The input handed out in blocks whose sizes come from the input.
class BytesReader final : public ByteReader {
public:
    BytesReader(std::string_view bytes, std::size_t block) : bytes_(bytes), block_(block) {}
    std::size_t Read(char* buffer, std::size_t size) override
    {
        const std::size_t count = std::min({size, block_, bytes_.size()});
        std::memcpy(buffer, bytes_.data(), count);
        bytes_.remove_prefix(count);
        return count;
    }

private:
    std::string_view bytes_;
    std::size_t block_;
};

// The bytes of another reader with its first bytes read ahead, to be told
// apart by them.
class HeadReader final : public ByteReader {
public:
    explicit HeadReader(ByteReader& source) : source_(source)
    {
        while (head_.size() < 4) {
            char more[4];
            const std::size_t got = source_.Read(more, 4 - head_.size());
            if (got == 0)
                break;
            head_.append(more, got);
        }
    }
    std::size_t Read(char* buffer, std::size_t size) override
    {
        if (given_ < head_.size()) {
            const std::size_t count = std::min(size, head_.size() - given_);
            std::memcpy(buffer, head_.data() + given_, count);
            given_ += count;
            return count;
        }
        return source_.Read(buffer, size);
    }
    std::string_view head() const { return head_; }

private:
    ByteReader& source_;
    std::string head_;
    std::size_t given_ = 0;
};

struct Budget {
    std::uint64_t left = kUnpackBudget;
};

// Reads `reader` to its end, or its error, within the budget; a gzip or zip
// inside is unpacked in turn. Returns what was read at this layer.
std::string Unpack(ByteReader& reader, const std::string& name, int depth, Budget& budget);

std::string ReadLayer(ByteReader& reader, Budget& budget)
{
    std::string content;
    char buffer[4096];
    try {
        while (budget.left > 0) {
            const std::size_t got = reader.Read(buffer, std::min<std::uint64_t>(sizeof buffer, budget.left));
            if (got == 0)
                break;
            if (got > sizeof buffer)
                Fail("a read gave more than was asked for");
            budget.left -= got;
            if (content.size() < (1u << 20))
                content.append(buffer, got);
        }
    } catch (const FileError& error) {
        if (error.path().empty() || std::strlen(error.what()) == 0)
            Fail("an error without a file or words");
    }
    return content;
}

std::string Unpack(ByteReader& reader, const std::string& name, int depth, Budget& budget)
{
    HeadReader head(reader);
    try {
        if (IsGzipHead(head.head())) {
            GzipReader gzip(head, name, depth);
            return Unpack(gzip, name, depth + 1, budget);
        }
        if (IsZipHead(head.head())) {
            ZipReader zip(head, name, depth);
            while (zip.Next() != nullptr && budget.left > 0)
                Unpack(zip.Data(), zip.MemberPath(), depth + 1, budget);
            return {};
        }
    } catch (const FileError& error) {
        if (error.path().empty() || std::strlen(error.what()) == 0)
            Fail("an error without a file or words");
        return {};
    }
    return ReadLayer(head, budget);
}

// A zip as a file: listed, each member opened on its own, whose bytes must be
// those the stream gave for the member at the same place.
void CheckZipFile(std::string_view bytes)
{
    const int fd = memfd_create("archive-fuzz", MFD_CLOEXEC);
    if (fd < 0)
        return;
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        close(fd);
        return;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    std::map<std::uint64_t, std::string> streamed;
    Budget budget;
    try {
        BytesReader source(bytes, 1 << 16);
        ZipReader zip(source, path);
        while (const ZipMember* member = zip.Next()) {
            if (budget.left == 0)
                break;
            streamed.emplace(member->offset, ReadLayer(zip.Data(), budget));
        }
    } catch (const FileError&) {
    }
    try {
        const ZipListing listing = ListZipFile(path);
        for (std::size_t i = 1; i < listing.members.size(); ++i)
            if (listing.members[i - 1].name > listing.members[i].name)
                Fail("members out of name order");
        for (const ZipMember& member : listing.members) {
            if (budget.left == 0)
                break;
            const auto stream = streamed.find(member.offset);
            try {
                ZipFileMember reader(path, member);
                const std::string content = ReadLayer(reader, budget);
                if (stream != streamed.end() && content != stream->second && budget.left > 0) {
                    const std::string& shorter = content.size() < stream->second.size() ? content : stream->second;
                    const std::string& longer = content.size() < stream->second.size() ? stream->second : content;
                    if (longer.compare(0, shorter.size(), shorter) != 0)
                        Fail("a member opened on its own differs from the stream's at " +
                             std::to_string(member.offset));
                }
            } catch (const FileError& error) {
                if (error.path().empty())
                    Fail("an error without a file");
            }
        }
    } catch (const FileError&) {
    }
    close(fd);
}

using Records = std::vector<std::vector<std::string>>;

Records ReadCsv(std::string_view bytes, std::size_t block)
{
    BytesReader source(bytes, block);
    CsvReader reader(source);
    Records records;
    while (reader.Next()) {
        if (reader.fields().size() > kMostCsvColumns)
            Fail("more columns than the bound");
        for (const std::string& field : reader.fields())
            if (field.size() > kLongestCsvField)
                Fail("a field longer than the bound");
        records.push_back(reader.fields());
    }
    return records;
}

void CheckCsv(std::string_view bytes, std::size_t block)
{
    if (ReadCsv(bytes, block) != ReadCsv(bytes, 1 << 16))
        Fail("the records depend on the blocks, of " + std::to_string(block));
    BytesReader source(bytes, block);
    const ActivityList list = ReadActivityList(source);
    if (list.by_file.size() + list.without_file + list.repeated_files + list.left_out != list.activities)
        Fail("activities not accounted for");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t block = size == 0 ? 1 : 1 + data[size / 2] % 13;
    if (IsGzipHead(bytes) || IsZipHead(bytes)) {
        BytesReader source(bytes, block);
        Budget budget;
        Unpack(source, "input", 1, budget);
        if (IsZipHead(bytes))
            CheckZipFile(bytes);
    } else {
        CheckCsv(bytes, block);
    }
    return 0;
}
