#include "pages/basemap.h"

#include "io/file_error.h"
#include "pages/page_lines.h"
#include "values/ascii.h"
#include "values/utf8.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <numbers>
#include <sys/stat.h>

namespace plotwise {
namespace {

// Web maps stop short of the poles, where the projection runs to infinity.
constexpr double kMaxLatitude = 85.0511287798066;
// Deeper than any map file holds, and 2^zoom still fits the tile numbers.
constexpr int kDeepestZoom = 30;

// A prepared statement, finalised however its scope is left.
class Statement {
public:
    Statement(sqlite3* db, const char* sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK)
            statement_ = nullptr;
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    explicit operator bool() const { return statement_ != nullptr; }
    sqlite3_stmt* get() const { return statement_; }

private:
    sqlite3_stmt* statement_ = nullptr;
};

std::string ColumnText(sqlite3_stmt* statement, int column)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return text == nullptr ? std::string()
                           : std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

std::uint32_t TileX(double lon, std::uint32_t tiles)
{
    const double x = std::floor((lon + 180) / 360 * tiles);
    return static_cast<std::uint32_t>(std::clamp(x, 0.0, tiles - 1.0));
}

std::uint32_t TileY(double lat, std::uint32_t tiles)
{
    const double radians = std::clamp(lat, -kMaxLatitude, kMaxLatitude) * std::numbers::pi / 180;
    const double y = std::floor((1 - std::asinh(std::tan(radians)) / std::numbers::pi) / 2 * tiles);
    return static_cast<std::uint32_t>(std::clamp(y, 0.0, tiles - 1.0));
}

// Binds a range to a statement whose parameters are zoom, first and last
// column, first and last row. MBTiles counts rows from the south (TMS).
void BindRange(sqlite3_stmt* statement, const TileRange& range)
{
    const std::int64_t last = (std::int64_t{1} << range.zoom) - 1;
    sqlite3_bind_int(statement, 1, range.zoom);
    sqlite3_bind_int64(statement, 2, range.min_x);
    sqlite3_bind_int64(statement, 3, range.max_x);
    sqlite3_bind_int64(statement, 4, last - range.max_y);
    sqlite3_bind_int64(statement, 5, last - range.min_y);
}

constexpr const char* kRangeCondition =
    " FROM tiles WHERE zoom_level = ?1 AND tile_column BETWEEN ?2 AND ?3 AND tile_row BETWEEN ?4 AND ?5";

// The character that the reference after '&' at the start of `text` stands
// for, and its length up to and with ';'; none when it is not one.
std::optional<std::pair<char32_t, std::size_t>> CharacterReference(std::string_view text)
{
    const auto end = text.find(';');
    if (end == std::string_view::npos || end > 12)
        return std::nullopt;
    const std::string_view body = text.substr(0, end);
    if (body.starts_with('#')) {
        const bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
        const std::string_view digits = body.substr(hex ? 2 : 1);
        std::uint32_t code = 0;
        const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
        if (digits.empty() || result.ptr != digits.data() + digits.size() || result.ec != std::errc())
            return std::nullopt;
        return std::pair{static_cast<char32_t>(code), end + 1};
    }
    static constexpr std::pair<std::string_view, char32_t> kNamed[] = {
        {"amp", '&'},         {"lt", '<'},           {"gt", '>'},         {"quot", '"'},        {"apos", '\''},
        {"nbsp", ' '},        {"copy", U'\u00a9'},   {"reg", U'\u00ae'},  {"trade", U'\u2122'}, {"mdash", U'\u2014'},
        {"ndash", U'\u2013'}, {"middot", U'\u00b7'}, {"bull", U'\u2022'}, {"hellip", U'\u2026'}};
    for (const auto& [name, code] : kNamed) {
        if (body == name)
            return std::pair{code, end + 1};
    }
    return std::nullopt;
}

} // namespace

TileRange TilesCovering(const std::optional<Bounds>& area, int zoom)
{
    const auto tiles = static_cast<std::uint32_t>(std::uint64_t{1} << zoom);
    TileRange range{zoom, 0, tiles - 1, 0, tiles - 1};
    if (!area)
        return range;
    const double lat_margin = (area->max_lat - area->min_lat) / 10;
    const double lon_margin = (area->max_lon - area->min_lon) / 10;
    // One ring of tiles more: the window shows more than the points' box.
    const auto widened = [tiles](std::uint32_t tile, int by) {
        return static_cast<std::uint32_t>(std::clamp<std::int64_t>(std::int64_t{tile} + by, 0, tiles - 1));
    };
    range.min_x = widened(TileX(area->min_lon - lon_margin, tiles), -1);
    range.max_x = widened(TileX(area->max_lon + lon_margin, tiles), 1);
    range.min_y = widened(TileY(area->max_lat + lat_margin, tiles), -1);
    range.max_y = widened(TileY(area->min_lat - lat_margin, tiles), 1);
    return range;
}

MbtilesFile::MbtilesFile(std::string path) : path_(std::move(path))
{
    // A pipe or a device would be read by SQLite as if it were a file.
    struct stat status {};
    if (::stat(path_.c_str(), &status) != 0)
        ThrowFileError(path_);
    if (S_ISDIR(status.st_mode))
        throw FileError(EISDIR, path_);
    if (!S_ISREG(status.st_mode))
        Fail("not an MBTiles file (not a regular file)");

    // Immutable: SQLite takes no lock and writes no journal beside the file,
    // which may be on a read-only disk or shared with a map program.
    const std::string uri = "file:" + PercentEncode(path_, "-._~/") + "?immutable=1";
    if (sqlite3_open_v2(uri.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
        const std::string why = db_ == nullptr ? "out of memory" : sqlite3_errmsg(db_);
        sqlite3_close(db_);
        db_ = nullptr;
        Fail("cannot be opened (" + why + ")");
    }

    // The destructor does not run when the constructor throws: the database
    // is closed here then (its statements are finalised first, as they end).
    try {
        ReadTables();
    } catch (...) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

void MbtilesFile::ReadTables()
{
    Statement tables(db_, "SELECT name FROM sqlite_master WHERE type IN ('table', 'view')");
    if (!tables)
        Fail(sqlite3_errcode(db_) == SQLITE_NOTADB ? "not an MBTiles file (not an SQLite database)"
                                                   : "not an MBTiles file (" + std::string(sqlite3_errmsg(db_)) + ")");
    bool has_tiles = false;
    bool has_metadata = false;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(tables.get())) == SQLITE_ROW) {
        const std::string name = ColumnText(tables.get(), 0);
        has_tiles = has_tiles || name == "tiles";
        has_metadata = has_metadata || name == "metadata";
    }
    if (step != SQLITE_DONE)
        Fail(sqlite3_errcode(db_) == SQLITE_NOTADB ? "not an MBTiles file (not an SQLite database)"
                                                   : "not an MBTiles file (" + std::string(sqlite3_errmsg(db_)) + ")");
    if (!has_tiles)
        Fail("not an MBTiles file (no tiles table)");

    std::string format;
    std::optional<int> metadata_min_zoom;
    if (has_metadata) {
        Statement metadata(db_, "SELECT name, value FROM metadata");
        while (metadata && sqlite3_step(metadata.get()) == SQLITE_ROW) {
            const std::string key = ColumnText(metadata.get(), 0);
            std::string value = ColumnText(metadata.get(), 1);
            if (key == "name")
                name_ = PlainTextOfHtml(value);
            else if (key == "attribution")
                attribution_ = PlainTextOfHtml(value);
            else if (key == "format")
                format = std::move(value);
            else if (key == "minzoom" && !value.empty()) {
                int zoom = 0;
                const auto result = std::from_chars(value.data(), value.data() + value.size(), zoom);
                if (result.ec == std::errc() && result.ptr == value.data() + value.size() && zoom >= 0)
                    metadata_min_zoom = zoom;
            }
        }
    }
    format = AsciiLowerCase(format);
    if (format.empty()) {
        // Files without a format are told by their first tile.
        Statement first(db_, "SELECT tile_data FROM tiles LIMIT 1");
        if (first && sqlite3_step(first.get()) == SQLITE_ROW) {
            const auto* data = static_cast<const char*>(sqlite3_column_blob(first.get(), 0));
            const auto size = static_cast<std::size_t>(sqlite3_column_bytes(first.get(), 0));
            if (TileMediaType(std::string_view(data == nullptr ? "" : data, size)).empty())
                format = "not an image";
        }
    }
    if (!format.empty() && format != "png" && format != "jpg" && format != "jpeg" && format != "webp")
        Fail("only raster MBTiles (png, jpg, webp) are supported; this file's tiles are " + format);

    Statement zooms(db_, "SELECT MIN(zoom_level), MAX(zoom_level) FROM tiles");
    if (!zooms || sqlite3_step(zooms.get()) != SQLITE_ROW)
        Fail("cannot be read (" + std::string(sqlite3_errmsg(db_)) + ")");
    if (sqlite3_column_type(zooms.get(), 0) == SQLITE_NULL)
        Fail("holds no tiles");
    max_zoom_ = std::clamp(sqlite3_column_int(zooms.get(), 1), 0, kDeepestZoom);
    min_zoom_ = std::clamp(metadata_min_zoom.value_or(sqlite3_column_int(zooms.get(), 0)), 0, max_zoom_);
}

MbtilesFile::~MbtilesFile()
{
    sqlite3_close(db_);
}

void MbtilesFile::Fail(std::string_view why) const
{
    throw BasemapError(path_ + ": " + std::string(why));
}

std::uint64_t MbtilesFile::BytesIn(const TileRange& range)
{
    // length() of a blob is found without reading the blob.
    Statement sum(db_, (std::string("SELECT SUM(length(tile_data))") + kRangeCondition).c_str());
    if (!sum)
        Fail("cannot be read (" + std::string(sqlite3_errmsg(db_)) + ")");
    BindRange(sum.get(), range);
    if (sqlite3_step(sum.get()) != SQLITE_ROW)
        Fail("cannot be read (" + std::string(sqlite3_errmsg(db_)) + ")");
    return static_cast<std::uint64_t>(std::max<sqlite3_int64>(0, sqlite3_column_int64(sum.get(), 0)));
}

void MbtilesFile::ForEachTile(const TileRange& range,
                              const std::function<void(std::uint32_t, std::uint32_t, std::string_view)>& tile)
{
    Statement rows(db_, (std::string("SELECT tile_column, tile_row, tile_data") + kRangeCondition).c_str());
    if (!rows)
        Fail("cannot be read (" + std::string(sqlite3_errmsg(db_)) + ")");
    BindRange(rows.get(), range);
    const std::int64_t last = (std::int64_t{1} << range.zoom) - 1;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(rows.get())) == SQLITE_ROW) {
        const auto x = sqlite3_column_int64(rows.get(), 0);
        const auto y = last - sqlite3_column_int64(rows.get(), 1);
        const auto* data = static_cast<const char*>(sqlite3_column_blob(rows.get(), 2));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(rows.get(), 2));
        if (data != nullptr)
            tile(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), std::string_view(data, size));
    }
    if (step != SQLITE_DONE)
        Fail("cannot be read (" + std::string(sqlite3_errmsg(db_)) + ")");
}

