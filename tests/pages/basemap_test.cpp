/*
 * Checks how an offline map in an MBTiles file becomes part of a page. TilesCovering picks the
 * tiles around an area, PlanBasemap chooses the zooms whose tiles fit a byte budget, and
 * MbtilesFile::ForEachTile hands over their data. Small map files are written to a temporary
 * folder, and the tests either plan on them directly or go through MakePageOver, which makes a
 * whole page and returns it or the error text. Rows in the files count from the south while tiles
 * on the page count from the north, so expected values often have the row turned round as 2^zoom -
 * 1 - row.
 */
#include "pages/basemap.h"

#include "io/file_error.h"
#include "pages/collection_page.h"
#include "pages/page_writer.h"
#include "support/temp_folder.h"
#include "support/test_mbtiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <sys/stat.h>

namespace plotwise {
namespace {

using test::FakePng;
using test::TestTile;
using test::WriteMbtiles;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Every tile of zooms 0 to `deepest`, each `size(zoom)` bytes.
std::vector<TestTile> WorldTiles(int deepest, const std::function<std::size_t(int)>& size)
{
    std::vector<TestTile> tiles;
    for (int zoom = 0; zoom <= deepest; ++zoom) {
        // Zoom z has 2^z columns and as many rows, so 4^z tiles. The column and row seed the
        // picture's bytes, which makes the tiles of one zoom differ; the seeds stay distinct while
        // rows are below 256.
        const std::int64_t n = std::int64_t{1} << zoom;
        for (std::int64_t column = 0; column < n; ++column)
            for (std::int64_t row = 0; row < n; ++row)
                tiles.push_back(
                    {zoom, column, row, FakePng(size(zoom), static_cast<std::uint32_t>(column << 8 | row))});
    }
    return tiles;
}

std::string Repeated(std::string_view text, int times)
{
    std::string repeated;
    for (int i = 0; i < times; ++i)
        repeated += text;
    return repeated;
}

std::vector<int> ZoomsOf(const BasemapPlan& plan)
{
    std::vector<int> zooms;
    for (const TileRange& range : plan.zooms)
        zooms.push_back(range.zoom);
    return zooms;
}

TEST(Basemap, TilesCoverTheAreaWithATenthOfItsExtentAndARingMore)
{
    struct Case {
        const char* what;
        // Given as south, west, north, east.
        std::optional<Bounds> area;
        int zoom;
        // Given as zoom, first and last x, first and last y, both ends included.
        TileRange expected;
    };
    // In the first case a column of zoom 4 is 22.5° wide. A tenth of the 9° extent moves the west
    // edge to 0.9° W, in column 7, and the ring makes that 6. The east edge, at 9.9°, stays in
    // column 8, and the ring makes that 9.
    const Case cases[] = {
        // Without the margin the west edge (0°) would be in column 8.
        {"the margin reaches the next column", Bounds{-1, 0, 1, 9}, 4, {4, 6, 9, 6, 9}},
        {"one point: its tile and the ring", Bounds{47, 8, 47, 8}, 10, {10, 533, 535, 359, 361}},
        {"the ring stops at the world's edge", Bounds{0, 179.5, 0, 180}, 2, {2, 2, 3, 1, 3}},
        {"the poles are beyond the map's edge", Bounds{-90, -180, 90, 180}, 3, {3, 0, 7, 0, 7}},
        {"no points: the world", std::nullopt, 5, {5, 0, 31, 0, 31}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TilesCovering(c.area, c.zoom), c.expected) << c.what;
}

TEST(Basemap, ZoomsGoAsDeepAsTheirTilesFitTheBudgetToTheByte)
{
    test::TempFolder folder;
    const std::string map = folder / "world.mbtiles";
    // Zoom z: 4^z tiles of 100 + z bytes.
    WriteMbtiles(map, {{"format", "png"}}, WorldTiles(3, [](int zoom) { return 100 + zoom; }));
    MbtilesFile file(map);
    // 100 + 404 + 1632 = 2136 bytes for zooms 0 to 2. Zoom 3 would add 64 * 103 = 6592, for 8728
    // in all.
    const std::uint64_t to_zoom_2 = 100 + 4 * 101 + 16 * 102;
    struct Case {
        std::uint64_t budget;
        std::vector<int> zooms;
    };
    // Each limit is tried at the exact sum and one byte below it. The last case has room to spare,
    // but the file ends at zoom 3.
    const Case cases[] = {
        {100, {0}},
        {to_zoom_2 - 1, {0, 1}},
        {to_zoom_2, {0, 1, 2}},
        {to_zoom_2 + 64 * 103 - 1, {0, 1, 2}},
        {to_zoom_2 + 64 * 103, {0, 1, 2, 3}},
        {1'000'000, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        const BasemapPlan plan = PlanBasemap(file, std::nullopt, c.budget);

        EXPECT_EQ(ZoomsOf(plan), c.zooms) << c.budget;
        // The plan's own count must keep to the budget too, whichever zooms were chosen.
        EXPECT_LE(plan.bytes, c.budget);
    }
    EXPECT_EQ(PlanBasemap(file, std::nullopt, to_zoom_2).bytes, to_zoom_2);
}

TEST(Basemap, RowsCountFromTheSouthAndTilesFromTheNorth)
{
    test::TempFolder folder;
    const std::string map = folder / "north.mbtiles";
    // Tromsø, 69.6° N 18.9° E, lies in tile x 8, y 3 of zoom 4: the file's
    // row 12. A tile in row 3 lies in the south, far from it.
    WriteMbtiles(map, {}, {{4, 8, 12, FakePng(50, 1)}, {4, 8, 3, FakePng(50, 2)}});
    MbtilesFile file(map);

    // An area of a single point. Its ring takes in tiles x 7 to 9 and y 2 to 4, so the tile in row
    // 3, which is y 12, stays out.
    const BasemapPlan plan = PlanBasemap(file, Bounds{69.6, 18.9, 69.6, 18.9}, 1000);
    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::string>> read;
    file.ForEachTile(plan.zooms.at(0), [&](std::uint32_t x, std::uint32_t y, std::string_view data) {
        read.emplace_back(x, y, std::string(data));
    });

    // Just the northern tile is counted. Zoom 4 has 16 rows, so row 12 is handed over as y 15 - 12
    // = 3.
    EXPECT_EQ(plan.bytes, 50U);
    EXPECT_THAT(read, ElementsAre(std::tuple{8U, 3U, FakePng(50, 1)}));
}

TEST(Basemap, ZoomsStartAtTheFirstWithTilesThereAndStopBeforeTheFirstWithout)
{
    test::TempFolder folder;
    const std::string map = folder / "gaps.mbtiles";
    // Zoom 2 has no tiles over 47° N 8° E (tile 2, 1; row 2); zooms 3 and 5
    // have, 4 has not.
    WriteMbtiles(map, {}, {{2, 0, 0, FakePng(40)}, {3, 4, 5, FakePng(40)}, {5, 16, 21, FakePng(40)}});
    MbtilesFile file(map);

    // At zoom 2 the ring reaches x 1 to 3 and y 0 to 2. The tile in column 0, row 0 is x 0, y 3
    // and lies outside it.
    const BasemapPlan plan = PlanBasemap(file, Bounds{47, 8, 47, 8}, 1000);

    // Zoom 5 is left out although it has a tile in reach: the zooms of a plan follow each other
    // without a gap.
    EXPECT_THAT(ZoomsOf(plan), ElementsAre(3));
}

TEST(Basemap, HtmlOfTheMetadataBecomesTheTextItShows)
{
    // Tags go but the text between them stays, even that of a script, since the result is shown as
    // text. A '<' followed by a space opens no tag, an unknown entity is left as it stands, runs
    // of white space become one space, and a byte that is not UTF-8 becomes U+FFFD.
    const std::pair<const char*, const char*> cases[] = {
        {R"(&copy; <a href="https://www.openstreetmap.org/copyright">OpenStreetMap</a> contributors)",
         "\u00a9 OpenStreetMap contributors"},
        {R"~(<img src=x onerror="alert(1)">Maps<script>alert(2)</script>)~", "Mapsalert(2)"},
        {"a &lt;b&gt; &amp;&quot; &#169;&#xA9; &unknown; &#0; &#xD800;", "a <b> &\" \u00a9\u00a9 &unknown; \ufffd"},
        {"1 < 2 > 0", "1 < 2 > 0"},
        {"  lines\n\tand   spaces  ", "lines and spaces"},
        {"Z\xc3\xbcrich \xff end", "Z\u00fcrich \ufffd end"},
    };
    for (const auto& [html, text] : cases)
        EXPECT_EQ(PlainTextOfHtml(html), text) << html;
}

TEST(Basemap, TileTypesAreToldByTheirFirstBytes)
{
    EXPECT_EQ(TileMediaType(FakePng(20)), "image/png");
    EXPECT_EQ(TileMediaType("\xff\xd8\xff\xe0 jpeg"), "image/jpeg");
    // The length is given because the literal holds NUL bytes, at the first of which a plain
    // conversion would end: 4 + 4 + 8 = 16.
    EXPECT_EQ(TileMediaType(std::string_view("RIFF\x10\0\0\0WEBPVP8 ", 16)), "image/webp");
    // An empty type stands for data that is none of the three picture formats.
    EXPECT_EQ(TileMediaType("\x1f\x8b gzip vector tile"), "");
}

// A page of two points at 47° N 8° E over `map`, or the error that stopped it.
struct Made {
    // Empty when making the page failed; `error` then says why.
    std::optional<std::string> page;
    std::string error;
    std::vector<std::string> warnings;
};

// Leaves walk.gpx in `folder`, where a caller can use it again for a further page.
Made MakePageOver(const test::TempFolder& folder, const std::string& map, std::uint64_t budget)
{
    PageRequest request;
    request.gpx_path = folder.Write("walk.gpx", R"(<gpx><trk><trkseg><trkpt lat="47.0" lon="8.0"/>)"
                                                R"(<trkpt lat="47.001" lon="8.001"/></trkseg></trk></gpx>)");
    request.style = MapStyle::OpenStreet;
    request.basemap_path = map;
    request.basemap_budget = budget;
    // These two error types become text to compare; another exception would leave the function and
    // fail the test. A FileError's message does not contain the path, so it is added here.
    try {
        const PageResult result = MakeMapPage(request);
        return {test::ReadAll(result.page_path), "", result.warnings};
    } catch (const BasemapError& error) {
        return {std::nullopt, error.what(), {}};
    } catch (const FileError& error) {
        return {std::nullopt, std::string(error.what()) + ": " + error.path(), {}};
    }
}

TEST(Basemap, ThePageCarriesTheTilesOfEachZoomAndTheMapsNameAndAttribution)
{
    test::TempFolder folder;
    const std::string map = folder / "map.mbtiles";
    // Both values carry markup, and the attribution tries to close the script element that its
    // JSON is written into. At 30 bytes a tile, even all 21 tiles of the file take 630 bytes,
    // within the budget of 1000.
    WriteMbtiles(map,
                 {{"name", "Hike <b>Map</b>"},
                  {"attribution", R"(&copy; Maps</script><script>alert(1)</script> <a href="x">Zürich</a>)"}},
                 WorldTiles(2, [](int) { return 30; }));

    const Made made = MakePageOver(folder, map, 1000);

    ASSERT_TRUE(made.page) << made.error;
    const std::string& page = *made.page;
    std::map<int, nlohmann::json> blocks;
    constexpr std::string_view kStart = R"(<script type="application/json" class="plotwise-tiles" data-zoom=")";
    // Collects the tile blocks by zoom. The start text ends with the opening quote of data-zoom,
    // so the number follows it directly.
    for (auto at = page.find(kStart); at != std::string::npos; at = page.find(kStart, at + 1)) {
        const auto body = page.find(">", at) + 1;
        // stoi stops at the closing quote, so the rest of the page does no harm.
        const int zoom = std::stoi(page.substr(at + kStart.size()));
        // Cuts at the first </script>, as a browser does. Tile data that contained one would leave
        // JSON that does not parse.
        blocks[zoom] = nlohmann::json::parse(page.substr(body, page.find("</script>", body) - body));
    }
    ASSERT_EQ(blocks.size(), 3U);
    EXPECT_EQ(blocks[0].size(), 1U);
    // Zoom 2 around 47° N 8° E: its tile (2, 1) and the ring, x 1 to 3, y 0 to 2.
    EXPECT_EQ(blocks[2].size(), 9U);
    // Column 2, row 3 of zoom 2 is x 2, y 0; its last bytes tell it apart.
    const std::string expected = "data:image/png;base64,iVBORw0KGgoAAAAAAAAAAAAAAAAAAAAAAAAAAAID";
    // Keys are "x/y". The seed is the column and row in the file, 2 << 8 | 3 = 0x0203, and the
    // closing "AAID" decodes to the bytes 00 02 03, so this is the tile of row 3.
    EXPECT_EQ(blocks[2]["2/0"], expected);

    const auto settings_at = page.find(R"(<script type="application/json" id="plotwise-settings">)");
    const auto settings_body = page.find('>', settings_at) + 1;
    // Parsing succeeds only if the attribution's own </script> did not end the block early.
    const auto settings =
        nlohmann::json::parse(page.substr(settings_body, page.find("</script>", settings_body) - settings_body));
    EXPECT_EQ(settings["basemap"]["name"], "Hike Map");
    // The tags are gone and their text is left, the script's "alert(1)" included.
    EXPECT_EQ(settings["basemap"]["attribution"], "\u00a9 Mapsalert(1) Z\u00fcrich");
    EXPECT_EQ(settings["basemap"]["minZoom"], 0);
    EXPECT_EQ(settings["basemap"]["maxZoom"], 2);
    // Searches the whole page, so the markup must not have got through anywhere else either.
    EXPECT_THAT(page, Not(HasSubstr("<script>alert")));
}

TEST(Basemap, FilesThatGiveNoMapAreRefusedAndNoPageIsWritten)
{
    test::TempFolder folder;
    struct Case {
        const char* what;
        // Called in the loop below, so a file comes into being when its case is run. The cases
        // share one folder and therefore need different names.
        std::function<std::string()> make; // the file's path
        std::uint64_t budget;
        std::string error;
    };
    const auto mbtiles = [&](const char* name, std::vector<std::pair<std::string, std::string>> metadata,
                             std::vector<TestTile> tiles) {
        // The name, metadata and tiles are captured by value because they are parameters, gone by
        // the time the returned function runs. The folder outlives the cases and is captured by
        // reference.
        return [&folder, name, metadata, tiles] {
            WriteMbtiles(folder / name, metadata, tiles);
            return folder / name;
        };
    };
    // A file made by `statements`.
    const auto sql = [&](const char* name, std::string statements) {
        return [&folder, name, statements] {
            test::RunSql(folder / name, statements);
            return folder / name;
        };
    };
    // A complete tiles table with one tile, the 8-byte PNG signature. Cases that build on it can
    // be refused only for what they add.
    constexpr std::string_view kTilesTable =
        "CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB);"
        "INSERT INTO tiles VALUES (0, 0, 0, x'89504e470d0a1a0a');";
    // The endless views would keep a reader that queried them from returning. In the computed
    // column, hex() doubles the blob's length, so row 1 gives 8000002 - 8000000 - 2 = 0: a valid
    // zoom, and the refusal must rest on how the value comes about. The large value is 17,000,000
    // bytes, just over 16 MiB (16,777,216).
    const Case cases[] = {
        {"a text file",
         [&] { return folder.Write("notes.mbtiles", "not a database at all, but long enough to be read"); }, 1000,
         "notes.mbtiles: not an MBTiles file (not an SQLite database)"},
        {"a database of something else",
         [&] {
             test::RunSql(folder / "other.mbtiles", "CREATE TABLE walks (name TEXT)");
             return folder / "other.mbtiles";
         },
         1000, "other.mbtiles: not an MBTiles file (no tiles table)"},
        {"a folder",
         [&] {
             ::mkdir((folder / "folder.mbtiles").c_str(), 0755);
             return folder / "folder.mbtiles";
         },
         1000, "I/O error 21 (Is a directory): " + std::string(folder / "folder.mbtiles")},
        {"a pipe",
         [&] {
             ::mkfifo((folder / "pipe.mbtiles").c_str(), 0600);
             // Nobody writes to this pipe, so an ordinary open for reading would wait for a
             // writer. The file's kind has to be noticed without that wait.
             return folder / "pipe.mbtiles";
         },
         1000, "pipe.mbtiles: not an MBTiles file (not a regular file)"},
        {"no file", [&] { return folder / "missing.mbtiles"; }, 1000,
         "File not found: " + std::string(folder / "missing.mbtiles")},
        {"vector tiles", mbtiles("vector.mbtiles", {{"format", "pbf"}}, {{0, 0, 0, "\x1f\x8b vector"}}), 1000,
         "vector.mbtiles: only raster MBTiles (png, jpg, webp) are supported; this file's tiles are pbf"},
        {"vector tiles without a format", mbtiles("unsaid.mbtiles", {}, {{0, 0, 0, "\x1f\x8b vector"}}), 1000,
         "only raster MBTiles (png, jpg, webp) are supported"},
        {"no tiles at all", mbtiles("empty.mbtiles", {}, {}), 1000, "empty.mbtiles: holds no tiles"},
        {"tiles far from the track", mbtiles("far.mbtiles", {}, {{3, 0, 0, FakePng(40)}}), 1000,
         "far.mbtiles: no tiles over the track (zoom 3 holds none there)"},
        {"tiles far from the track, and deeper than a map shows",
         mbtiles("deep.mbtiles", {}, {{3, 0, 0, FakePng(40)}, {5, 0, 0, FakePng(40)}, {40, 0, 0, FakePng(40)}}), 1000,
         "deep.mbtiles: no tiles over the track (zooms 3 to 5 hold none there; its tiles deeper than zoom 30, to zoom "
         "40, are not used)"},
        {"tiles only deeper than a map shows",
         mbtiles("deeper.mbtiles", {}, {{40, 0, 0, FakePng(40)}, {63, 0, 0, FakePng(40)}}), 1000,
         "deeper.mbtiles: holds no tiles at the zooms a map shows, 0 to 30 (its tiles are at zooms 40 to 63)"},
        {"tiles as a view of an endless query",
         sql("endless.mbtiles", "CREATE VIEW tiles AS WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n) "
                                "SELECT 0 AS zoom_level, 0 AS tile_column, 0 AS tile_row, "
                                "x'89504e470d0a1a0a' AS tile_data FROM n"),
         1000, "endless.mbtiles: not read: its tiles are a view, and only tables are read"},
        {"metadata as a view of an endless query",
         sql("metadata.mbtiles", std::string(kTilesTable) +
                                     "CREATE VIEW metadata AS WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 "
                                     "FROM n) SELECT 'name' AS name, x AS value FROM n"),
         1000, "metadata.mbtiles: not read: its metadata is a view, and only tables are read"},
        {"tiles as a virtual table",
         sql("virtual.mbtiles", "CREATE VIRTUAL TABLE tiles USING fts5(zoom_level, tile_column, tile_row, tile_data)"),
         1000, "virtual.mbtiles: not read: its tiles are a virtual table, and only tables are read"},
        // Each row computes a text of 8 MB as it is read.
        {"a column computed on reading",
         sql("computed.mbtiles", "CREATE TABLE tiles (tile_column INTEGER, tile_row INTEGER, tile_data BLOB, "
                                 "zoom_level INTEGER GENERATED ALWAYS AS "
                                 "(length(hex(zeroblob(4000000 + tile_row))) - 8000000 - 2 * tile_row));"
                                 "WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x < 1) "
                                 "INSERT INTO tiles (tile_column, tile_row, tile_data) "
                                 "SELECT 0, x, x'89504e470d0a1a0a' FROM n"),
         1000,
         "computed.mbtiles: not read: the column zoom_level of its tiles table is computed on reading, and only "
         "stored values are read"},
        {"a value larger than any tile",
         sql("large.mbtiles", std::string(kTilesTable) + "CREATE TABLE metadata (name TEXT, value TEXT);"
                                                         "INSERT INTO metadata VALUES ('name', "
                                                         "CAST(zeroblob(17000000) AS TEXT))"),
         1000, "large.mbtiles: not read: it holds a value of more than 16 MiB, larger than any tile"},
        {"the shallowest zoom over the budget", mbtiles("big.mbtiles", {}, {{0, 0, 0, FakePng(1001)}}), 1000,
         "big.mbtiles: a budget of 1000 bytes is too small for zoom 0, the shallowest over the track, whose tiles "
         "take 1001 bytes"},
    };
    for (const Case& c : cases) {
        const std::string map = c.make();

        const Made made = MakePageOver(folder, map, c.budget);

        EXPECT_FALSE(made.page) << c.what;
        // Only part of the message is compared, since most cases leave out the folder's changing
        // path.
        EXPECT_THAT(made.error, HasSubstr(c.error)) << c.what;
    }
    // Neither a page nor a journal beside any map file.
    for (const std::string& name : folder.Names())
        EXPECT_THAT(name, Not(::testing::AnyOf(HasSubstr(".htm"), HasSubstr("-journal"), HasSubstr("-wal"))));
}

TEST(Basemap, TilesShownThroughAViewAreReadFromTheMapAndImagesTablesAndTheViewNever)
{
    test::TempFolder folder;
    const std::string map = folder / "deduplicated.mbtiles";
    // One picture for two tiles, as such files store them; the view is
    // endless, so that reading it would never end.
    test::RunSql(map, "CREATE TABLE map (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_id TEXT);"
                      "CREATE TABLE images (tile_data BLOB, tile_id TEXT);"
                      "CREATE TABLE metadata (name TEXT, value TEXT);"
                      "INSERT INTO metadata VALUES ('name', 'Shared');"
                      "INSERT INTO map VALUES (1, 0, 0, 'a'), (1, 1, 1, 'a'), (1, 0, 1, 'b');"
                      "INSERT INTO images VALUES (x'89504e470d0a1a0a01', 'a'), (x'89504e470d0a1a0a0202', 'b');"
                      "CREATE VIEW tiles AS WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n) "
                      "SELECT 1 AS zoom_level, 0 AS tile_column, 0 AS tile_row, zeroblob(9) AS tile_data FROM n");
    MbtilesFile file(map);

    // Would not return if the view were queried. Tiles are told from the tables `map` and `images`
    // joined by tile_id.
    const BasemapPlan plan = PlanBasemap(file, std::nullopt, 1000);
    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::string>> read;
    file.ForEachTile(plan.zooms.at(0), [&](std::uint32_t x, std::uint32_t y, std::string_view data) {
        read.emplace_back(x, y, std::string(data));
    });

    EXPECT_EQ(file.name(), "Shared");
    EXPECT_EQ(file.min_zoom(), 1);
    // The shared picture 'a' is 9 bytes and counts once for each of its two tiles, and 'b' is 10:
    // 9 + 9 + 10 = 28.
    EXPECT_EQ(plan.bytes, 28U);
    // The order of the tiles is left open. Zoom 1 has two rows, so row 0 is handed over as y 1 and
    // row 1 as y 0.
    EXPECT_THAT(read, ::testing::UnorderedElementsAre(std::tuple{0U, 1U, std::string("\x89PNG\r\n\x1a\n\x01")},
                                                      std::tuple{1U, 0U, std::string("\x89PNG\r\n\x1a\n\x01")},
                                                      std::tuple{0U, 0U, std::string("\x89PNG\r\n\x1a\n\x02\x02")}));
}

TEST(Basemap, AFileWhoseQueriesRunPastTheirStepsIsGivenUpWithWhy)
{
    test::TempFolder folder;
    const std::string map = folder / "unindexed.mbtiles";
    // Without an index each zoom is found by reading every row.
    test::RunSql(map, "CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB);"
                      "WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x < 19999) "
                      "INSERT INTO tiles SELECT 0, 0, 0, x'89504e470d0a1a0a' FROM n");

    // With the default limit the same file opens, so the error below comes from the lower limit
    // and not from the file's contents.
    EXPECT_NO_THROW(MbtilesFile{map});
    try {
        // The table has 20,000 rows, and going through them takes more than 20,000 steps, so the
        // limit is passed while the file is being opened.
        MbtilesFile file(map, 20'000);
        ADD_FAILURE() << "opened within 20,000 steps";
    } catch (const BasemapError& error) {
        EXPECT_EQ(std::string(error.what()),
                  map + ": reading it takes too long (its queries ran past their limit of 20000 steps): the file may "
                        "be damaged, or made to keep a reader busy");
    }
}

TEST(Basemap, TheBudgetCountsTheBytesHandedOverHoweverATileIsStored)
{
    struct Case {
        const char* what;
        std::string data;
        bool text;
    };
    // 108 is the size in bytes that each case must have, so that the same two budgets fit them
    // all.
    const std::string png = FakePng(108, 7);
    // The last text has 8 + 25 + 37 * 2 + 1 = 108 bytes, but each two-byte character would count
    // as one if characters were counted, and the tile would seem to be 37 bytes smaller.
    const Case cases[] = {
        {"a blob", png, false},
        // length() of text ends at its first NUL, and counts characters.
        {"text with NUL bytes", png, true},
        {"text of two-byte characters", "\x89PNG\r\n\x1a\n" + std::string(25, 'x') + Repeated("\u00e9", 37) + "\x01",
         true},
    };
    for (const Case& c : cases) {
        test::TempFolder folder;
        const std::string map = folder / "stored.mbtiles";
        // Guards the cases themselves: with another size the two budgets below would no longer lie
        // on either side of the limit.
        ASSERT_EQ(c.data.size(), 108U) << c.what;
        WriteMbtiles(map, {{"format", "png"}}, {{0, 0, 0, c.data, c.text}});
        MbtilesFile file(map);

        std::string handed_over;
        const BasemapPlan plan = PlanBasemap(file, std::nullopt, 108);
        file.ForEachTile(plan.zooms.at(0),
                         [&](std::uint32_t, std::uint32_t, std::string_view data) { handed_over += data; });

        EXPECT_EQ(plan.bytes, 108U) << c.what;
        EXPECT_EQ(handed_over, c.data) << c.what;
        // One byte less and not even zoom 0 fits, which is an error rather than an empty plan.
        EXPECT_THROW(PlanBasemap(file, std::nullopt, 107), BasemapError) << c.what;
    }
}

TEST(Basemap, AMapThatLeavesTheTrackWithoutAPictureIsWarnedOfAndThePageWritten)
{
    // The walk at 47.000° to 47.001° N, 8.000° to 8.001° E lies in tile
    // x 534, y 360 of zoom 10, the file's row 663; the tile north-west of it
    // is in the ring around it.
    const std::string walk = "47.000\u00b0 N to 47.001\u00b0 N, 8.000\u00b0 E to 8.001\u00b0 E";
    // Zoom 10 has 1024 rows, so y 360 is row 1023 - 360 = 663.
    const TestTile under = {10, 534, 663, FakePng(40)};
    // Close enough to be put on the page, so the page is made, yet the track itself lies on no
    // picture.
    const TestTile beside = {10, 533, 664, FakePng(40)};
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> metadata;
        std::vector<TestTile> tiles;
        std::string warning; // of the page of one track; empty for none
    };
    // Metadata bounds are west, south, east, north, so "-1,-2.5,3,4" reads as 2.5° S to 4° N and
    // 1° W to 3° E. "9,48,8,46" has west beyond east and is ignored. The west edge 8.0005 falls
    // between the walk's 8.000 and 8.001, which makes the cover partial, and it is printed rounded
    // as 8.001.
    const Case cases[] = {
        {"a tile under the track", {}, {under}, ""},
        {"bounds around the track", {{"bounds", "-180, -85.05, 180, 85.05"}}, {under}, ""},
        {"bounds that are no area are not taken", {{"bounds", "9,48,8,46"}}, {under}, ""},
        {"tiles only beside the track",
         {},
         {beside},
         "the offline map does not cover the track: the page's tiles of it cover 47.040\u00b0 N to 47.279\u00b0 N, "
         "7.383\u00b0 E to 7.734\u00b0 E, the track " +
             walk},
        {"a tile under the track, bounds elsewhere",
         {{"bounds", "-1,-2.5,3,4"}},
         {under},
         "the offline map does not cover the track: the map covers 2.500\u00b0 S to 4.000\u00b0 N, 1.000\u00b0 W to "
         "3.000\u00b0 E, the track " +
             walk},
        {"bounds across part of the track",
         {{"bounds", "8.0005,46,9,48"}},
         {under},
         "the offline map covers only part of the track: the map covers 46.000\u00b0 N to 48.000\u00b0 N, 8.001\u00b0 "
         "E to 9.000\u00b0 E, the track " +
             walk},
    };
    for (const Case& c : cases) {
        test::TempFolder folder;
        const std::string map = folder / "map.mbtiles";
        WriteMbtiles(map, c.metadata, c.tiles);

        // Must come before the collection page, which reads the walk.gpx that this call writes.
        const Made made = MakePageOver(folder, map, 1000);
        // The same map and track as a page of several tracks, made with the default budget, since
        // none is set in the request.
        const CollectionResult collection = MakeCollectionPage(
            [&] {
                PageRequest request;
                request.style = MapStyle::OpenStreet;
                request.basemap_path = map;
                return request;
            }(),
            {folder / "walk.gpx"}, folder / "walks.htm");

        ASSERT_TRUE(made.page) << c.what << made.error;
        // Turns the expected text into the expected list, where an empty text means no warnings at
        // all.
        const auto warnings = [](const std::string& warning) {
            return warning.empty() ? std::vector<std::string>() : std::vector{warning};
        };
        EXPECT_EQ(made.warnings, warnings(c.warning)) << c.what;
        std::string of_tracks = c.warning;
        // The collection's warning is the same but for "the tracks". "the track" has 9 characters,
        // so the s goes in right behind it, and the search resumes one character on, so the same
        // place is not found twice.
        for (auto at = of_tracks.find("the track"); at != std::string::npos; at = of_tracks.find("the track", at + 1))
            of_tracks.insert(at + 9, "s");
        EXPECT_EQ(collection.warnings, warnings(of_tracks)) << c.what;
    }
}

} // namespace
} // namespace plotwise
