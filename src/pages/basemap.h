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

/// The most steps of SQLite's machine that one map file may take, from its
/// opening to the last tile of a page: some seconds' work, a thousand times
/// what an indexed map file needs for a page, and a full read of 60 million
/// tiles for one without an index.
inline constexpr std::uint64_t kMapFileSteps = 250'000'000;

/// The deepest zoom a page carries: deeper than any map file holds, and
/// 2^zoom still fits the tile numbers.
inline constexpr int kDeepestZoom = 30;

/// An MBTiles file of raster tiles (an SQLite database), read without ever
/// writing beside it. Only its tables are read, never a view or a column
/// computed on reading, which are queries of the file's own; every query
/// together may take at most `steps` steps.
class MbtilesFile {
public:
    /// Opens `path` read-only. Throws FileError when there is no such file or
    /// it is a folder, BasemapError when it is not an MBTiles file of raster
    /// tiles or reading it takes more than `steps`.
    explicit MbtilesFile(std::string path, std::uint64_t steps = kMapFileSteps);
    ~MbtilesFile();
    MbtilesFile(const MbtilesFile&) = delete;
    MbtilesFile& operator=(const MbtilesFile&) = delete;

    const std::string& path() const noexcept { return path_; }
    /// The map's name and attribution from the metadata table, as plain text.
    const std::string& name() const noexcept { return name_; }
    const std::string& attribution() const noexcept { return attribution_; }
    /// The area the metadata's bounds give, when they are valid.
    const std::optional<Bounds>& bounds() const noexcept { return bounds_; }
    /// The shallowest zoom to embed: the metadata's minzoom, else the
    /// shallowest the tiles hold from 0 to kDeepestZoom.
    int min_zoom() const noexcept { return min_zoom_; }
    /// The deepest zoom the tiles hold from 0 to kDeepestZoom.
    int max_zoom() const noexcept { return max_zoom_; }
    /// The deepest zoom the tiles hold at all, deeper ones not used included.
    std::int64_t stored_max_zoom() const noexcept { return stored_max_zoom_; }

    /// The bytes of tile data in `range`, as ForEachTile hands them over; the
    /// tiles stored as blobs are not read.
    std::uint64_t BytesIn(const TileRange& range);
    /// Hands each tile of `range` to `tile` as it is read, one at a time.
    void ForEachTile(const TileRange& range,
                     const std::function<void(std::uint32_t x, std::uint32_t y, std::string_view data)>& tile);

private:
    [[noreturn]] void Fail(std::string_view why) const;
    // Says why the last query failed: its steps ran out, or SQLite's reason.
    [[noreturn]] void FailReading() const;
    static int CountSteps(void* file);
    // Reads the tables, the metadata and the zooms of the open database.
    void ReadTables();
    void ReadMetadata();
    void ReadZooms();
    std::string path_;
    sqlite3* db_ = nullptr;
    std::uint64_t steps_;
    std::uint64_t steps_left_;
    bool out_of_steps_ = false;
    // Where the tiles are read from: the tables joined, the one with their
    // zooms and places (and its name with a dot), the column of their data.
    std::string tiles_;
    std::string places_;
    std::string place_prefix_;
    std::string data_column_;
    bool has_metadata_ = false;
    std::string name_;
    std::string attribution_;
    std::string format_;
    std::optional<int> metadata_min_zoom_;
    std::optional<Bounds> bounds_;
    int min_zoom_ = 0;
    int max_zoom_ = 0;
    std::int64_t stored_max_zoom_ = 0;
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

/// The area that the tiles of `range` cover.
Bounds BoundsOfTiles(const TileRange& range);

/// What a page whose tiles cover `carried` at their deepest zoom (nothing
/// when it carries no picture there) shows of `area`, for `what` ("the
/// track", "the tracks"): empty when the map lies under all of it, else a
/// warning that names the map's area (its bounds when the file gives them)
/// and the points'.
std::string CoverageWarning(const MbtilesFile& file, const std::optional<TileRange>& carried,
                            const std::optional<Bounds>& area, std::string_view what);

/// The media type of a tile from its first bytes: PNG, JPEG or WebP; empty
/// for anything else.
std::string_view TileMediaType(std::string_view data);

/// The text that `html` shows: tags left out, character references decoded,
/// runs of white space made one space.
std::string PlainTextOfHtml(std::string_view html);

} // namespace plotwise