BasemapPlan PlanBasemap(MbtilesFile& file, const std::optional<Bounds>& area, std::uint64_t budget_bytes)
{
    BasemapPlan plan;
    for (int zoom = file.min_zoom(); zoom <= file.max_zoom(); ++zoom) {
        const TileRange range = TilesCovering(area, zoom);
        const std::uint64_t bytes = file.BytesIn(range);
        if (bytes == 0) {
            // Deeper than the tiles over the area go, or not yet as deep as
            // they start.
            if (plan.zooms.empty())
                continue;
            break;
        }
        if (plan.bytes + bytes > budget_bytes) {
            if (plan.zooms.empty())
                throw BasemapError(file.path() + ": a budget of " + std::to_string(budget_bytes) +
                                   " bytes is too small for zoom " + std::to_string(zoom) +
                                   ", the shallowest over the track, whose tiles take " + std::to_string(bytes) +
                                   " bytes");
            break;
        }
        plan.bytes += bytes;
        plan.zooms.push_back(range);
    }
    if (plan.zooms.empty())
        throw BasemapError(file.path() + ": no tiles over the track (zooms " + std::to_string(file.min_zoom()) +
                           " to " + std::to_string(file.max_zoom()) + " hold none there)");
    return plan;
}

std::string_view TileMediaType(std::string_view data)
{
    if (data.starts_with("\x89PNG\r\n\x1a\n"))
        return "image/png";
    if (data.starts_with("\xff\xd8\xff"))
        return "image/jpeg";
    if (data.size() >= 12 && data.starts_with("RIFF") && data.substr(8, 4) == "WEBP")
        return "image/webp";
    return {};
}

