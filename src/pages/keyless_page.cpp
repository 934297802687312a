#include "pages/keyless_page.h"

#include "stats/figures_json.h"
#include "values/decimal.h"
#include "values/earth.h"
#include "values/iso_time.h"

#include "pages/base64.h"
#include "pages/keyless_assets.h"
#include "pages/page_lines.h"
#include "values/xml_space.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>

namespace plotwise {
namespace {

// The points go into the page in blocks of about this size, each a script
// element of its own, which the page parses one at a time into its typed
// arrays: it never holds the text and the parsed values of millions of points
// at once.
constexpr std::size_t kBlockSize = 56 * 1024;
constexpr std::string_view kBlockStart = R"~(<script type="application/json" class="plotwise-points">[)~";
constexpr std::string_view kBlockEnd = "]</script>\r\n";
// A point's separators, the digits of its seconds and sensor readings, and
// the copies of padded numbers past their ends, at the most.
constexpr std::size_t kLongestReadings = 4 * 26 + 64;

// Where the icon's tip is, from its top left corner, in pixels: the icons
// are 32 by 32 and point at the middle of their bottom row.
constexpr std::string_view kIconSizeAndAnchor = R"~("iconSize":[32,32],"iconAnchor":[16,31])~";

std::string PngAddress(std::string_view png)
{
    return "data:image/png;base64," + Base64(png);
}

// The file name as HTML text that reads the same in any character set the
// page may declare: markup characters and all non-ASCII characters as
// character references (the name is UTF-8; a byte that is not is shown as
// U+FFFD).
std::string TitleText(std::string_view name)
{
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte < 0x80) {
            switch (byte) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += byte < 0x20 ? ' ' : static_cast<char>(byte);
            }
            ++i;
            continue;
        }
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 0;
        char32_t code = length == 4 ? byte & 0x07 : length == 3 ? byte & 0x0F : byte & 0x1F;
        bool valid = length != 0 && i + length <= name.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(name[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = code << 6 | (next & 0x3F);
        }
        const char32_t least = length == 4 ? 0x10000 : length == 3 ? 0x800 : 0x80;
        if (!valid || code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            out += "&#xFFFD;";
            ++i;
            continue;
        }
        out += "&#" + std::to_string(static_cast<std::uint32_t>(code)) + ";";
        i += length;
    }
    return out;
}

// Seconds as the shortest JSON number that reads back as the same double:
// whole seconds, the common case, as an integer.
char* AppendSeconds(char* at, double seconds)
{
    constexpr double kExactIntegers = 9007199254740992.0; // 2^53
    if (seconds == std::trunc(seconds) && std::abs(seconds) < kExactIntegers)
        return std::to_chars(at, at + 24, static_cast<std::int64_t>(seconds)).ptr;
    return std::to_chars(at, at + 24, seconds).ptr;
}

