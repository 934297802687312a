#include "io/gzip_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <zlib.h>

namespace plotwise {
namespace {

// Compressed bytes are read in blocks this large; the content goes straight
// into the caller's buffer.
constexpr std::size_t kInputBlock = 1 << 16;

// zlib's window bits for gzip data (16 + the largest window).
constexpr int kGzipWindowBits = 16 + MAX_WBITS;

constexpr unsigned char kMagic0 = 0x1f;
constexpr unsigned char kMagic1 = 0x8b;

} // namespace

bool IsGzipHead(std::string_view head)
{
    return head.size() >= 2 && static_cast<unsigned char>(head[0]) == kMagic0 &&
           static_cast<unsigned char>(head[1]) == kMagic1;
}

struct GzipReader::Inflater {
    z_stream stream{};
};

GzipReader::GzipReader(ByteReader& source, std::string name, int depth) : source_(source), name_(std::move(name))
{
    if (depth > kMostArchiveDepth)
        throw FileError(ELOOP, name_,
                        "The file lies within more than " + std::to_string(kMostArchiveDepth) +
                            " compressed files or archives, and is not read");
    // Not zeroed: every byte is read into before it is used.
    input_.reset(new unsigned char[kInputBlock]);
    inflater_ = std::make_unique<Inflater>();
    if (inflateInit2(&inflater_->stream, kGzipWindowBits) != Z_OK)
        throw std::bad_alloc();
    inflater_->stream.next_in = input_.get();
    inflater_->stream.avail_in = 0;
}

GzipReader::~GzipReader()
{
    inflateEnd(&inflater_->stream);
}

// Reads more compressed bytes after the `keep` unread ones, which move to the
// front; false when the source has ended.
bool GzipReader::Refill(std::size_t keep)
{
    z_stream& stream = inflater_->stream;
    if (keep > 0)
        std::memmove(input_.get(), stream.next_in, keep);
    stream.next_in = input_.get();
    stream.avail_in = static_cast<uInt>(keep);
    if (source_ended_)
        return false;
    const std::size_t got = source_.Read(reinterpret_cast<char*>(input_.get()) + keep, kInputBlock - keep);
    if (got == 0) {
        source_ended_ = true;
        return false;
    }
    stream.avail_in += static_cast<uInt>(got);
    return true;
}

// Between members: true when the next bytes start one (it is then begun),
// false at the end of the data.
bool GzipReader::StartMember()
{
    z_stream& stream = inflater_->stream;
    while (stream.avail_in < 2 && Refill(stream.avail_in)) {
    }
    const bool magic = stream.avail_in >= 2 && stream.next_in[0] == kMagic0 && stream.next_in[1] == kMagic1;
    if (!magic) {
        if (members_ == 0)
            throw FileError(EIO, name_, stream.avail_in == 0 ? "The file is empty" : "The file is no gzip file");
        return false;
    }
    if (members_ > 0 && inflateReset(&stream) != Z_OK)
        ThrowDamaged(stream.msg);
    in_member_ = true;
    return true;
}

std::size_t GzipReader::Read(char* buffer, std::size_t size)
{
    if (ended_ || size == 0)
        return 0;
    z_stream& stream = inflater_->stream;
    // zlib counts in 32 bits; the rest of a larger buffer waits for the next call.
    const auto room = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = room;
    if (!damage_.empty())
        ThrowDamaged(damage_.c_str());
    while (stream.avail_out == room) {
        if (!in_member_ && !StartMember()) {
            ended_ = true;
            break;
        }
        if (stream.avail_in == 0 && !Refill(0))
            ThrowEndsEarly();
        const int status = inflate(&stream, Z_NO_FLUSH);
        if (status == Z_STREAM_END) {
            in_member_ = false;
            ++members_;
        } else if (status == Z_MEM_ERROR) {
            throw std::bad_alloc();
        } else if (status != Z_OK && status != Z_BUF_ERROR) {
            // What came before the damage is handed out first; the error
            // comes with the next call.
            damage_ = stream.msg != nullptr ? stream.msg : "unreadable";
            if (stream.avail_out != room)
                break;
            ThrowDamaged(damage_.c_str());
        }
    }
    const std::size_t count = room - stream.avail_out;
    content_bytes_ += count;
    return count;
}

void GzipReader::ThrowEndsEarly() const
{
    throw FileError(EIO, name_,
                    "The file ends early: its gzip data is cut off after " + std::to_string(content_bytes_) +
                        " bytes of content");
}

void GzipReader::ThrowDamaged(const char* why) const
{
    throw FileError(EIO, name_,
                    std::string("The gzip data is damaged (") + (why != nullptr ? why : "unreadable") + ") after " +
                        std::to_string(content_bytes_) + " bytes of content");
}

std::size_t ReaderEndingAtError::Read(char* buffer, std::size_t size)
{
    if (error_)
        return 0;
    try {
        return source_.Read(buffer, size);
    } catch (const FileError& error) {
        error_ = std::make_unique<FileError>(error);
        return 0;
    }
}

} // namespace plotwise
