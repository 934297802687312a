#pragma once

#include "io/files.h"

#include <string>
#include <string_view>
#include <vector>

namespace plotwise::test {

/// How a member of a test zip is written. An encrypted member is marked so,
/// its bytes stored as they are.
enum class Packing { Deflated, Stored, Encrypted };

/// A member of a test zip; a name ending in '/' makes a folder.
struct TestMember {
    std::string name;
    std::string bytes;
    Packing packing = Packing::Deflated;
    /// Sizes and check sum after the data (as a zip written to a pipe has
    /// them) rather than in the member's header.
    bool sizes_after = false;
};

/// A zip archive of `members` in the order given, as the zip format
/// describes it (zlib packs the data), with Zip64's end records when there
/// are more than 65,535 members.
std::string ZipBytes(const std::vector<TestMember>& members);

/// `bytes` as one gzip member, written by zlib.
std::string GzipBytes(std::string_view bytes);

/// What reading a reader to its end gave.
struct ReadOut {
    std::string content;
    std::string error;      // what the FileError that ended it said, if one did
    std::string error_path; // and the file it named
};

/// Reads `reader` to its end in reads of `read_size` bytes, or to the
/// FileError that ends it.
ReadOut ReadToEnd(ByteReader& reader, std::size_t read_size = 1 << 16);

} // namespace plotwise::test