// `text` as a JSON string that reads the same in any character set the page
// may declare, with no '<' to end the script it is in.
std::string JsonString(const std::string& text)
{
    return PageJsonText(nlohmann::json(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
}

void AppendInteger(std::string& out, std::int64_t value)
{
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

} // namespace

std::optional<std::int64_t> CanonicalTimeSeconds(std::string_view text)
{
    return CanonicalTimeSeconds(text, ParseIsoTime(text));
}

std::optional<std::int64_t> CanonicalTimeSeconds(std::string_view text, std::optional<double> seconds)
{
    // A time that reads as one and is YYYY-MM-DDThh:mm:ssZ in 20 characters
    // has no spaces, fraction or offset; 24:00:00 and leap seconds read too,
    // but would come back as another text.
    if (!seconds || text.size() != 20 || text[19] != 'Z' || text.substr(11, 2) == "24" || text.substr(17, 2) == "60")
        return std::nullopt;
    return static_cast<std::int64_t>(*seconds);
}

KeylessPage::KeylessPage(ByteWriter& page, const PageSettings& settings)
    : PageFormat(page, settings), lead_bytes_(LeadBytesOf(settings.encoding))
{
    if (!settings.request.basemap_path.empty())
        basemap_ = std::make_unique<MbtilesFile>(settings.request.basemap_path);
}

void WriteKeylessHead(ByteWriter& page, std::string_view encoding, std::string_view title)
{
    using namespace keyless_assets;
    WriteDocumentStart(page, std::string(encoding), "map");
    Line(page, R"~(<meta name="viewport" content="width=device-width, initial-scale=1">)~");
    page.Write("<title>");
    page.Write(TitleText(title));
    Line(page, "</title>");
    Line(page, "<style>");
    page.Write(kLeafletCss);
    // The layer control's button, from the page itself rather than a folder
    // beside it.
    page.Write(".leaflet-control-layers-toggle{background-image:url(");
    page.Write(PngAddress(kLayersPng));
    Line(page, ")}");
    page.Write(".leaflet-retina .leaflet-control-layers-toggle{background-image:url(");
    page.Write(PngAddress(kLayers2xPng));
    Line(page, ")}");
    page.Write(kPageCss);
    Line(page, "</style>");
    Line(page, "<script>");
    page.Write(kLeafletJs);
    Line(page);
    Line(page, "</script>");
    Line(page, "</head>");
    Line(page, "<body>");
    Line(page, R"~(<div id="map"></div>)~");
}

std::string KeylessSettingsMembers(const PageRequest& request)
{
    using namespace keyless_assets;
    const ContentModeInfo& content = Info(request.content);
    const std::string_view colour = Info(request.colour).word;
    const std::size_t marker = request.marker < kMarkers.size() ? request.marker : kDefaultMarker;
    const std::size_t line_style = request.line_style < kLineStyles.size() ? request.line_style : kDefaultLineStyle;
    std::string json = R"~("style":")~";
    json += Info(request.style).option;
    json += R"~(","markers":)~";
    json += content.markers_visible ? "true" : "false";
    json += R"~(,"path":)~";
    json += content.path_asked && !colour.empty() ? "true" : "false";
    json += R"~(,"colour":")~";
    json += colour;
    json += R"~(","colourFixed":)~";
    json += request.colour_fixed ? "true" : "false";
    json += R"~(,"units":")~";
    json += Info(request.units).option;
    json += R"~(","opacity":)~";
    json += kLineStyles[line_style].opacity;
    json += R"~(,"icon":")~";
    json += PngAddress(kIcons[marker]);
    json += R"~(",)~";
    json += kIconSizeAndAnchor;
    json += R"~(,"dotColour":")~";
    json += kMarkers[marker].colour;
    json += R"~(","earthRadiusM":)~";
    json += kEarthRadiusKmText;
    json += "e3";
    return json;
}

void WriteKeylessTail(ByteWriter& page, std::string_view settings_json)
{
    page.Write(R"~(<script type="application/json" id="plotwise-settings">)~");
    page.Write(settings_json);
    Line(page, "</script>");
    Line(page, "<script>");
    page.Write(keyless_assets::kPageJs);
    Line(page);
    Line(page, "</script>");
    Line(page, "</body>");
    Line(page, "</html>");
}

std::string PageJsonText(std::string_view json)
{
    // No '<' may end the script: in JSON it stands only inside strings.
    std::string out;
    out.reserve(json.size());
    for (const char c : json)
        out += c == '<' ? std::string_view("\\u003c") : std::string_view(&c, 1);
    return out;
}

void KeylessPage::WriteHead()
{
    WriteKeylessHead(page_, settings_.encoding, settings_.title);
}

