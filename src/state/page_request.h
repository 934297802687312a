#pragma once

#include "state/choices.h"

#include <cstdint>
#include <string>
#include <vector>

namespace plotwise {

/// The default budget of an embedded map's tiles: 20 MB.
inline constexpr std::uint64_t kDefaultBasemapBudget = 20'000'000;

/// Everything one page is made from. Both front ends build one and hand it
/// to MakeMapPage.
struct PageRequest {
    /// The GPX file; "-" reads standard input.
    std::string gpx_path;
    /// Where the page goes; empty: beside a regular GPX file, and the current
    /// folder for standard input, pipes and devices.
    std::string out_dir;
    /// Folder of googleKey.txt and bingKey.txt.
    std::string key_dir;
    /// Folder holding the marker icons (red-dot.png, ...).
    std::string pins_dir;
    MapStyle style = static_cast<MapStyle>(kDefaultMapStyle);
    std::size_t marker = kDefaultMarker;
    LineColour colour = static_cast<LineColour>(kDefaultLineColour);
    std::size_t line_style = kDefaultLineStyle;
    ContentMode content = static_cast<ContentMode>(kDefaultContentMode);
    /// The units a keyless page shows first; the reader may switch.
    Units units = Units::Metric;
    /// Whether the user chose the path's colour: if not, a keyless page gives
    /// each track a colour of its own, the first in `colour`.
    bool colour_fixed = false;
    /// An MBTiles file whose tiles over the points a keyless page embeds as
    /// its first map, shown with no network; empty for none.
    std::string basemap_path;
    /// The most bytes of tile data such a page embeds.
    std::uint64_t basemap_budget = kDefaultBasemapBudget;
};

/// What making a page gave.
struct PageResult {
    std::string page_path; // absolute
    std::uint64_t points_written = 0;
    std::uint64_t points_left_out = 0; // coordinates that are not plain decimal numbers on the globe
    std::uint64_t runs = 0;
    /// Said to the user beside the page's name: no points found, points
    /// left out, a page that shows nothing.
    std::vector<std::string> warnings;
};

} // namespace plotwise
