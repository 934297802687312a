#pragma once

#include "values/units.h"

#include <array>
#include <optional>
#include <string_view>

namespace plotwise {

/// Which map service's key a page needs.
enum class MapProvider { Google, Bing };

/// The page formats, one for each family of map styles.
enum class PageFamily { Google, Bing, Keyless };

/// The map styles: first those of the buttons Gsel0, Gsel1, Bsel0, Bsel1,
/// then the styles that need no key.
enum class MapStyle { GoogleSatellite, GoogleRoad, BingRoad, BingOrdnanceSurvey, OpenStreet, OpenTopo, OpenImagery };

/// Line colours, in the order of the DoTrack items.
enum class LineColour { None, Red, Yellow, Blue, Black, White };

/// Page content, in the order of the BG items.
enum class ContentMode { MapOnly, Markers, Path, MarkersAndPath };

struct MapStyleInfo {
    std::string_view option;  // command-line value
    std::string_view caption; // button caption
    PageFamily family;
    std::string_view name_suffix; // added to the GPX stem in the page name
};

struct MarkerInfo {
    std::string_view option;
    std::string_view icon_file;
    std::string_view colour; // the icon's own, as #rrggbb
};

struct LineColourInfo {
    std::string_view option;
    std::string_view caption;
    std::string_view word; // colour written into the page; empty: no path
};

struct LineStyleInfo {
    std::string_view option;
    std::string_view caption;
    std::string_view opacity; // Google pages
    std::string_view dash;    // Bing pages
};

struct ContentModeInfo {
    std::string_view option;
    std::string_view caption;
    std::string_view google_page_suffix; // added to the base name, before ".htm"
    std::string_view bing_page_suffix;
    bool markers_visible;
    bool path_asked;
};

inline constexpr std::array<MapStyleInfo, 7> kMapStyles{{
    {"google-satellite", "Satellite Map", PageFamily::Google, "-Google Satellite Map"},
    {"google-road", "Custom Road Map", PageFamily::Google, "-Google Custom RoadMap"},
    {"bing-road", "Custom Road Map", PageFamily::Bing, "-Bing Custom Roadmap"},
    {"bing-os", "Ordnance Survey Map", PageFamily::Bing, "-Ordnance Survey Map"},
    {"open-street", "OpenStreetMap", PageFamily::Keyless, "-OpenStreetMap"},
    {"open-topo", "OpenTopoMap", PageFamily::Keyless, "-OpenTopoMap"},
    {"open-imagery", "World Imagery", PageFamily::Keyless, "-World Imagery"},
}};

// From pins/markers.txt, the one list of markers that the build reads too.
inline constexpr auto kMarkers = std::to_array<MarkerInfo>({
#include "marker_list.inc"
});

inline constexpr std::array<LineColourInfo, 6> kLineColours{{
    {"none", "None", ""},
    {"red", "Red", "red"},
    {"yellow", "Yellow", "yellow"},
    {"blue", "Blue", "blue"},
    {"black", "Black", "black"},
    {"white", "White", "white"},
}};

inline constexpr std::array<LineStyleInfo, 5> kLineStyles{{
    {"100", "100%", "1.0", "[0,0]"},
    {"80", "80%", "0.8", "[8,4]"},
    {"60", "60%", "0.6", "[8,4,2,4]"},
    {"40", "40%", "0.4", "[4,4]"},
    {"none", "None", "0.0", "[1,4]"},
}};

inline constexpr std::array<ContentModeInfo, 4> kContentModes{{
    {"map", "Map only", "-Map only", "", false, false},
    {"markers", "Map with Markers", "-Markers", "-Markers", true, false},
    {"path", "Map with Path", "-Path", "-Path", false, true},
    {"markers+path", "Map with Markers + Path", "-Markers+Path", "-Markers+Path", true, true},
}};

inline constexpr std::size_t kDefaultMapStyle = 0; // Satellite Map
struct UnitsInfo {
    std::string_view option; // command-line value, and the word in the page's settings
    std::string_view caption;
};

inline constexpr std::array<UnitsInfo, 2> kUnits{{
    {"metric", "Metric"},
    {"imperial", "Imperial"},
}};

inline constexpr std::size_t kDefaultMarker = 0;      // red dot
inline constexpr std::size_t kDefaultLineColour = 1;  // Red
inline constexpr std::size_t kDefaultLineStyle = 0;   // 100%
inline constexpr std::size_t kDefaultContentMode = 1; // Map with Markers

inline const MapStyleInfo& Info(MapStyle style)
{
    return kMapStyles[static_cast<std::size_t>(style)];
}
inline const LineColourInfo& Info(LineColour colour)
{
    return kLineColours[static_cast<std::size_t>(colour)];
}
inline const ContentModeInfo& Info(ContentMode mode)
{
    return kContentModes[static_cast<std::size_t>(mode)];
}
inline const UnitsInfo& Info(Units units)
{
    return kUnits[static_cast<std::size_t>(units)];
}
/// The content of a page of `style` when none is asked for: a keyless page
/// shows the track first, as its path with a start and a finish; Google and
/// Bing pages show their markers.
inline ContentMode DefaultContentOf(MapStyle style)
{
    return Info(style).family == PageFamily::Keyless ? ContentMode::Path
                                                     : static_cast<ContentMode>(kDefaultContentMode);
}
/// The map service whose key pages of `style` need, if any.
inline std::optional<MapProvider> ProviderOf(MapStyle style)
{
    switch (Info(style).family) {
    case PageFamily::Google:
        return MapProvider::Google;
    case PageFamily::Bing:
        return MapProvider::Bing;
    case PageFamily::Keyless:
        break;
    }
    return std::nullopt;
}

/// The window's choices at the moment a page is written.
struct MapChoices {
    MapStyle style = static_cast<MapStyle>(kDefaultMapStyle);
    /// Index of the checked marker button; none checked keeps the last marker.
    std::optional<int> marker = static_cast<int>(kDefaultMarker);
    LineColour colour = static_cast<LineColour>(kDefaultLineColour);
    ContentMode content = static_cast<ContentMode>(kDefaultContentMode);
};

/// The table index whose `option` equals `option`, if any.
template <typename Table>
std::optional<std::size_t> FindOption(const Table& table, std::string_view option)
{
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].option == option)
            return i;
    return std::nullopt;
}

} // namespace plotwise