void KeylessPage::Point(const TrackPoint& point)
{
    figures_.Point(point);
    // Room for the longest form this point can take: each name or time byte
    // may become six, and the rest is a few separators and digits.
    std::size_t most = kLongestReadings + point.lat.size() + point.lon.size();
    if (point.ele)
        most += point.ele->size();
    if (point.time)
        most += 6 * point.time->size();
    if (point.name)
        most += 6 * point.name->size();
    if (point.run_name)
        most += 6 * point.run_name->size();
    // The block is written in place, in room the page lends; there is none
    // before the first point or after a block ends.
    if (used_ + most + kBlockEnd.size() > room_)
        StartBlock(most);
    char* const begin = block_ + used_;
    const bool follows_point = used_ != kBlockStart.size();
    char* const values = begin + (follows_point ? 1 : 0);
    // The values: lat, lon, then elevation and time as the shape says. The
    // scanner hands on numbers in a form JSON reads.
    char* at = PutPadded(values, point.lat);
    *at++ = ',';
    at = PutPadded(at, point.lon);
    Shape shape{point.element, false, TimeForm::None, 0};
    bool restart_seconds = false;
    if (point.ele) {
        *at++ = ',';
        at = std::copy(point.ele->begin(), point.ele->end(), at);
        shape.ele = true;
    }
    if (point.seconds) {
        // Every time the figures read goes as seconds since the time before,
        // mostly one digit a point, and the page adds them up as the sum is
        // kept here. When that sum would miss the time (a time with a
        // fraction far from the one before), the page starts it again.
        double since = *point.seconds - page_seconds_;
        restart_seconds = page_seconds_ + since != *point.seconds;
        if (restart_seconds)
            since = *point.seconds;
        page_seconds_ = *point.seconds;
        *at++ = ',';
        at = AppendSeconds(at, since);
        // The text goes too unless the page can write it back from the number.
        if (CanonicalTimeSeconds(*point.time, point.seconds)) {
            shape.time = TimeForm::Seconds;
        } else {
            shape.time = TimeForm::SecondsAndText;
            at = AppendTimeText(at, *point.time);
        }
    } else if (point.time && !TrimmedText(*point.time).empty()) {
        // A time the figures cannot read is shown as written and counts for
        // nothing.
        shape.time = TimeForm::Text;
        at = AppendTimeText(at, *point.time);
    }
    if (point.sensors != nullptr)
        at = AppendSensors(at, *point.sensors, shape);

    // Most points are just their values; a point that starts a run (the
    // file's first point does) or a segment, changes the shape or has a name
    // has those before its values.
    const bool says_shape = point.starts_run || point.starts_segment || !(shape == shape_) || restart_seconds;
    if (says_shape || point.name) [[unlikely]]
        at = PutShapeAndNames(values, at, point, says_shape ? &shape : nullptr, restart_seconds);
    if (follows_point)
        *begin = ',';
    used_ = static_cast<std::size_t>(at - block_);
    ++points_;
    if (used_ >= kBlockSize)
        EndBlock();
}

void KeylessPage::StartBlock(std::size_t most)
{
    EndBlock();
    room_ = std::max(kBlockSize, most) + kBlockStart.size() + kBlockEnd.size() + 4096;
    block_ = page_.Room(room_);
    used_ = static_cast<std::size_t>(std::copy(kBlockStart.begin(), kBlockStart.end(), block_) - block_);
}

char* KeylessPage::AppendSensors(char* at, const PointSensors& sensors, Shape& shape)
{
    const std::optional<double>* const readings[] = {&sensors.heart_rate, &sensors.cadence, &sensors.power,
                                                     &sensors.temperature};
    for (std::size_t i = 0; i < std::size(readings); ++i) {
        if (!*readings[i])
            continue;
        shape.sensors |= static_cast<std::uint8_t>(1U << i);
        *at++ = ',';
        at = std::to_chars(at, at + 25, **readings[i]).ptr;
    }
    return at;
}

char* KeylessPage::PutShapeAndNames(char* values, char* end, const TrackPoint& point, const Shape* shape,
                                    bool restart_seconds)
{
    scratch_.clear();
    if (shape != nullptr) {
        scratch_ += '"';
        if (point.starts_run)
            scratch_ += "WTR"[static_cast<std::size_t>(point.element)];
        else if (point.starts_segment)
            scratch_ += 'g';
        if (shape->ele)
            scratch_ += 'e';
        if (shape->time == TimeForm::Seconds || shape->time == TimeForm::SecondsAndText)
            scratch_ += 's';
        if (shape->time == TimeForm::Text || shape->time == TimeForm::SecondsAndText)
            scratch_ += 'x';
        for (std::size_t i = 0; i < 4; ++i)
            if ((shape->sensors & (1U << i)) != 0)
                scratch_ += "hcpa"[i];
        if (restart_seconds)
            scratch_ += '0';
        scratch_ += "\",";
        shape_ = *shape;
    }
    if (point.run_name) {
        // The name of the track or route this point starts, made safe as
        // point names are.
        scratch_ += "\"~";
        AppendSafeName(scratch_, *point.run_name, lead_bytes_);
        scratch_ += "\",";
    }
    if (point.name) {
        // Names stay markup, made safe for a JSON string by the same rule
        // as the other pages' names; the page decodes references as it
        // shows them.
        scratch_ += "\"=";
        AppendSafeName(scratch_, *point.name, lead_bytes_);
        scratch_ += "\",";
    }
    std::memmove(values + scratch_.size(), values, static_cast<std::size_t>(end - values));
    std::memcpy(values, scratch_.data(), scratch_.size());
    return end + scratch_.size();
}

