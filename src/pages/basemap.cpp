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
#include <cstdio>
#include <initializer_list>
#include <map>
#include <numbers>
#include <sys/stat.h>

namespace plotwise {
namespace {

// Web maps stop short of the poles, where the projection runs to infinity.
constexpr double kMaxLatitude = 85.0511287798066;
// Steps of SQLite's machine between two counts of a query's steps.
constexpr int kStepsPerCount = 1000;
// Larger than any tile, and than any text a page takes from the metadata.
constexpr int kLargestValue = 16 * 1024 * 1024;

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

// The condition on tiles of a range, for columns named with `prefix`.
std::string RangeCondition(std::string_view prefix)
{
    std::string condition = " WHERE ";
    for (const std::string_view part :
         {"zoom_level = ?1 AND ", "tile_column BETWEEN ?2 AND ?3 AND ", "tile_row BETWEEN ?4 AND ?5"}) {
        condition += prefix;
        condition += part;
    }
    return condition;
}

// "zoom 3", "zooms 3 to 5".
std::string ZoomsText(std::int64_t shallowest, std::int64_t deepest)
{
    return shallowest == deepest ? "zoom " + std::to_string(shallowest)
                                 : "zooms " + std::to_string(shallowest) + " to " + std::to_string(deepest);
}

// The area of the metadata's bounds, "west,south,east,north" in degrees,
// when they are four numbers that make one.
std::optional<Bounds> BoundsOfText(std::string_view text)
{
    double values[4] = {};
    for (double& value : values) {
        while (!text.empty() && text.front() == ' ')
            text.remove_prefix(1);
        const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
        if (result.ec != std::errc() || !std::isfinite(value))
            return std::nullopt;
        text.remove_prefix(static_cast<std::size_t>(result.ptr - text.data()));
        while (!text.empty() && text.front() == ' ')
            text.remove_prefix(1);
        if (&value != &values[3]) {
            if (!text.starts_with(','))
                return std::nullopt;
            text.remove_prefix(1);
        }
    }
    const auto [west, south, east, north] = values;
    if (!text.empty() || west < -180 || west > east || east > 180 || south < -90 || south > north || north > 90)
        return std::nullopt;
    return Bounds{south, west, north, east};
}

// "47.000° N", "8.500° W": three decimals tell places some 100 m apart.
std::string DegreesText(double value, char positive, char negative)
{
    char text[32];
    const bool south_or_west = value < 0 && std::abs(value) >= 0.0005;
    std::snprintf(text, sizeof text, "%.3f\u00b0 %c", std::abs(value), south_or_west ? negative : positive);
    return text;
}

// "45.800° N to 47.800° N, 5.900° E to 10.500° E".
std::string AreaText(const Bounds& area)
{
    return DegreesText(area.min_lat, 'N', 'S') + " to " + DegreesText(area.max_lat, 'N', 'S') + ", " +
           DegreesText(area.min_lon, 'E', 'W') + " to " + DegreesText(area.max_lon, 'E', 'W');
}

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

MbtilesFile::MbtilesFile(std::string path, std::uint64_t steps)
    : path_(std::move(path)), steps_(steps), steps_left_(steps)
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
    // Every query ends within the steps, and no value that the file holds
    // is read whole when it is larger than any tile: memory stays bounded.
    sqlite3_progress_handler(db_, kStepsPerCount, &MbtilesFile::CountSteps, this);
    sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, kLargestValue);

