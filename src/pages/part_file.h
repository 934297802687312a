#pragma once

#include "io/files.h"
#include "pages/collection_page.h"
#include "pages/collection_sections.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace plotwise {

/// The first line of a part file of this version; a part of any other
/// version starts "plotwise-part " too, with its number.
inline constexpr std::string_view kPartFileStart = "plotwise-part 2\n";
inline constexpr std::string_view kPartLineStart = "plotwise-part ";

/// A section as a part file holds it (docs/collection-page.md): after the
/// first line, records of a kind byte, a length and a checksum, so that a
/// reader can check each before using it; the packed bytes in records of
/// 64 KiB (the last one shorter), then the file's JSON, then an end.
class PartSection final : public SectionOutput {
public:
    explicit PartSection(ByteWriter& part) : part_(part) {}
    void Packed(std::string_view bytes) override;
    void File(std::string_view json) override;
    bool Started() const override { return started_; }

private:
    void WriteRecord(char kind, std::string_view payload);

    ByteWriter& part_;
    std::string pending_;
    std::string record_;
    std::uint64_t packed_bytes_ = 0;
    bool started_ = false;
};

/// Reads the part file at `part_path` and checks all of it as data: each
/// record's length and checksum, its packed runs as the page reads them, and
/// its JSON, parsed and of the form this version writes, with counts that
/// agree with the runs. Only then is its section made for `page`, from the
/// checked bytes, in a second pass that finds them unchanged. A part that
/// does not pass writes nothing and says why; one of another version says
/// so. Throws FileError when the part changes between the passes after some
/// of it has gone into the page.
SectionResult JoinPartSection(const std::string& part_path, ByteWriter& page);

} // namespace plotwise