char* KeylessPage::AppendTimeText(char* at, std::string_view time)
{
    scratch_ = ",\"";
    AppendSafeName(scratch_, time, lead_bytes_);
    scratch_ += '"';
    return std::copy(scratch_.begin(), scratch_.end(), at);
}

void KeylessPage::EndBlock()
{
    if (block_ == nullptr)
        return;
    used_ = static_cast<std::size_t>(std::copy(kBlockEnd.begin(), kBlockEnd.end(), block_ + used_) - block_);
    page_.Wrote(used_);
    block_ = nullptr;
    room_ = used_ = 0;
}

EmbeddedBasemap WriteBasemapTiles(ByteWriter& page, MbtilesFile& basemap, const std::optional<Bounds>& area,
                                  std::uint64_t budget_bytes, std::string_view what)
{
    const BasemapPlan plan = PlanBasemap(basemap, area, budget_bytes);
    // The pictures of the deepest zoom, which the page opens on, tell
    // whether the map lies under the points.
    std::optional<TileRange> carried;
    // A block per zoom, "x/y": data address, which the page parses when the
    // map first shows that zoom.
    for (const TileRange& range : plan.zooms) {
        page.Write(R"~(<script type="application/json" class="plotwise-tiles" data-zoom=")~");
        page.Write(std::to_string(range.zoom));
        page.Write(R"~(">{)~");
        bool first = true;
        std::string entry;
        basemap.ForEachTile(range, [&](std::uint32_t x, std::uint32_t y, std::string_view data) {
            const std::string_view type = TileMediaType(data);
            if (type.empty())
                return;
            entry = first ? "\"" : ",\"";
            entry += std::to_string(x) + "/" + std::to_string(y) + "\":\"data:";
            entry += type;
            entry += ";base64,";
            entry += Base64(data);
            entry += '"';
            page.Write(entry);
            first = false;
            if (range.zoom == plan.zooms.back().zoom)
                carried = !carried ? TileRange{range.zoom, x, x, y, y}
                                   : TileRange{range.zoom, std::min(carried->min_x, x), std::max(carried->max_x, x),
                                               std::min(carried->min_y, y), std::max(carried->max_y, y)};
        });
        Line(page, "}</script>");
    }
    const TileRange& shallowest = plan.zooms.front();
    const TileRange& deepest = plan.zooms.back();
    std::string json = R"~({"name":)~" + JsonString(basemap.name());
    json += R"~(,"attribution":)~" + JsonString(basemap.attribution());
    json += R"~(,"minZoom":)~" + std::to_string(shallowest.zoom);
    json += R"~(,"maxZoom":)~" + std::to_string(deepest.zoom) + "}";
    return {std::move(json), CoverageWarning(basemap, carried, area, what)};
}

void KeylessPage::WriteTail(const ScanSummary&)
{
    EndBlock();
    std::string basemap;
    if (basemap_) {
        EmbeddedBasemap embedded = WriteBasemapTiles(page_, *basemap_, figures_.Result().total.bounds,
                                                     settings_.request.basemap_budget, "the track");
        basemap = std::move(embedded.json);
        basemap_warning_ = std::move(embedded.warning);
    }
    std::string json = "{" + KeylessSettingsMembers(settings_.request);
    json += R"~(,"points":)~";
    AppendInteger(json, static_cast<std::int64_t>(points_));
    json += R"~(,"leadBytes":)~";
    json += lead_bytes_ == LeadBytes::None ? "false" : "true";
    if (!basemap.empty())
        json += R"~(,"basemap":)~" + basemap;
    json += R"~(,"figures":)~";
    json += PageJsonText(PageFiguresJson(figures_.Result()));
    json += '}';
    WriteKeylessTail(page_, json);
}

std::vector<std::string> KeylessPage::Warnings() const
{
    if (basemap_warning_.empty())
        return {};
    return {basemap_warning_};
}

std::unique_ptr<PageFormat> MakeKeylessPage(ByteWriter& page, const PageSettings& settings)
{
    return std::make_unique<KeylessPage>(page, settings);
}

} // namespace plotwise