    // The destructor does not run when the constructor throws: the database
    // is closed here then (its statements are finalised first, as they end).
    try {
        ReadTables();
        ReadMetadata();
        ReadZooms();
    } catch (...) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

int MbtilesFile::CountSteps(void* file)
{
    auto& self = *static_cast<MbtilesFile*>(file);
    if (self.steps_left_ < kStepsPerCount) {
        self.steps_left_ = 0;
        self.out_of_steps_ = true;
        return 1;
    }
    self.steps_left_ -= kStepsPerCount;
    return 0;
}

void MbtilesFile::ReadTables()
{
    const auto fail_opening = [this] {
        if (out_of_steps_)
            FailReading();
        Fail(sqlite3_errcode(db_) == SQLITE_NOTADB ? "not an MBTiles file (not an SQLite database)"
                                                   : "not an MBTiles file (" + std::string(sqlite3_errmsg(db_)) + ")");
    };
    // What each name that a reader looks for is: a table, a virtual table
    // (made by a module of code) or a view (a query of the file's own).
    Statement schema(db_, "SELECT lower(name), type, sql LIKE 'CREATE VIRTUAL%' FROM sqlite_master "
                          "WHERE type IN ('table', 'view') AND lower(name) IN ('tiles', 'metadata', 'map', 'images')");
    if (!schema)
        fail_opening();
    std::map<std::string, std::string> kinds;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(schema.get())) == SQLITE_ROW) {
        const std::string type = ColumnText(schema.get(), 1);
        kinds[ColumnText(schema.get(), 0)] =
            type == "table" && sqlite3_column_int(schema.get(), 2) != 0 ? "virtual table" : type;
    }
    if (step != SQLITE_DONE)
        fail_opening();
    const auto kind = [&](const std::string& name) {
        const auto found = kinds.find(name);
        return found == kinds.end() ? std::string() : found->second;
    };
    // A column computed on reading runs an expression of the file's own for
    // every row, however long it takes.
    const auto columns_of = [&](const char* table) {
        Statement columns(db_, "SELECT lower(name), hidden FROM pragma_table_xinfo(?1)");
        if (!columns)
            FailReading();
        sqlite3_bind_text(columns.get(), 1, table, -1, SQLITE_STATIC);
        std::vector<std::string> names;
        int row = SQLITE_ROW;
        while ((row = sqlite3_step(columns.get())) == SQLITE_ROW) {
            names.push_back(ColumnText(columns.get(), 0));
            if (sqlite3_column_int(columns.get(), 1) == 2)
                Fail("not read: the column " + names.back() + " of its " + table +
                     " table is computed on reading, and only stored values are read");
        }
        if (row != SQLITE_DONE)
            FailReading();
        return names;
    };
    const auto has_all = [](const std::vector<std::string>& names, std::initializer_list<std::string_view> wanted) {
        return std::ranges::all_of(wanted, [&](std::string_view name) { return std::ranges::count(names, name) > 0; });
    };

    const std::string tiles = kind("tiles");
    if (tiles == "table") {
        columns_of("tiles");
        tiles_ = places_ = "tiles";
        place_prefix_ = "tiles.";
        data_column_ = "tiles.tile_data";
    } else if (tiles == "view" && kind("map") == "table" && kind("images") == "table" &&
               has_all(columns_of("map"), {"zoom_level", "tile_column", "tile_row", "tile_id"}) &&
               has_all(columns_of("images"), {"tile_id", "tile_data"})) {
        // Files that store each picture once show their tiles through a view
        // of the map and images tables: those tables are read, the view never.
        tiles_ = "map JOIN images ON images.tile_id = map.tile_id";
        places_ = "map";
        place_prefix_ = "map.";
        data_column_ = "images.tile_data";
    } else if (tiles.empty()) {
        Fail("not an MBTiles file (no tiles table)");
    } else {
        Fail("not read: its tiles are a " + tiles +
             ", and only tables are read (or the map and images tables behind a tiles view, as MBTiles files that "
             "store each picture once have them)");
    }
    const std::string metadata = kind("metadata");
    if (!metadata.empty() && metadata != "table")
        Fail("not read: its metadata is a " + metadata + ", and only tables are read");
    has_metadata_ = !metadata.empty();
    if (has_metadata_)
        columns_of("metadata");
}

