/*
 * Turns fuzz bytes into a small SQLite map database, writes a page with that map under it, and
 * checks what the page says of the map. The bytes are a recipe read strictly in order: layout,
 * page kind and budget, then metadata rows, then tile rows. The database goes to a real file, and
 * either a collection page or a single page is made from it. An error that names the map file is
 * an accepted outcome; otherwise the page is split into its parts, and its tile blocks are held
 * against its settings and the budget.
 */
#include "mbtiles_check.h"

#include "collection_check.h"
#include "fuzz_files.h"
#include "io/file_error.h"
#include "page_text.h"
#include "pages/basemap.h"
#include "pages/keyless_page.h"
#include "support/string_io.h"
#include "track/gpx_scanner.h"

#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <numbers>
#include <sqlite3.h>
#include <stdexcept>

namespace plotwise::fuzz {
namespace {

// A track over the Alps, and one of no points.
constexpr std::string_view kGpx = R"(<gpx><trk><name>walk</name><trkseg>
<trkpt lat="46.50" lon="7.90"><ele>1000</ele></trkpt><trkpt lat="46.52" lon="7.93"><ele>1100</ele></trkpt>
</trkseg></trk></gpx>)";
constexpr std::string_view kNoPoints = "<gpx></gpx>";
// The middle of the track's two points: 46.51 lies halfway between 46.50 and 46.52, 7.915 halfway
// between 7.90 and 7.93. Tiles placed around it therefore fall where the page's map is likely to
// look.
constexpr double kLat = 46.51;
constexpr double kLon = 7.915;

// Reads the recipe's bytes as numbers and texts; past its end, zeros.
class RecipeReader {
public:
    // Holds a view only, so the recipe's bytes must outlive the reader.
    explicit RecipeReader(std::string_view bytes) : bytes_(bytes) {}
    unsigned Byte() { return at_ < bytes_.size() ? static_cast<unsigned char>(bytes_[at_++]) : 0; }
    // Puts the first byte highest: the bytes 1 and 2 read as 258. A count of 0 reads nothing and
    // gives 0.
    std::uint64_t Number(int bytes)
    {
        std::uint64_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value = value << 8 | Byte();
        return value;
    }
    // Takes one byte as the length, modulo 128, then that many bytes or what is left of them: a
    // length byte of 130 asks for 2. The offset is held to the size because substr throws on a
    // start past the end.
    std::string Text()
    {
        const std::size_t length = std::min<std::size_t>(Byte() % 128, bytes_.size() - std::min(at_, bytes_.size()));
        std::string text(bytes_.substr(std::min(at_, bytes_.size()), length));
        at_ += length;
        return text;
    }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

// Owns one SQLite connection to a database in memory. Statements prepared on it must be finalized
// before it is destroyed, since sqlite3_close refuses to close while any is open.
class Database {
public:
    Database()
    {
        if (sqlite3_open(":memory:", &db_) != SQLITE_OK)
            throw std::runtime_error("cannot open a database in memory");
    }
    ~Database() { sqlite3_close(db_); }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    // Runs `sql`; a statement that fails (a duplicate in an index) is passed by.
    void Run(const std::string& sql) { sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); }
    sqlite3* get() const { return db_; }
    std::string Bytes()
    {
        sqlite3_int64 size = 0;
        // A database of nothing is no bytes at all: an empty file.
        unsigned char* const bytes = sqlite3_serialize(db_, "main", &size, 0);
        if (bytes == nullptr)
            return {};
        // The serialized block belongs to SQLite's allocator, so it is copied out and then given
        // back with sqlite3_free. The explicit size keeps the NUL bytes that a database file is
        // full of.
        std::string database(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
        sqlite3_free(bytes);
        return database;
    }

private:
    sqlite3* db_ = nullptr;
};

// Binds a value of a type the recipe chooses: text, blob, integer, real or
// null; `text` is what a text or blob holds.
void BindValue(sqlite3_stmt* statement, int column, unsigned kind, const std::string& text, RecipeReader& recipe)
{
    // A kind of 7 gives 7 % 5 = 2, an integer. Integers and reals take eight further bytes from
    // the recipe, the other kinds none, so the kind also decides where the next field starts.
    switch (kind % 5) {
    case 0:
        // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the caller's string may change
        // or go before the statement is stepped.
        sqlite3_bind_text(statement, column, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        break;
    case 1:
        sqlite3_bind_blob(statement, column, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        break;
    case 2:
        sqlite3_bind_int64(statement, column, static_cast<sqlite3_int64>(recipe.Number(8)));
        break;
    case 3: {
        // The eight bytes are taken as the bit pattern of a double, which also reaches infinities
        // and NaN; SQLite stores a NaN as NULL.
        const std::uint64_t bits = recipe.Number(8);
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        sqlite3_bind_double(statement, column, value);
        break;
    }
    default:
        sqlite3_bind_null(statement, column);
    }
}

// Column of the web map tile that holds a longitude, counted from 180 degrees west. For 7.915 at
// zoom 3, 187.915 / 360 * 8 is about 4.18, so column 4.
std::uint32_t TileX(double lon, int zoom)
{
    return static_cast<std::uint32_t>(std::floor((lon + 180) / 360 * std::ldexp(1, zoom)));
}

// Row of that tile in the Mercator projection, counted from the north. For 46.51 at zoom 3 the
// formula gives about 2.83, so row 2.
std::uint32_t TileY(double lat, int zoom)
{
    const double radians = lat * std::numbers::pi / 180;
    return static_cast<std::uint32_t>(
        std::floor((1 - std::asinh(std::tan(radians)) / std::numbers::pi) / 2 * std::ldexp(1, zoom)));
}

// Checks the tile blocks and the settings' account of the map.
std::string CheckTiles(std::string_view page, const PageParts& parts, const MbtilesRecipe& recipe)
{
    // With exceptions turned off, malformed JSON comes back as a discarded value and is reported
    // as a finding instead of being thrown.
    const nlohmann::json settings = nlohmann::json::parse(parts.settings, nullptr, false);
    if (settings.is_discarded() || !settings.is_object())
        return "settings that are no object";
    // A map may end up giving no tiles at all; the settings must then not mention one.
    if (parts.tiles.empty())
        return settings.contains("basemap") ? "settings that tell of a map with no tiles" : "";
    const nlohmann::json& basemap = settings["basemap"];
    if (!basemap.is_object() || !basemap["name"].is_string() || !basemap["attribution"].is_string() ||
        !basemap["minZoom"].is_number_integer() || !basemap["maxZoom"].is_number_integer())
        return "settings whose basemap is not a name, an attribution and zooms";
    const std::string name = basemap["name"].get<std::string>();
    // A plain name is set only when the recipe can foretell the shown text exactly; other names
    // are not compared.
    if (recipe.plain_name && name != *recipe.plain_name)
        return "the map named '" + *recipe.plain_name + "' shown as '" + name + "'";

    std::uint64_t bytes = 0;
    // Starting one below minZoom lets a single rule cover the first block and the rest: with a
    // minZoom of 5 the blocks must be 5, 6, 7 and so on, with no gap or repeat.
    int zoom = basemap["minZoom"].get<int>() - 1;
    for (const std::string_view block : parts.tiles) {
        // The block's tag ends just before it: data-zoom="N">.
        const std::string_view before = page.substr(0, static_cast<std::size_t>(block.data() - page.data()));
        // The last such attribute before the block is the one in its own tag. The 11 added below
        // is the length of the searched text, and atoi stops at the closing quote.
        const std::size_t quote = before.rfind("data-zoom=\"");
        const int block_zoom = std::atoi(std::string(before.substr(quote + 11)).c_str());
        if (block_zoom != zoom + 1)
            return "tiles of zoom " + std::to_string(block_zoom) + " after zoom " + std::to_string(zoom);
        zoom = block_zoom;
        const nlohmann::json tiles = nlohmann::json::parse(block, nullptr, false);
        if (!tiles.is_object())
            return "tiles that are no object";
        for (const auto& [key, value] : tiles.items()) {
            unsigned long long x = 0;
            unsigned long long y = 0;
            char end = 0;
            // The trailing %c catches anything after the second number, so "3/4x" converts three
            // values and is refused. Shifting by the zoom checks the range: at zoom 3, 7 >> 3 is 0
            // and passes, while 8 >> 3 is 1 and does not.
            if (std::sscanf(key.c_str(), "%llu/%llu%c", &x, &y, &end) != 2 || x >> zoom != 0 || y >> zoom != 0)
                return "a tile at '" + key + "' in zoom " + std::to_string(zoom);
            constexpr std::string_view kData = "data:";
            const std::string address = value.is_string() ? value.get<std::string>() : "";
            const std::size_t base64 = address.find(";base64,");
            if (!address.starts_with(kData) || base64 == std::string::npos)
                return "a tile that is no data address";
            std::string data;
            std::uint32_t bits = 0;
            int count = 0;
            // Decodes base64 by hand: each letter adds six bits, and a byte is put out whenever
            // eight are waiting. After two letters there are twelve bits, so one byte goes out and
            // four stay; "/9j/" gives FF D8 FF. Padding or any foreign character ends the loop.
            for (const char c : std::string_view(address).substr(base64 + 8)) {
                const char* const letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
                const char* const at = c == '=' ? nullptr : std::strchr(letters, c);
                // strchr also finds the terminator of the letters, so a NUL has to be turned away
                // separately.
                if (at == nullptr || c == '\0')
                    break;
                bits = bits << 6 | static_cast<std::uint32_t>(at - letters);
                count += 6;
                if (count >= 8) {
                    count -= 8;
                    data += static_cast<char>(bits >> count & 0xFF);
                }
            }
            // The media type stands between "data:", five characters long, and ";base64,". It must
            // agree with what TileMediaType makes of the decoded bytes, whatever format the
            // metadata claims.
            const std::string_view type = std::string_view(address).substr(5, base64 - 5);
            if (TileMediaType(data) != type)
                return "a tile of " + std::string(type) + " that is " + std::string(TileMediaType(data));
            // The budget is compared with the decoded image bytes, not with their longer base64
            // text.
            bytes += data.size();
        }
    }
    // The last block must reach maxZoom; with the step of one checked above, the blocks then cover
    // the whole range that the settings give.
    if (zoom != basemap["maxZoom"].get<int>())
        return "tiles up to zoom " + std::to_string(zoom) + " where the settings say " + basemap["maxZoom"].dump();
    if (bytes > recipe.budget)
        return "tiles of " + std::to_string(bytes) + " bytes within a budget of " + std::to_string(recipe.budget);
    return {};
}

} // namespace

// Builds the database that the recipe describes. The order of the reads is the input format:
// moving, adding or dropping one gives every later byte another meaning, and saved inputs would no
// longer build the same maps.
MbtilesRecipe MbtilesFromRecipe(std::string_view bytes)
{
    RecipeReader recipe(bytes);
    MbtilesRecipe made;
    Database db;
    // One byte chooses several things at once: its remainder by 6 the shape of the tiles, bit 8
    // the index, bit 16 leaves out the metadata, bit 32 makes its columns untyped. So 12 is a
    // typed, indexed table, and 25 an untyped, indexed one without metadata.
    const unsigned layout = recipe.Byte();
    const unsigned page = recipe.Byte();
    made.collection = (page & 1) != 0;
    made.points = (page & 2) == 0;
    // Between 1 and 300000 bytes, never zero.
    made.budget = 1 + recipe.Number(3) % 300000;

    // The tiles: a table (typed or not) with or without an index, the
    // layout of a map table and an images table under a view, a view that
    // never ends, a table that lacks columns, or none.
    std::string tiles = "tiles";
    // The string `tiles` serves as a flag from here on. Left as it is, rows go straight into the
    // table; emptied, they go to map and images. Layouts that have no map table make that insert
    // fail to prepare, and so get no rows.
    switch (layout % 6) {
    case 0:
        db.Run("CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB)");
        break;
    case 1:
        db.Run("CREATE TABLE tiles (zoom_level, tile_column, tile_row, tile_data)");
        break;
    case 2:
        db.Run("CREATE TABLE map (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_id INTEGER);"
               "CREATE TABLE images (tile_data BLOB, tile_id INTEGER);"
               "CREATE VIEW tiles AS SELECT map.zoom_level AS zoom_level, map.tile_column AS tile_column,"
               " map.tile_row AS tile_row, images.tile_data AS tile_data FROM map JOIN images"
               " ON images.tile_id = map.tile_id");
        tiles.clear();
        break;
    case 3:
        // Creating the view costs nothing, as rows are made only while a query runs. A query that
        // wants every row would not end, so the reader under test has to stop by itself. The zooms
        // go round 0, 1, 2, always at column 0 and row 0.
        db.Run("CREATE VIEW tiles AS WITH RECURSIVE r(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM r)"
               " SELECT n % 3 AS zoom_level, 0 AS tile_column, 0 AS tile_row,"
               " x'89504E470D0A1A0A00' AS tile_data FROM r");
        tiles.clear();
        break;
    case 4:
        db.Run("CREATE TABLE tiles (zoom_level INTEGER, tile_data BLOB)");
        tiles.clear();
        break;
    default:
        tiles.clear();
    }
    // Only the first two layouts have a tiles table with these columns to index. Once the index is
    // there, a second row for the same tile is refused and the first one stays.
    if ((layout & 8) != 0 && layout % 6 < 2)
        db.Run("CREATE UNIQUE INDEX tile_index ON tiles (zoom_level, tile_column, tile_row)");

    if ((layout & 16) == 0) {
        // A TEXT column turns bound numbers into text, while an untyped one keeps them as numbers,
        // so the reader meets both.
        db.Run((layout & 32) == 0 ? "CREATE TABLE metadata (name TEXT, value TEXT)"
                                  : "CREATE TABLE metadata (name, value)");
        sqlite3_stmt* row = nullptr;
        sqlite3_prepare_v2(db.get(), "INSERT INTO metadata VALUES (?, ?)", -1, &row, nullptr);
        static constexpr std::string_view kKeys[] = {"name",   "attribution", "minzoom", "maxzoom",
                                                     "format", "bounds",      "center"};
        int names = 0;
        for (unsigned rows = recipe.Byte() % 8; rows > 0; --rows) {
            const unsigned key = recipe.Byte();
            // Seven of eight key values pick a known name; the eighth reads its own, which may
            // again spell "name". That is why the test below looks at the text and not at the key
            // number.
            const std::string name = key % 8 < 7 ? std::string(kKeys[key % 8]) : recipe.Text();
            const unsigned kind = recipe.Byte();
            const std::string value = recipe.Text();
            sqlite3_bind_text(row, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
            BindValue(row, 2, kind, value, recipe);
            sqlite3_step(row);
            sqlite3_reset(row);
            if (name == "name") {
                ++names;
                // Plain means a nonempty value, bound as text, of printable ASCII without '<' or
                // '&', which the page can be expected to show unchanged: "Alps" is plain, "A&B" is
                // not.
                bool plain = kind % 5 == 0 && !value.empty() && value.front() != ' ' && value.back() != ' ';
                for (std::size_t i = 0; plain && i < value.size(); ++i)
                    plain = value[i] > ' ' && value[i] < 0x7F && value[i] != '<' && value[i] != '&' &&
                            !(value[i] == ' ' && value[i + 1] == ' ');
                made.plain_name = plain ? std::optional(value) : std::nullopt;
            }
        }
        // With several rows called "name", which one is shown is left open, so no name is
        // expected.
        if (names != 1)
            made.plain_name.reset();
        sqlite3_finalize(row);
    }

    // Tiles over the track, or anywhere, with data of any type.
    const std::string insert =
        tiles.empty() ? "INSERT INTO map VALUES (?1, ?2, ?3, ?5)" : "INSERT INTO tiles VALUES (?1, ?2, ?3, ?4)";
    sqlite3_stmt* row = nullptr;
    sqlite3_stmt* image = nullptr;
    // Preparing fails and leaves the statement null when its table does not exist: `row` for the
    // layouts without usable tiles, `image` for all but the map and images layout.
    sqlite3_prepare_v2(db.get(), insert.c_str(), -1, &row, nullptr);
    sqlite3_prepare_v2(db.get(), "INSERT INTO images VALUES (?1, ?2)", -1, &image, nullptr);
    // At most 23 rows. The id grows with each row, so in the map and images layout each map row
    // joins its own image.
    for (unsigned rows = row == nullptr ? 0 : recipe.Byte() % 24, id = 0; rows > 0; --rows, ++id) {
        const unsigned zoom_kind = recipe.Byte();
        const int zoom = static_cast<int>(recipe.Byte() % 32);
        const unsigned place = recipe.Byte();
        // 224 of the 256 byte values bind the zoom as an integer from 0 to 31; the rest try it as
        // another type, or as an integer of any size.
        if (zoom_kind < 224)
            sqlite3_bind_int(row, 1, zoom);
        else
            BindValue(row, 1, zoom_kind, std::to_string(zoom), recipe);
        // Shifts the column and the row together by -1, 0 or 1, so the tiles fall on the track's
        // middle or diagonally beside it. At zoom 0 a shift leaves the map altogether.
        const int delta = static_cast<int>(place % 3) - 1;
        if (place < 192) {
            const auto tiles_across = static_cast<std::int64_t>(std::ldexp(1, zoom));
            sqlite3_bind_int64(row, 2, static_cast<std::int64_t>(TileX(kLon, zoom)) + delta);
            // MBTiles counts rows from the south, so the row is turned over: at zoom 3, row 2 from
            // the north is stored as 8 - 1 - 2 = 5.
            sqlite3_bind_int64(row, 3, tiles_across - 1 - static_cast<std::int64_t>(TileY(kLat, zoom)) + delta);
        } else {
            // Anywhere at all: up to eight bytes for the column and four for the row. Eight bytes
            // can come out negative.
            sqlite3_bind_int64(row, 2, static_cast<sqlite3_int64>(recipe.Number(place % 9)));
            sqlite3_bind_int64(row, 3, static_cast<sqlite3_int64>(recipe.Number(place % 5)));
        }
        const unsigned data_kind = recipe.Byte();
        std::string data;
        // The first bytes make the data look like a PNG, a JPEG or a WebP image, or like none of
        // them; the recipe's text follows as the rest of the image.
        switch (data_kind % 6) {
        case 0:
            data = "\x89PNG\r\n\x1a\n";
            break;
        case 1:
            data = "\xff\xd8\xff";
            break;
        case 2:
            // The length is given because the literal holds NULs, at which a plain conversion
            // would stop.
            data = std::string("RIFF\0\0\0\0WEBP", 12);
            break;
        case 3: // as text, the image cut at its first NUL by length()
            data = std::string("\x89PNG\r\n\x1a\n\0", 9);
            break;
        default:
            break;
        }
        data += recipe.Text();
        // The image is parameter 1 of the images insert, or parameter 4 of the tiles insert.
        const int data_column = tiles.empty() ? 1 : 4;
        sqlite3_stmt* const data_row = tiles.empty() ? image : row;
        // Remainder 3 is bound as text and 4 as a type drawn from the quotient: 16 leaves 4, and
        // 16 / 6 = 2 binds an integer. The others are blobs, as a real map stores its tiles.
        if (data_kind % 6 == 3)
            sqlite3_bind_text(data_row, data_column, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
        else if (data_kind % 6 < 4 || data_kind % 6 == 5)
            sqlite3_bind_blob(data_row, data_column, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
        else
            BindValue(data_row, data_column, data_kind / 6, data, recipe);
        // Links the map row to its image. With a plain tiles table neither statement has a place
        // for the id, and the errors that the two binds return are ignored.
        sqlite3_bind_int(row, 5, static_cast<int>(id));
        sqlite3_bind_int(image, 2, static_cast<int>(id));
        sqlite3_step(row);
        // A refused row is passed over; the reset makes the statement ready for the next one. Old
        // bindings outlast a reset, but each turn sets all that the insert uses.
        sqlite3_reset(row);
        if (tiles.empty()) {
            sqlite3_step(image);
            sqlite3_reset(image);
        }
    }
    // Both must be finalized before `db` closes at the end of the function. Finalizing a null
    // statement does nothing.
    sqlite3_finalize(row);
    sqlite3_finalize(image);
    made.database = db.Bytes();
    return made;
}

std::string CheckMbtiles(std::string_view bytes)
{
    const MbtilesRecipe recipe = MbtilesFromRecipe(bytes);
    // SQLite follows the link of a memory file's /proc path to a name that
    // cannot be opened: the map file is a file in shared memory.
    thread_local InputFolder folder;
    // One file for each thread, written again for every input, so that an input does not cost a
    // new one.
    thread_local MemoryFile gpx_file;
    const std::string map_path = folder.Write("map.mbtiles", recipe.database);
    const std::string_view gpx = recipe.points ? kGpx : kNoPoints;
    PageRequest request;
    request.style = MapStyle::OpenStreet;
    request.basemap_path = map_path;
    request.basemap_budget = recipe.budget;
    AssetlessWriter page;
    try {
        if (recipe.collection) {
            gpx_file.Set(gpx);
            // The collection writer takes paths, which is why the track goes through a memory file
            // here, while the single page below reads it from a string.
            const CollectionResult result =
                WriteCollectionPage(request, {gpx_file.path()}, "page", page, SectionThreads{1});
            if (std::string error = CheckCollectionPage(page.text, result, "page"); !error.empty())
                return "collection page: " + error;
        } else {
            const PageSettings settings{request, "utf-8", "track.gpx", ""};
            const auto format = MakeKeylessPage(page, settings);
            // The order matters: the head comes first, the scan then hands the track to the format
            // as it reads, and the tail needs the summary that the scan returns.
            format->WriteHead();
            StringReader reader(gpx);
            GpxScanner scanner(reader);
            format->WriteTail(scanner.Scan(*format));
        }
    } catch (const BasemapError& error) {
        // A broken map may be refused, but the message must begin with its path, so that a user
        // can tell which file is at fault.
        if (!std::string_view(error.what()).starts_with(map_path + ": "))
            return "an error that does not name the map file: " + std::string(error.what());
        return {};
    } catch (const FileError& error) {
        // The track is well formed and was just written, so a file error about any path but the
        // map's is a finding.
        if (error.path() != map_path)
            return "an error that does not name the map file: " + std::string(error.what());
        return {};
    }

    // The same page without the map has every element but the tiles.
    static const std::string single_reference = [] {
        // Made once, on the first input that gets this far, from a page with no map and no points;
        // it serves as the model of which elements a single page has.
        PageRequest plain;
        plain.style = MapStyle::OpenStreet;
        const PageSettings settings{plain, "utf-8", "reference", ""};
        AssetlessWriter out;
        const auto format = MakeKeylessPage(out, settings);
        format->WriteHead();
        format->WriteTail(ScanSummary{});
        return out.text;
    }();
    PageParts parts;
    if (!recipe.collection)
        if (std::string error = CheckPageText(page.text, single_reference, LeadBytes::None, true, parts);
            !error.empty())
            return "page: " + error;
    // CheckCollectionPage has already judged the elements, so the page is compared with itself
    // here, mainly to fill `parts`.
    if (recipe.collection)
        if (std::string error = CheckPageText(page.text, page.text, LeadBytes::None, true, parts); !error.empty())
            return "collection page: " + error;
    // The tile blocks are views into page.text, and CheckTiles measures their offsets from its
    // start, so the text must stay unchanged until then.
    return CheckTiles(page.text, parts, recipe);
}

} // namespace plotwise::fuzz
