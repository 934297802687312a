// Whole pages, byte for byte, against reviewed golden files. Set
// PLOTWISE_UPDATE_GOLDEN=1 to rewrite them after an intended change.
#include "pages/keyless_assets.h"
#include "pages/page_writer.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>

namespace plotwise {
namespace {

// One page to compare: golden names the file under pages/ in the test data, and the other fields
// go unchanged into the PageRequest of the same run.
struct GoldenCase {
    const char* golden;
    MapStyle style;
    ContentMode content;
    LineColour colour;
    std::size_t line_style;
    std::size_t marker;
};

class GoldenPages : public testing::TestWithParam<GoldenCase> {};

// The keyless page with the files it carries (Leaflet, its script and style,
// pictures) named rather than copied: the golden file shows what the page
// itself writes, and stays readable.
std::string WithCarriedFilesNamed(std::string page)
{
    namespace assets = keyless_assets;
    const std::pair<std::string_view, const char*> carried[] = {{assets::kLeafletJs, "leaflet.js"},
                                                                {assets::kLeafletCss, "leaflet.css"},
                                                                {assets::kPageJs, "the page's script"},
                                                                {assets::kPageCss, "the page's style"}};
    // Each file is looked for by its whole contents, and the first match becomes its name in
    // brackets. One that is not found is left alone, so the page then differs from its golden file
    // instead of failing here.
    for (const auto& [bytes, name] : carried) {
        const auto at = page.find(bytes);
        if (at != std::string::npos)
            page.replace(at, bytes.size(), "[" + std::string(name) + "]");
    }
    // The match runs on to the first character outside the base64 alphabet, such as a closing
    // quote, so the markup after a picture stays. Being static, the pattern is compiled once for
    // all the cases.
    static const std::regex kPicture("data:image/png;base64,[A-Za-z0-9+/=]+");
    return std::regex_replace(page, kPicture, "data:image/png;base64,[picture]");
}

TEST_P(GoldenPages, PageMatchesItsGoldenFile)
{
    const GoldenCase& c = GetParam();
    test::TempFolder folder;
    // These inputs are awkward on purpose: a key file that goes on after a CRLF, a key holding a
    // double quote, and below them a pins folder with an apostrophe and a space. The golden files
    // fix how each is written.
    folder.Write("googleKey.txt", "G-key 1\r\nsecond line");
    folder.Write("bingKey.txt", "B\"key");
    PageRequest request;
    request.gpx_path = test::DataPath("pages/track.gpx");
    request.out_dir = folder.path();
    request.key_dir = folder.path();
    request.pins_dir = "/srv/O'Brien maps/pins";
    request.style = c.style;
    request.marker = c.marker;
    request.colour = c.colour;
    request.line_style = c.line_style;
    request.content = c.content;

    std::string page = test::ReadAll(MakeMapPage(request).page_path);
    if (Info(c.style).family == PageFamily::Keyless)
        page = WithCarriedFilesNamed(std::move(page));

    const std::string golden_path = test::DataPath(std::string("pages/") + c.golden);
    // Any value of the variable, even an empty one, rewrites the file. The unnamed stream closes
    // at the end of the statement, so the comparison below reads finished bytes. Binary mode keeps
    // line ends as the page has them.
    if (std::getenv("PLOTWISE_UPDATE_GOLDEN") != nullptr)
        std::ofstream(golden_path, std::ios::binary) << page;
    EXPECT_EQ(page, test::ReadAll(golden_path)) << c.golden;
}

// A new row needs its golden file in the test data, which a run with the variable set writes.
INSTANTIATE_TEST_SUITE_P(
    Pages, GoldenPages,
    testing::Values(
        GoldenCase{"google-satellite-markers.htm", MapStyle::GoogleSatellite, ContentMode::Markers, LineColour::Red, 0,
                   0},
        GoldenCase{"google-road-path.htm", MapStyle::GoogleRoad, ContentMode::Path, LineColour::Blue, 2, 5},
        GoldenCase{"google-satellite-map-only.htm", MapStyle::GoogleSatellite, ContentMode::MapOnly, LineColour::White,
                   4, 7},
        GoldenCase{"bing-road-markers-path.htm", MapStyle::BingRoad, ContentMode::MarkersAndPath, LineColour::Yellow, 2,
                   3},
        GoldenCase{"bing-os-map-only.htm", MapStyle::BingOrdnanceSurvey, ContentMode::MapOnly, LineColour::Black, 1, 6},
        GoldenCase{"bing-os-path-no-colour.htm", MapStyle::BingOrdnanceSurvey, ContentMode::Path, LineColour::None, 0,
                   1},
        GoldenCase{"open-street-markers-path.htm", MapStyle::OpenStreet, ContentMode::MarkersAndPath, LineColour::Red,
                   0, 0},
        GoldenCase{"open-topo-path.htm", MapStyle::OpenTopo, ContentMode::Path, LineColour::Black, 3, 6},
        GoldenCase{"open-imagery-markers.htm", MapStyle::OpenImagery, ContentMode::Markers, LineColour::None, 1, 3}));

} // namespace
} // namespace plotwise