void MbtilesFile::ReadMetadata()
{
    if (has_metadata_) {
        Statement metadata(db_, "SELECT name, value FROM metadata "
                                "WHERE name IN ('name', 'attribution', 'format', 'minzoom', 'bounds')");
        // A metadata table of other columns says nothing.
        int step = SQLITE_DONE;
        while (metadata && (step = sqlite3_step(metadata.get())) == SQLITE_ROW) {
            const std::string key = ColumnText(metadata.get(), 0);
            std::string value = ColumnText(metadata.get(), 1);
            if (key == "name")
                name_ = PlainTextOfHtml(value);
            else if (key == "attribution")
                attribution_ = PlainTextOfHtml(value);
            else if (key == "format")
                format_ = AsciiLowerCase(value);
            else if (key == "minzoom" && !value.empty()) {
                int zoom = 0;
                const auto result = std::from_chars(value.data(), value.data() + value.size(), zoom);
                if (result.ec == std::errc() && result.ptr == value.data() + value.size() && zoom >= 0)
                    metadata_min_zoom_ = zoom;
            } else if (key == "bounds")
                bounds_ = BoundsOfText(value);
        }
        if (step != SQLITE_DONE)
            FailReading();
    }
    if (format_.empty()) {
        // Files without a format are told by their first tile, of which only
        // the first bytes are read.
        Statement first(
            db_, ("SELECT substr(CAST(" + data_column_ + " AS BLOB), 1, 16) FROM " + tiles_ + " LIMIT 1").c_str());
        if (!first)
            FailReading();
        const int step = sqlite3_step(first.get());
        if (step == SQLITE_ROW) {
            const auto* data = static_cast<const char*>(sqlite3_column_blob(first.get(), 0));
            const auto size = static_cast<std::size_t>(sqlite3_column_bytes(first.get(), 0));
            if (TileMediaType(std::string_view(data == nullptr ? "" : data, size)).empty())
                format_ = "not an image";
        } else if (step != SQLITE_DONE) {
            FailReading();
        }
    }
    if (!format_.empty() && format_ != "png" && format_ != "jpg" && format_ != "jpeg" && format_ != "webp")
        Fail("only raster MBTiles (png, jpg, webp) are supported; this file's tiles are " + format_);
}

void MbtilesFile::ReadZooms()
{
    // One zoom a query, each found in the index of the tiles' places.
    const auto zoom = [this](const char* which, const char* condition) -> std::optional<std::int64_t> {
        Statement query(
            db_, (std::string("SELECT ") + which + "(zoom_level) FROM " + places_ + " WHERE " + condition).c_str());
        if (!query || sqlite3_step(query.get()) != SQLITE_ROW)
            FailReading();
        if (sqlite3_column_type(query.get(), 0) == SQLITE_NULL)
            return std::nullopt;
        return sqlite3_column_int64(query.get(), 0);
    };
    const std::string usable = "zoom_level BETWEEN 0 AND " + std::to_string(kDeepestZoom);
    const auto shallowest = zoom("MIN", usable.c_str());
    const auto deepest = zoom("MAX", usable.c_str());
    // Zooms that are no numbers sort after them, and are no zooms.
    const auto stored_shallowest = zoom("MIN", "zoom_level BETWEEN -9e18 AND 9e18");
    const auto stored_deepest = zoom("MAX", "zoom_level BETWEEN -9e18 AND 9e18");
    if (!shallowest || !deepest) {
        if (!stored_shallowest || !stored_deepest)
            Fail("holds no tiles");
        Fail("holds no tiles at the zooms a map shows, 0 to " + std::to_string(kDeepestZoom) + " (its tiles are at " +
             ZoomsText(*stored_shallowest, *stored_deepest) + ")");
    }
    max_zoom_ = static_cast<int>(*deepest);
    min_zoom_ = std::clamp(metadata_min_zoom_.value_or(static_cast<int>(*shallowest)), 0, max_zoom_);
    stored_max_zoom_ = *stored_deepest;
}

MbtilesFile::~MbtilesFile()
{
    sqlite3_close(db_);
}

void MbtilesFile::Fail(std::string_view why) const
{
    throw BasemapError(path_ + ": " + std::string(why));
}

void MbtilesFile::FailReading() const
{
    if (out_of_steps_)
        Fail("reading it takes too long (its queries ran past their limit of " + std::to_string(steps_) +
             " steps): the file may be damaged, or made to keep a reader busy");
    if (sqlite3_errcode(db_) == SQLITE_TOOBIG)
        Fail("not read: it holds a value of more than " + std::to_string(kLargestValue / (1024 * 1024)) +
             " MiB, larger than any tile");
    Fail("cannot be read (" + std::string(sqlite3_errmsg(db_)) + ")");
}

