#pragma once

#include "pages/basemap.h"
#include "pages/page_format.h"
#include "pages/script_points.h"
#include "stats/track_figures.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plotwise {

/// The page of the styles that need no key: Leaflet and the page's own script
/// inlined, the points as one compact JSON array written as they arrive, map
/// tiles from OpenStreetMap, OpenTopoMap or Esri World Imagery.
class KeylessPage final : public PageFormat {
public:
    KeylessPage(ByteWriter& page, const PageSettings& settings);
    void WriteHead() override;
    void Point(const TrackPoint& point) override;
    void WriteTail(const ScanSummary& summary) override;
    std::vector<std::string> Warnings() const override;

private:
    // What each point of the array holds after its coordinates; a point whose
    // run, segment or shape differs from the one before says so in a short
    // string.
    // Seconds alone stand for a time the page writes back as it was written.
    enum class TimeForm : std::uint8_t { None, Seconds, SecondsAndText, Text };
    struct Shape {
        PointElement element = PointElement::TrackPoint;
        bool ele = false;
        TimeForm time = TimeForm::None;
        std::uint8_t sensors = 0; // a bit for each reading the point has: h, c, p, a
        bool operator==(const Shape&) const = default;
    };

    // Ends the block being written, if any, and starts one with room for
    // `most` bytes at least.
    [[gnu::noinline]] void StartBlock(std::size_t most);
    void EndBlock();
    // Writes the point's readings at `at`, and notes them in its shape.
    [[gnu::noinline]] static char* AppendSensors(char* at, const PointSensors& sensors, Shape& shape);
    // Puts the shape (when given; a point starting a run says its kind, one
    // starting a later segment of its run 'g'), the
    // run's name and the point's name before the values written from
    // `values` to `end`; returns the values' new end.
    [[gnu::noinline]] char* PutShapeAndNames(char* values, char* end, const TrackPoint& point, const Shape* shape,
                                             bool restart_seconds);
    // Writes ,"time" at `at`, made safe as names are.
    char* AppendTimeText(char* at, std::string_view time);

    char* block_ = nullptr; // the points' block being written, in the page's room
    std::size_t room_ = 0;
    std::size_t used_ = 0;
    std::string scratch_;
    Shape shape_;
    double page_seconds_ = 0; // the seconds the page has added up, as it adds them
    std::uint64_t points_ = 0;
    // The figures of the page's summary panel: those plotwise-cli --stats
    // prints for the same file.
    TrackStats figures_;
    LeadBytes lead_bytes_;
    // Opened before the points are read, so that a file that is no map
    // fails at once.
    std::unique_ptr<MbtilesFile> basemap_;
    std::string basemap_warning_;
};

/// The head of a keyless page, up to and with the map's element: Leaflet, the
/// page's style, and `title` (UTF-8) as its title.
void WriteKeylessHead(ByteWriter& page, std::string_view encoding, std::string_view title);

/// What the script of every keyless page is told of the user's choices (style,
/// content, colour, line style, icon, units), as JSON members without braces.
std::string KeylessSettingsMembers(const PageRequest& request);

/// The end of a keyless page: its settings (a JSON object) and its script.
void WriteKeylessTail(ByteWriter& page, std::string_view settings_json);

/// What a page's offline map gave it.
struct EmbeddedBasemap {
    std::string json;    // what the page's settings say of it, a JSON object
    std::string warning; // when it leaves the points without a map, else empty
};

/// Writes the tiles of `basemap` over `area` (within `budget_bytes` of tile
/// data) into a keyless page of `what` ("the track", "the tracks"). Throws
/// BasemapError.
EmbeddedBasemap WriteBasemapTiles(ByteWriter& page, MbtilesFile& basemap, const std::optional<Bounds>& area,
                                  std::uint64_t budget_bytes, std::string_view what);

/// JSON text made safe to stand in a page's script: '<', which stands only
/// inside strings, as \u003c.
std::string PageJsonText(std::string_view json);

/// The keyless page format, for the styles of PageFamily::Keyless.
std::unique_ptr<PageFormat> MakeKeylessPage(ByteWriter& page, const PageSettings& settings);

/// Seconds since 1970 of a time written exactly as YYYY-MM-DDThh:mm:ssZ, the
/// one form the page can write back unchanged from the number.
std::optional<std::int64_t> CanonicalTimeSeconds(std::string_view text);

/// The same, for a time whose text has been read as `seconds` already.
std::optional<std::int64_t> CanonicalTimeSeconds(std::string_view text, std::optional<double> seconds);

} // namespace plotwise
