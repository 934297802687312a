#pragma once

#include "stats/track_figures.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace plotwise {

/// A map file that cannot give a page its offline map; what() names the file
/// and says why.
class BasemapError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The tiles of one zoom that a page embeds, numbered as web maps number
/// them: x from the west, y from the north, both from 0 to 2^zoom - 1.
struct TileRange {
    int zoom = 0;
    std::uint32_t min_x = 0;
    std::uint32_t max_x = 0;
    std::uint32_t min_y = 0;
    std::uint32_t max_y = 0;
    bool operator==(const TileRange&) const = default;
};

/// The tiles of `zoom` over `area` widened by a tenth of its extent on each
/// side, and one more ring of tiles around them; the whole world without an
/// area.
TileRange TilesCovering(const std::optional<Bounds>& area, int zoom);

/// An MBTiles file of raster tiles (an SQLite database), read without ever
/// writing beside it.
class MbtilesFile {
public:
    /// Opens `path` read-only. Throws FileError when there is no such file or
    /// it is a folder, BasemapError when it is not an MBTiles file of raster
    /// tiles.
    explicit MbtilesFile(std::string path);
    ~MbtilesFile();
    MbtilesFile(const MbtilesFile&) = delete;
    MbtilesFile& operator=(const MbtilesFile&) = delete;

    const std::string& path() const noexcept { return path_; }
    /// The map's name and attribution from the metadata table, as plain text.
    const std::string& name() const noexcept { return name_; }
    const std::string& attribution() const noexcept { return attribution_; }
    /// The shallowest zoom to embed: the metadata's minzoom, else the
    /// shallowest the tiles hold.
    int min_zoom() const noexcept { return min_zoom_; }
    /// The deepest zoom the tiles hold.
    int max_zoom() const noexcept { return max_zoom_; }

    /// The bytes of tile data in `range`; the tiles themselves are not read.
    std::uint64_t BytesIn(const TileRange& range);
    /// Hands each tile of `range` to `tile` as it is read, one at a time.
    void ForEachTile(const TileRange& range,
                     const std::function<void(std::uint32_t x, std::uint32_t y, std::string_view data)>& tile);

private:
    [[noreturn]] void Fail(std::string_view why) const;
    // Reads the tables, the metadata and the zooms of the open database.
    void ReadTables();
    std::string path_;
    sqlite3* db_ = nullptr;
    std::string name_;
    std::string attribution_;
    int min_zoom_ = 0;
    int max_zoom_ = 0;
};

/// Which tiles a page embeds: every zoom from the file's shallowest down to
/// the deepest whose tiles, with all shallower ones, fit the budget.
struct BasemapPlan {
    std::vector<TileRange> zooms; // shallowest first
    std::uint64_t bytes = 0;      // of tile data, as stored in the file
};

/// Plans the tiles over `area` (the whole world without one) within
/// `budget_bytes` of tile data. Throws BasemapError when the file has no
/// tiles there, or when the shallowest zoom that has alone exceeds the budget.
BasemapPlan PlanBasemap(MbtilesFile& file, const std::optional<Bounds>& area, std::uint64_t budget_bytes);

/// The media type of a tile from its first bytes: PNG, JPEG or WebP; empty
/// for anything else.
std::string_view TileMediaType(std::string_view data);

/// The text that `html` shows: tags left out, character references decoded,
/// runs of white space made one space.
std::string PlainTextOfHtml(std::string_view html);

} // namespace plotwise
