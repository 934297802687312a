#pragma once

#include "io/files.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace plotwise {

/// Where the section of one file of a collection page goes as it is made:
/// into the page, or into a part file to be joined later.
class SectionOutput {
public:
    virtual ~SectionOutput() = default;
    /// The next of the section's packed bytes (docs/collection-page.md).
    virtual void Packed(std::string_view bytes) = 0;
    /// Ends the section with its file's JSON, as FileJson makes it.
    virtual void File(std::string_view json) = 0;
    /// Whether any of the section has gone out.
    virtual bool Started() const = 0;
};

/// The JSON of one file of a collection page: its name (made UTF-8), the
/// points and runs packed, and `figures_json` (its figures in the page's
/// form) as is.
std::string FileJson(std::string_view name, std::uint64_t points, std::uint64_t runs, std::string_view figures_json);

/// A section as the page holds it: the packed bytes as base64 in script
/// elements of at most kChunkBytes each, then the file's JSON in its own.
/// The base64 is written as the bytes come, so that it holds none of them.
class PageSection final : public SectionOutput {
public:
    /// Bytes of packed points a script element holds at most: 4 MiB of
    /// base64, a multiple of 3 so that each decodes alone.
    static constexpr std::size_t kChunkBytes = 3 * 1024 * 1024;

    explicit PageSection(ByteWriter& page) : page_(page) {}
    void Packed(std::string_view bytes) override;
    void File(std::string_view json) override;
    bool Started() const override { return started_; }

private:
    // Writes the base64 of `carry_` and `bytes` up to a multiple of 3 bytes
    // (all of them when `last`), keeping the rest in `carry_`.
    void Encode(std::string_view bytes, bool last);

    ByteWriter& page_;
    std::size_t in_chunk_ = 0; // bytes of the open script element, or none
    bool chunk_open_ = false;
    std::string carry_; // at most 2 bytes
    std::string text_;
    bool started_ = false;
};

} // namespace plotwise
