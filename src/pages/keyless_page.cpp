#include "pages/keyless_page.h"

#include "pages/keyless_assets.h"
#include "pages/page_lines.h"

#include <charconv>

namespace plotwise {
namespace {

// The points go into the page in blocks of about this size, each a script
// element of its own: the browser keeps a long script text in pieces of 64 K
// characters and joins them one at a time, which costs seconds for a text of
// megabytes; short texts are read at once.
constexpr std::size_t kBlockSize = 56 * 1024;
constexpr std::string_view kBlockStart = R"~(<script type="application/json" class="plotwise-points">[)~";
constexpr std::string_view kBlockEnd = "]</script>";

// The icons' own colour, for the dots that stand in for icons on large tracks;
// in the order of kMarkers.
constexpr std::array<std::string_view, 8> kIconColours{
    "#9f1c17", "#1c45a0", "#17792e", "#b39214", "#b42e28", "#2d59b6", "#288d40", "#c9a926",
};

// Where the icon's tip is, from its top left corner, in pixels: the icons
// are 32 by 32 and point at the middle of their bottom row.
constexpr std::string_view kIconSizeAndAnchor = R"~("iconSize":[32,32],"iconAnchor":[16,31])~";

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string Base64(std::string_view bytes)
{
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const auto n = static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16 |
                       static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
        out += kDigits[n >> 18];
        out += kDigits[(n >> 12) & 63];
        out += kDigits[(n >> 6) & 63];
        out += kDigits[n & 63];
    }
    if (i < bytes.size()) {
        const bool two = i + 1 < bytes.size();
        const auto n = static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16 |
                       (two ? static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8 : 0U);
        out += kDigits[n >> 18];
        out += kDigits[(n >> 12) & 63];
        out += two ? kDigits[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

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

void AppendInteger(std::string& out, std::int64_t value)
{
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && IsSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day)
{
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto year_of_era = static_cast<unsigned>(year - era * 400);
    const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

} // namespace

bool AppendJsonNumber(std::string& out, std::string_view text)
{
    text = Trimmed(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const std::size_t point = text.find('.');
    std::string_view whole = text.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    for (const std::string_view part : {whole, fraction})
        for (const char c : part)
            if (!IsDigit(c))
                return false;
    if (whole.empty() && fraction.empty())
        return false;
    while (whole.size() > 1 && whole.front() == '0')
        whole.remove_prefix(1);
    if (negative)
        out += '-';
    if (whole.empty())
        out += '0';
    else
        out += whole;
    if (!fraction.empty()) {
        out += '.';
        out += fraction;
    }
    return true;
}

std::optional<std::int64_t> CanonicalTimeSeconds(std::string_view text)
{
    // YYYY-MM-DDThh:mm:ssZ
    static constexpr std::string_view kForm = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != kForm.size())
        return std::nullopt;
    for (std::size_t i = 0; i < kForm.size(); ++i)
        if (kForm[i] == 'd' ? !IsDigit(text[i]) : text[i] != kForm[i])
            return std::nullopt;
    const auto number = [&](std::size_t at, std::size_t count) {
        unsigned value = 0;
        for (std::size_t i = at; i < at + count; ++i)
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
        return value;
    };
    const unsigned year = number(0, 4);
    const unsigned month = number(5, 2);
    const unsigned day = number(8, 2);
    const unsigned hour = number(11, 2);
    const unsigned minute = number(14, 2);
    const unsigned second = number(17, 2);
    static constexpr unsigned kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month < 1 || month > 12 || day < 1 || day > kMonthDays[month - 1] || (month == 2 && day == 29 && !leap) ||
        hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

KeylessPage::KeylessPage(ByteWriter& page, const PageSettings& settings)
    : PageFormat(page, settings), lead_bytes_(LeadBytesOf(settings.encoding))
{
    buffer_.reserve(kBlockSize + 4096);
}

void KeylessPage::WriteHead()
{
    using namespace keyless_assets;
    WriteDocumentStart(page_, settings_.encoding, "map");
    Line(page_, R"~(<meta name="viewport" content="width=device-width, initial-scale=1">)~");
    page_.Write("<title>");
    page_.Write(TitleText(settings_.title));
    Line(page_, "</title>");
    Line(page_, "<style>");
    page_.Write(kLeafletCss);
    // The layer control's button, from the page itself rather than a folder
    // beside it.
    page_.Write(".leaflet-control-layers-toggle{background-image:url(");
    page_.Write(PngAddress(kLayersPng));
    Line(page_, ")}");
    page_.Write(".leaflet-retina .leaflet-control-layers-toggle{background-image:url(");
    page_.Write(PngAddress(kLayers2xPng));
    Line(page_, ")}");
    page_.Write(kPageCss);
    Line(page_, "</style>");
    Line(page_, "<script>");
    page_.Write(kLeafletJs);
    Line(page_);
    Line(page_, "</script>");
    Line(page_, "</head>");
    Line(page_, "<body>");
    Line(page_, R"~(<div id="map"></div>)~");
}

void KeylessPage::Separate()
{
    if (!first_token_)
        buffer_ += ',';
    first_token_ = false;
}

void KeylessPage::Point(const GpxPoint& point)
{
    // The values after the name: lat, lon, then elevation and time as the
    // shape says.
    scratch_.clear();
    if (!AppendJsonNumber(scratch_, point.lat))
        return;
    scratch_ += ',';
    if (!AppendJsonNumber(scratch_, point.lon))
        return;
    Shape shape{point.element, false, TimeForm::None};
    if (point.ele) {
        const std::size_t mark = scratch_.size();
        scratch_ += ',';
        shape.ele = AppendJsonNumber(scratch_, *point.ele);
        if (!shape.ele)
            scratch_.resize(mark);
    }
    if (point.time) {
        if (const auto seconds = CanonicalTimeSeconds(*point.time)) {
            // Times that the page can write back unchanged go as seconds
            // since the time before: mostly one digit a point.
            shape.time = TimeForm::Seconds;
            scratch_ += ',';
            AppendInteger(scratch_, *seconds - last_seconds_);
            last_seconds_ = *seconds;
        } else if (!Trimmed(*point.time).empty()) {
            shape.time = TimeForm::Text;
            scratch_ += ",\"";
            AppendSafeName(scratch_, *point.time, lead_bytes_);
            scratch_ += '"';
        }
    }

    const bool starts_run = point.starts_run || first_point_ || point.element != shape_.element;
    if (starts_run || !(shape == shape_)) {
        Separate();
        buffer_ += '"';
        if (starts_run)
            buffer_ += "WTR"[static_cast<std::size_t>(point.element)];
        if (shape.ele)
            buffer_ += 'e';
        if (shape.time != TimeForm::None)
            buffer_ += shape.time == TimeForm::Seconds ? 's' : 'x';
        buffer_ += '"';
        shape_ = shape;
    }
    if (point.name) {
        // Names stay markup, made safe for a JSON string by the same rule as
        // the other pages' names; the page decodes references as it shows them.
        Separate();
        buffer_ += "\"=";
        AppendSafeName(buffer_, *point.name, lead_bytes_);
        buffer_ += '"';
    }
    Separate();
    buffer_ += scratch_;
    first_point_ = false;
    ++points_;
    if (buffer_.size() >= kBlockSize)
        Flush();
}

void KeylessPage::Flush()
{
    if (buffer_.empty())
        return;
    page_.Write(kBlockStart);
    page_.Write(buffer_);
    Line(page_, kBlockEnd);
    buffer_.clear();
    first_token_ = true;
}

void KeylessPage::WriteTail(const ScanSummary&)
{
    using namespace keyless_assets;
    Flush();
    const PageRequest& request = settings_.request;
    const ContentModeInfo& content = Info(request.content);
    const std::string_view colour = Info(request.colour).word;
    const std::size_t marker = request.marker < kMarkers.size() ? request.marker : kDefaultMarker;
    const std::size_t line_style = request.line_style < kLineStyles.size() ? request.line_style : kDefaultLineStyle;
    std::string json = R"~({"style":")~";
    json += Info(request.style).option;
    json += R"~(","markers":)~";
    json += content.markers_visible ? "true" : "false";
    json += R"~(,"path":)~";
    json += content.path_asked && !colour.empty() ? "true" : "false";
    json += R"~(,"colour":")~";
    json += colour;
    json += R"~(","opacity":)~";
    json += kLineStyles[line_style].opacity;
    json += R"~(,"icon":")~";
    json += PngAddress(kIcons[marker]);
    json += R"~(",)~";
    json += kIconSizeAndAnchor;
    json += R"~(,"dotColour":")~";
    json += kIconColours[marker];
    json += R"~(","points":)~";
    AppendInteger(json, static_cast<std::int64_t>(points_));
    json += R"~(,"leadBytes":)~";
    json += lead_bytes_ == LeadBytes::None ? "false" : "true";
    if (!figures_.empty()) {
        json += R"~(,"figures":)~";
        json += figures_;
    }
    json += '}';
    page_.Write(R"~(<script type="application/json" id="plotwise-settings">)~");
    page_.Write(json);
    Line(page_, "</script>");
    Line(page_, "<script>");
    page_.Write(kPageJs);
    Line(page_);
    Line(page_, "</script>");
    Line(page_, "</body>");
    Line(page_, "</html>");
}

std::unique_ptr<PageFormat> MakeKeylessPage(ByteWriter& page, const PageSettings& settings)
{
    return std::make_unique<KeylessPage>(page, settings);
}

} // namespace plotwise
