// archive_read: reads a file (or standard input) through the archive layer,
// as the program will: gzip and zip told by their first bytes and unpacked
// layer by layer to the end of every member, in one streaming pass; a zip
// file with --listed is listed in name order and each member opened on its
// own. With --gpx the content is scanned for GPX points, with --csv read as
// an activity list. Prints what it read, for timing and peak memory beside
// zcat and the plain file.
#include "io/file_error.h"
#include "io/gzip_source.h"
#include "io/zip_archive.h"
#include "track/activity_list.h"
#include "track/gpx_scanner.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace plotwise;

constexpr const char* kUsage =
    "usage: archive_read [--gpx | --csv] [--listed] FILE|-\n"
    "Reads FILE through gzip and zip as far as they go and prints the bytes (or points, or activities)\n"
    "read; --listed reads a zip file by its listing, each member opened on its own.\n";

enum class Content { Bytes, Gpx, ActivityList };

struct Totals {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t points = 0;
    std::uint64_t activities = 0;
    std::uint64_t errors = 0;
};

class CountingSink final : public PointSink {
public:
    void Point(const TrackPoint&) override { ++points; }
    bool WantsValues() const override { return false; }
    std::uint64_t points = 0;
};

// The bytes of another reader with its first four read ahead.
class HeadReader final : public ByteReader {
public:
    explicit HeadReader(ByteReader& source) : source_(source)
    {
        char more[4];
        while (head_.size() < 4) {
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

void Report(const FileError& error, Totals& totals)
{
    std::fprintf(stderr, "archive_read: %s: %s\n", error.path().c_str(), error.what());
    ++totals.errors;
}

void ReadContent(ByteReader& reader, Content content, Totals& totals)
{
    ++totals.files;
    if (content == Content::ActivityList) {
        totals.activities += ReadActivityList(reader).activities;
        return;
    }
    if (content == Content::Gpx) {
        CountingSink sink;
        ScanGpxPoints(reader, sink);
        totals.points += sink.points;
        return;
    }
    static std::vector<char> buffer(1 << 19);
    while (const std::size_t got = reader.Read(buffer.data(), buffer.size()))
        totals.bytes += got;
}

void Read(ByteReader& reader, const std::string& name, int depth, Content content, Totals& totals)
{
    HeadReader head(reader);
    try {
        if (IsGzipHead(head.head())) {
            GzipReader gzip(head, name, depth);
            Read(gzip, name, depth + 1, content, totals);
        } else if (IsZipHead(head.head())) {
            ZipReader zip(head, name, depth);
            while (zip.Next() != nullptr)
                Read(zip.Data(), zip.MemberPath(), depth + 1, content, totals);
        } else {
            ReadContent(head, content, totals);
        }
    } catch (const FileError& error) {
        Report(error, totals);
    }
}

} // namespace

int main(int argc, char** argv)
{
    Content content = Content::Bytes;
    bool listed = false;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--gpx")
            content = Content::Gpx;
        else if (arg == "--csv")
            content = Content::ActivityList;
        else if (arg == "--listed")
            listed = true;
        else if (path == nullptr && (arg == "-" || arg.substr(0, 1) != "-"))
            path = argv[i];
        else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (path == nullptr) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    Totals totals;
    try {
        if (listed) {
            const ZipListing listing = ListZipFile(path);
            if (listing.damage)
                Report(*listing.damage, totals);
            for (const ZipMember& member : listing.members) {
                try {
                    ZipFileMember reader(path, member);
                    Read(reader, reader.path(), 2, content, totals);
                } catch (const FileError& error) {
                    Report(error, totals);
                }
            }
        } else {
            InputFile file(path);
            Read(file, file.path(), 1, content, totals);
        }
    } catch (const FileError& error) {
        Report(error, totals);
    }
    std::printf("%" PRIu64 " files, %" PRIu64 " bytes, %" PRIu64 " points, %" PRIu64 " activities, %" PRIu64
                " errors\n",
                totals.files, totals.bytes, totals.points, totals.activities, totals.errors);
    return totals.errors == 0 ? 0 : 1;
}
