#include "pages/basemap.h"

#include "io/file_error.h"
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
        const std::int64_t n = std::int64_t{1} << zoom;
        for (std::int64_t column = 0; column < n; ++column)
            for (std::int64_t row = 0; row < n; ++row)
                tiles.push_back(
                    {zoom, column, row, FakePng(size(zoom), static_cast<std::uint32_t>(column << 8 | row))});
    }
    return tiles;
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
        std::optional<Bounds> area;
        int zoom;
        TileRange expected;
    };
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
    const std::uint64_t to_zoom_2 = 100 + 4 * 101 + 16 * 102;
    struct Case {
        std::uint64_t budget;
        std::vector<int> zooms;
    };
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

    const BasemapPlan plan = PlanBasemap(file, Bounds{69.6, 18.9, 69.6, 18.9}, 1000);
    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::string>> read;
    file.ForEachTile(plan.zooms.at(0), [&](std::uint32_t x, std::uint32_t y, std::string_view data) {
        read.emplace_back(x, y, std::string(data));
    });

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

    const BasemapPlan plan = PlanBasemap(file, Bounds{47, 8, 47, 8}, 1000);

    EXPECT_THAT(ZoomsOf(plan), ElementsAre(3));
}

TEST(Basemap, HtmlOfTheMetadataBecomesTheTextItShows)
{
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
    EXPECT_EQ(TileMediaType(std::string_view("RIFF\x10\0\0\0WEBPVP8 ", 16)), "image/webp");
    EXPECT_EQ(TileMediaType("\x1f\x8b gzip vector tile"), "");
}

// A page of two points at 47° N 8° E over `map`, or the error that stopped it.
struct Made {
    std::optional<std::string> page;
    std::string error;
};

Made MakePageOver(const test::TempFolder& folder, const std::string& map, std::uint64_t budget)
{
    PageRequest request;
    request.gpx_path = folder.Write("walk.gpx", R"(<gpx><trk><trkseg><trkpt lat="47.0" lon="8.0"/>)"
                                                R"(<trkpt lat="47.001" lon="8.001"/></trkseg></trk></gpx>)");
    request.style = MapStyle::OpenStreet;
    request.basemap_path = map;
    request.basemap_budget = budget;
    try {
        return {test::ReadAll(MakeMapPage(request).page_path), ""};
    } catch (const BasemapError& error) {
        return {std::nullopt, error.what()};
    } catch (const FileError& error) {
        return {std::nullopt, std::string(error.what()) + ": " + error.path()};
    }
}

TEST(Basemap, ThePageCarriesTheTilesOfEachZoomAndTheMapsNameAndAttribution)
{
    test::TempFolder folder;
    const std::string map = folder / "map.mbtiles";
    WriteMbtiles(map,
                 {{"name", "Hike <b>Map</b>"},
                  {"attribution", R"(&copy; Maps</script><script>alert(1)</script> <a href="x">Zürich</a>)"}},
                 WorldTiles(2, [](int) { return 30; }));

    const Made made = MakePageOver(folder, map, 1000);

    ASSERT_TRUE(made.page) << made.error;
    const std::string& page = *made.page;
    std::map<int, nlohmann::json> blocks;
    constexpr std::string_view kStart = R"(<script type="application/json" class="plotwise-tiles" data-zoom=")";
    for (auto at = page.find(kStart); at != std::string::npos; at = page.find(kStart, at + 1)) {
        const auto body = page.find(">", at) + 1;
        const int zoom = std::stoi(page.substr(at + kStart.size()));
        blocks[zoom] = nlohmann::json::parse(page.substr(body, page.find("</script>", body) - body));
    }
    ASSERT_EQ(blocks.size(), 3U);
    EXPECT_EQ(blocks[0].size(), 1U);
    // Zoom 2 around 47° N 8° E: its tile (2, 1) and the ring, x 1 to 3, y 0 to 2.
    EXPECT_EQ(blocks[2].size(), 9U);
    // Column 2, row 3 of zoom 2 is x 2, y 0; its last bytes tell it apart.
    const std::string expected = "data:image/png;base64,iVBORw0KGgoAAAAAAAAAAAAAAAAAAAAAAAAAAAID";
    EXPECT_EQ(blocks[2]["2/0"], expected);

    const auto settings_at = page.find(R"(<script type="application/json" id="plotwise-settings">)");
    const auto settings_body = page.find('>', settings_at) + 1;
    const auto settings =
        nlohmann::json::parse(page.substr(settings_body, page.find("</script>", settings_body) - settings_body));
    EXPECT_EQ(settings["basemap"]["name"], "Hike Map");
    EXPECT_EQ(settings["basemap"]["attribution"], "\u00a9 Mapsalert(1) Z\u00fcrich");
    EXPECT_EQ(settings["basemap"]["minZoom"], 0);
    EXPECT_EQ(settings["basemap"]["maxZoom"], 2);
    EXPECT_THAT(page, Not(HasSubstr("<script>alert")));
}

TEST(Basemap, FilesThatGiveNoMapAreRefusedAndNoPageIsWritten)
{
    test::TempFolder folder;
    struct Case {
        const char* what;
        std::function<std::string()> make; // the file's path
        std::uint64_t budget;
        std::string error;
    };
    const auto mbtiles = [&](const char* name, std::vector<std::pair<std::string, std::string>> metadata,
                             std::vector<TestTile> tiles) {
        return [&folder, name, metadata, tiles] {
            WriteMbtiles(folder / name, metadata, tiles);
            return folder / name;
        };
    };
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
         "far.mbtiles: no tiles over the track (zooms 3 to 3 hold none there)"},
        {"the shallowest zoom over the budget", mbtiles("big.mbtiles", {}, {{0, 0, 0, FakePng(1001)}}), 1000,
         "big.mbtiles: a budget of 1000 bytes is too small for zoom 0, the shallowest over the track, whose tiles "
         "take 1001 bytes"},
    };
    for (const Case& c : cases) {
        const std::string map = c.make();

        const Made made = MakePageOver(folder, map, c.budget);

        EXPECT_FALSE(made.page) << c.what;
        EXPECT_THAT(made.error, HasSubstr(c.error)) << c.what;
    }
    // Neither a page nor a journal beside any map file.
    for (const std::string& name : folder.Names())
        EXPECT_THAT(name, Not(::testing::AnyOf(HasSubstr(".htm"), HasSubstr("-journal"), HasSubstr("-wal"))));
}

} // namespace
} // namespace plotwise