std::uint64_t MbtilesFile::BytesIn(const TileRange& range)
{
    // Tiles go to the page as blobs. The length of a blob is found without
    // reading it; that of text, which may hold NUL bytes, is found as a blob's.
    const std::string& data = data_column_;
    Statement sum(db_, ("SELECT SUM(CASE WHEN typeof(" + data + ") = 'blob' THEN length(" + data +
                        ") ELSE length(CAST(" + data + " AS BLOB)) END) FROM " + tiles_ + RangeCondition(place_prefix_))
                           .c_str());
    if (!sum)
        FailReading();
    BindRange(sum.get(), range);
    if (sqlite3_step(sum.get()) != SQLITE_ROW)
        FailReading();
    return static_cast<std::uint64_t>(std::max<sqlite3_int64>(0, sqlite3_column_int64(sum.get(), 0)));
}

void MbtilesFile::ForEachTile(const TileRange& range,
                              const std::function<void(std::uint32_t, std::uint32_t, std::string_view)>& tile)
{
    Statement rows(db_, ("SELECT " + place_prefix_ + "tile_column, " + place_prefix_ + "tile_row, CAST(" +
                         data_column_ + " AS BLOB) FROM " + tiles_ + RangeCondition(place_prefix_))
                            .c_str());
    if (!rows)
        FailReading();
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
        FailReading();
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
    if (plan.zooms.empty()) {
        std::string unused;
        if (file.stored_max_zoom() > kDeepestZoom)
            unused = "; its tiles deeper than zoom " + std::to_string(kDeepestZoom) + ", to zoom " +
                     std::to_string(file.stored_max_zoom()) + ", are not used";
        throw BasemapError(file.path() + ": no tiles over the track (" + ZoomsText(file.min_zoom(), file.max_zoom()) +
                           (file.min_zoom() == file.max_zoom() ? " holds" : " hold") + " none there" + unused + ")");
    }
    return plan;
}

Bounds BoundsOfTiles(const TileRange& range)
{
    const double tiles = std::ldexp(1.0, range.zoom);
    const auto lon = [&](double x) { return x / tiles * 360 - 180; };
    const auto lat = [&](double y) {
        return std::atan(std::sinh(std::numbers::pi * (1 - 2 * y / tiles))) * 180 / std::numbers::pi;
    };
    return {lat(range.max_y + 1.0), lon(range.min_x), lat(range.min_y), lon(range.max_x + 1.0)};
}

std::string CoverageWarning(const MbtilesFile& file, const std::optional<TileRange>& carried,
                            const std::optional<Bounds>& area, std::string_view what)
{
    if (!area)
        return {};
    // Where the page shows a map: its tiles, within the bounds that the file
    // gives for its pictures.
    std::optional<Bounds> shown;
    if (carried) {
        shown = BoundsOfTiles(*carried);
        if (const auto& bounds = file.bounds())
            shown = Bounds{std::max(shown->min_lat, bounds->min_lat), std::max(shown->min_lon, bounds->min_lon),
                           std::min(shown->max_lat, bounds->max_lat), std::min(shown->max_lon, bounds->max_lon)};
    }
    const bool meets = shown && shown->min_lat <= area->max_lat && area->min_lat <= shown->max_lat &&
                       shown->min_lon <= area->max_lon && area->min_lon <= shown->max_lon;
    const bool holds = meets && shown->min_lat <= area->min_lat && area->max_lat <= shown->max_lat &&
                       shown->min_lon <= area->min_lon && area->max_lon <= shown->max_lon;
    if (holds)
        return {};
    std::string warning = "the offline map ";
    warning += meets ? "covers only part of " : "does not cover ";
    warning += what;
    if (const auto& bounds = file.bounds())
        warning += ": the map covers " + AreaText(*bounds) + ", ";
    else if (carried)
        warning += ": the page's tiles of it cover " + AreaText(BoundsOfTiles(*carried)) + ", ";
    else
        warning += ": the page's tiles of it near there are no pictures; ";
    warning += what;
    warning += " " + AreaText(*area);
    return warning;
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
