/*
 * Builds zip and gzip bytes in memory and drains a reader into a string, keeping the error that
 * ended it. ZipBytes appends the headers and data of the members to one string while it collects
 * their directory entries in a second, then joins the two and closes with the end records. Numbers
 * go out low byte first through Put16, on which Put32 and Put64 build. Packing is done by zlib in
 * a single call, into a buffer sized beforehand for the worst case.
 */
#include "io/test_archives.h"

#include "io/file_error.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>
#include <zlib.h>

namespace plotwise::test {
namespace {

// Bits above the lowest 16 are dropped. 0x031e goes out as the bytes 1e 03.
void Put16(std::string& out, unsigned value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void Put32(std::string& out, std::uint32_t value)
{
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

void Put64(std::string& out, std::uint64_t value)
{
    Put32(out, static_cast<std::uint32_t>(value));
    Put32(out, static_cast<std::uint32_t>(value >> 32));
}

// Raw deflate data, as zip holds it.
std::string Deflate(std::string_view bytes)
{
    z_stream stream{};
    // Negative window bits make zlib leave out its own header and check sum; the zip records carry
    // the CRC instead.
    if (deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("zlib: deflateInit2");
    // With deflateBound's worst case as the room, one call with Z_FINISH can take all input and
    // reach Z_STREAM_END; another result is thrown as an error.
    std::string packed(deflateBound(&stream, bytes.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(packed.data());
    stream.avail_out = static_cast<uInt>(packed.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
        throw std::runtime_error("zlib: deflate");
    packed.resize(stream.total_out);
    deflateEnd(&stream);
    return packed;
}

} // namespace

std::string ZipBytes(const std::vector<TestMember>& members)
{
    constexpr unsigned kTime = 0x6000; // 12:00:00
    constexpr unsigned kDate = 0x5821; // 2024-01-01
    std::string zip;
    std::string directory;
    for (const TestMember& member : members) {
        // back() on an empty name would be undefined, hence the check before it. A folder is
        // written as stored even though TestMember's default packing is Deflated.
        const bool folder = !member.name.empty() && member.name.back() == '/';
        const bool deflated = member.packing == Packing::Deflated && !folder;
        const std::string data = deflated ? Deflate(member.bytes) : member.bytes;
        // The CRC is that of the unpacked bytes, whatever the packing.
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(member.bytes.data()), static_cast<uInt>(member.bytes.size())));
        // Bit 0 marks encryption, bit 3 says that sizes and CRC follow the data, and bit 11
        // (0x800) says that the name is UTF-8.
        const unsigned flags =
            (member.packing == Packing::Encrypted ? 1u : 0u) | (member.sizes_after ? 8u : 0u) | 0x800u;
        // Taken before the header is appended, so that the directory entry points at the header's
        // first byte.
        const auto offset = static_cast<std::uint32_t>(zip.size());
        // The run of fields that a member's header and its directory entry share. With sizes_after
        // the header gets zeros for CRC and sizes, while the directory entry still gets the real
        // values.
        auto common = [&](std::string& out, bool in_header) {
            Put16(out, 20);
            Put16(out, flags);
            Put16(out, deflated ? 8 : 0);
            Put16(out, kTime);
            Put16(out, kDate);
            const bool sizes = !in_header || !member.sizes_after;
            Put32(out, sizes ? crc : 0);
            Put32(out, sizes ? static_cast<std::uint32_t>(data.size()) : 0);
            Put32(out, sizes ? static_cast<std::uint32_t>(member.bytes.size()) : 0);
            Put16(out, static_cast<unsigned>(member.name.size()));
            Put16(out, 0);
        };
        Put32(zip, 0x04034b50);
        common(zip, true);
        zip += member.name;
        zip += data;
        if (member.sizes_after) {
            Put32(zip, 0x08074b50);
            Put32(zip, crc);
            Put32(zip, static_cast<std::uint32_t>(data.size()));
            Put32(zip, static_cast<std::uint32_t>(member.bytes.size()));
        }
        Put32(directory, 0x02014b50);
        Put16(directory, 0x031e); // made on Unix
        common(directory, false);
        Put16(directory, 0); // comment
        Put16(directory, 0); // disk
        Put16(directory, 0); // internal attributes
        // The upper half is the Unix mode, 040755 for a folder and 0100644 for a file; 0x10 is the
        // DOS folder bit.
        Put32(directory, folder ? 0x41ed0010u : 0x81a40000u);
        Put32(directory, offset);
        directory += member.name;
    }
    const std::uint64_t directory_offset = zip.size();
    zip += directory;
    const std::uint64_t count = members.size();
    // The plain end record counts in 16 bits. For 100,000 members it says 0xFFFF, and the real
    // count stands in the Zip64 record.
    if (count > 0xFFFF) {
        const std::uint64_t end64 = zip.size();
        Put32(zip, 0x06064b50);
        // The length of what follows in this record: 2 + 2 + 4 + 4 + 4 * 8 = 44 bytes.
        Put64(zip, 44);
        Put16(zip, 45);
        Put16(zip, 45);
        Put32(zip, 0);
        Put32(zip, 0);
        Put64(zip, count);
        Put64(zip, count);
        Put64(zip, directory.size());
        Put64(zip, directory_offset);
        Put32(zip, 0x07064b50);
        Put32(zip, 0);
        Put64(zip, end64);
        Put32(zip, 1);
    }
    Put32(zip, 0x06054b50);
    Put16(zip, 0);
    Put16(zip, 0);
    Put16(zip, static_cast<unsigned>(std::min<std::uint64_t>(count, 0xFFFF)));
    Put16(zip, static_cast<unsigned>(std::min<std::uint64_t>(count, 0xFFFF)));
    Put32(zip, static_cast<std::uint32_t>(directory.size()));
    Put32(zip, static_cast<std::uint32_t>(directory_offset));
    Put16(zip, 0);
    return zip;
}

std::string GzipBytes(std::string_view bytes)
{
    z_stream stream{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer around the data.
    if (deflateInit2(&stream, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("zlib: deflateInit2");
    std::string packed(deflateBound(&stream, bytes.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(packed.data());
    stream.avail_out = static_cast<uInt>(packed.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
        throw std::runtime_error("zlib: deflate");
    packed.resize(stream.total_out);
    deflateEnd(&stream);
    return packed;
}

ReadOut ReadToEnd(ByteReader& reader, std::size_t read_size)
{
    ReadOut out;
    std::vector<char> buffer(read_size);
    try {
        // A read of 0 bytes is the end. What was appended before a FileError stays in `content`,
        // so tests can check the part read before it.
        while (const std::size_t got = reader.Read(buffer.data(), buffer.size()))
            out.content.append(buffer.data(), got);
    } catch (const FileError& error) {
        out.error = error.what();
        out.error_path = error.path();
    }
    return out;
}

} // namespace plotwise::test
