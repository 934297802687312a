#pragma once

#include "io/files.h"
#include "pages/script_points.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace plotwise::fuzz {

/// Empty when `line` has the exact shape of the point line numbered `number`:
/// a name that cannot end the script string or open markup in a page of the
/// character set of `lead_bytes`, and coordinates
/// that the page's script reads as plain decimal numbers. Otherwise what is
/// wrong with it.
std::string CheckPointLine(std::string_view line, std::size_t number, LeadBytes lead_bytes = LeadBytes::None);

/// The point lines the Google page writes for the points of the keyless page
/// `page` (written to an AssetlessWriter), decoded from its point blocks into
/// `lines`; on the way, checks each run's and point's name as CheckPointLine
/// does, coordinates and elevations in their page form. Empty when all holds,
/// otherwise what is wrong. The blocks must have passed CheckPageText.
std::string KeylessPointLines(std::string_view page, LeadBytes lead_bytes, std::string& lines);

/// How a check hands the GPX bytes to the scanner: in blocks of `small`
/// bytes, or with `large` > 0, in blocks of `small` and `large` bytes in
/// turn, so that block edges fall everywhere without cutting each long tag
/// many times.
struct Blocks {
    std::size_t small = 1;
    std::size_t large = 0;
};

/// Bytes held in memory, handed out as `blocks` says.
class BlockReader final : public ByteReader {
public:
    BlockReader(std::string_view bytes, Blocks blocks) : bytes_(bytes), blocks_(blocks) {}
    std::size_t Read(char* buffer, std::size_t size) override
    {
        const std::size_t block = large_next_ ? blocks_.large : blocks_.small;
        large_next_ = blocks_.large > 0 && !large_next_;
        const std::size_t count = std::min({size, block, bytes_.size()});
        std::memcpy(buffer, bytes_.data(), count);
        bytes_.remove_prefix(count);
        return count;
    }

private:
    std::string_view bytes_;
    Blocks blocks_;
    bool large_next_ = false;
};

/// Writes the Google and the Bing page for the GPX bytes `gpx`, the second
/// fed in `blocks`, and checks both from the first line
/// to the last: the fixed lines, every point line, the count of points, and
/// that the way the input is cut into blocks changes nothing. Then the
/// keyless page: its point data is JSON that ends no script, and decodes to
/// the Google page's points, whatever the blocks; it has the elements of
/// every keyless page and no other, its title is text, and its figures are
/// those --stats gives, whose JSON is one line of UTF-8. Empty when all
/// holds, otherwise what is wrong.
std::string CheckPages(std::string_view gpx, Blocks blocks);
inline std::string CheckPages(std::string_view gpx, std::size_t small_block)
{
    return CheckPages(gpx, Blocks{small_block, 0});
}

} // namespace plotwise::fuzz
