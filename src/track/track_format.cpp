#include "track/track_format.h"

#include "track/fit_reader.h"
#include "values/xml_space.h"

#include <cctype>
#include <string>

namespace plotwise {
namespace {

// The bytes of XML in UTF-16 as far as they are ASCII, which is as far as a
// root element's name needs: enough to tell the formats apart.
std::string AsciiOfUtf16(std::string_view head, bool big_endian)
{
    std::string ascii;
    for (std::size_t i = 2; i + 1 < head.size(); i += 2) {
        const auto high = static_cast<unsigned char>(head[big_endian ? i : i + 1]);
        const auto low = static_cast<unsigned char>(head[big_endian ? i + 1 : i]);
        if (high != 0 || low >= 0x80)
            break;
        ascii += static_cast<char>(low);
    }
    return ascii;
}

// The format of XML text from its root element: its local name, after the
// declaration, processing instructions, comments and the document type.
TrackFormat XmlFormatOf(std::string_view text)
{
    std::size_t at = 0;
    for (;;) {
        while (at < text.size() && IsXmlSpace(text[at]))
            ++at;
        if (at >= text.size() || text[at] != '<')
            return TrackFormat::Gpx;
        const std::string_view rest = text.substr(at);
        std::string_view close;
        if (rest.starts_with("<?"))
            close = "?>";
        else if (rest.starts_with("<!--"))
            close = "-->";
        else if (rest.starts_with("<!"))
            close = ">";
        if (close.empty())
            break;
        const std::size_t end = text.find(close, at + 2);
        if (end == std::string_view::npos)
            return TrackFormat::Gpx;
        at = end + close.size();
    }
    std::size_t end = at + 1;
    while (end < text.size() && !IsXmlSpace(text[end]) && text[end] != '>' && text[end] != '/')
        ++end;
    std::string_view name = text.substr(at + 1, end - at - 1);
    if (const std::size_t colon = name.rfind(':'); colon != std::string_view::npos)
        name.remove_prefix(colon + 1);
    if (name == "TrainingCenterDatabase")
        return TrackFormat::Tcx;
    if (name == "kml")
        return TrackFormat::Kml;
    return TrackFormat::Gpx;
}

// An IGC file begins with its A record, "A" and the logger maker's three
// letters or digits, and its header records ("H") follow.
bool IsIgcHead(std::string_view head)
{
    if (head.size() < 4 || head[0] != 'A')
        return false;
    for (std::size_t i = 1; i < 4; ++i)
        if (!std::isalnum(static_cast<unsigned char>(head[i])))
            return false;
    const std::size_t line_end = head.find('\n');
    return line_end != std::string_view::npos && line_end + 1 < head.size() && head[line_end + 1] == 'H';
}

} // namespace

TrackFormat TrackFormatOf(std::string_view head)
{
    head = head.substr(0, kTrackFormatHead);
    if (head.starts_with("\x1F\x8B"))
        return TrackFormat::Gzip;
    if (head.starts_with("PK\x03\x04") || head.starts_with("PK\x05\x06"))
        return TrackFormat::Zip;
    if (IsFitHeader(head))
        return TrackFormat::Fit;
    if (head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF"))
        return XmlFormatOf(AsciiOfUtf16(head, head[0] == '\xFE'));
    if (head.starts_with("\xEF\xBB\xBF"))
        head.remove_prefix(3);
    if (IsIgcHead(head))
        return TrackFormat::Igc;
    std::size_t first = 0;
    while (first < head.size() && IsXmlSpace(head[first]))
        ++first;
    // Nothing at all, or white space alone, is a GPX file without points.
    if (first == head.size())
        return TrackFormat::Gpx;
    if (head[first] == '<')
        return XmlFormatOf(head.substr(first));
    if (head[first] == '{' && head.find("\"type\"") != std::string_view::npos)
        return TrackFormat::GeoJson;
    return TrackFormat::None;
}

std::string_view TrackFormatName(TrackFormat format)
{
    switch (format) {
    case TrackFormat::Gpx:
        return "GPX";
    case TrackFormat::Fit:
        return "FIT";
    case TrackFormat::Tcx:
        return "TCX";
    case TrackFormat::Kml:
        return "KML";
    case TrackFormat::GeoJson:
        return "GeoJSON";
    case TrackFormat::Igc:
        return "IGC";
    case TrackFormat::Gzip:
        return "gzip";
    case TrackFormat::Zip:
        return "zip";
    case TrackFormat::None:
        break;
    }
    return "no track format";
}

bool IsReadTrackFormat(TrackFormat format)
{
    return format == TrackFormat::Gpx || format == TrackFormat::Fit;
}

} // namespace plotwise