std::string PlainTextOfHtml(std::string_view html)
{
    std::string text;
    bool space = false;
    const auto add = [&](char32_t code) {
        // Control characters and line breaks become spaces, and runs of
        // spaces one, as the page would show them.
        if (code <= ' ' || (code >= 0x7F && code < 0xA0)) {
            space = !text.empty();
            return;
        }
        if (space)
            text += ' ';
        space = false;
        AppendUtf8(text, code);
    };
    for (std::size_t i = 0; i < html.size();) {
        const char c = html[i];
        if (c == '<') {
            // A tag shows nothing; a stray '<' shows as itself.
            const auto end = html.find('>', i);
            if (end != std::string_view::npos && end > i + 1 && html[i + 1] != ' ') {
                i = end + 1;
                continue;
            }
        } else if (c == '&') {
            if (const auto reference = CharacterReference(html.substr(i + 1))) {
                add(reference->first);
                i += 1 + reference->second;
                continue;
            }
        }
        if (static_cast<unsigned char>(c) < 0x80) {
            add(static_cast<unsigned char>(c));
            ++i;
            continue;
        }
        // UTF-8 goes on as it is; a byte that is not shows as U+FFFD.
        const auto byte = static_cast<unsigned char>(c);
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 0;
        char32_t code = length == 4 ? byte & 0x07 : length == 3 ? byte & 0x0F : byte & 0x1F;
        bool valid = length != 0 && i + length <= html.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(html[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = code << 6 | (next & 0x3F);
        }
        const char32_t least = length == 4 ? 0x10000 : length == 3 ? 0x800 : 0x80;
        if (!valid || code < least) {
            add(0xFFFD);
            ++i;
        } else {
            add(code);
            i += length;
        }
    }
    return text;
}

} // namespace plotwise
