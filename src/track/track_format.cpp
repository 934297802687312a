/*
 * Tells a file's format from its first bytes alone, through a chain of tests in which the first
 * match decides. Binary signatures are tried before text. Text that begins as markup is settled by
 * its root element, and only other text is tried as JSON and then as IGC. UTF-16 text is first
 * reduced to ASCII so that the same markup tests serve it. No state is kept between calls.
 */
#include "track/track_format.h"

#include "values/xml_space.h"

#include <string>

namespace plotwise {
namespace {

bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

bool IsFit(std::string_view head)
{
    // The size test must come first: it keeps the indexing in range, and substr(8, 4) throws on
    // fewer than 8 bytes.
    return head.size() >= 12 && (head[0] == 12 || head[0] == 14) && head.substr(8, 4) == ".FIT";
}

// The ASCII of UTF-16 text (each unit's low byte where the high is 0): all
// the markup before a root element's name needs.
std::string AsciiOfUtf16(std::string_view units, bool big_endian)
{
    std::string text;
    // An odd last byte, half a unit cut off by the end of the head, is dropped.
    for (std::size_t i = 0; i + 1 < units.size(); i += 2) {
        const char low = big_endian ? units[i + 1] : units[i];
        const char high = big_endian ? units[i] : units[i + 1];
        // Looking at the low byte alone would turn U+013C into '<' (0x3C); as 0x7F it cannot pass
        // for markup.
        text += high == 0 ? low : '\x7F';
    }
    return text;
}

// The name of the root element of XML text, after what may come before it;
// empty when there is none within the text.
std::string_view RootElement(std::string_view text)
{
    std::size_t at = 0;
    for (;;) {
        while (at < text.size() && IsXmlSpace(text[at]))
            ++at;
        const std::string_view rest = text.substr(at);
        if (rest.empty() || rest[0] != '<')
            return {};
        std::size_t end;
        if (StartsWith(rest, "<?")) {
            end = rest.find("?>");
            end = end == std::string_view::npos ? end : end + 2;
        } else if (StartsWith(rest, "<!--")) {
            // Searching from 4 keeps the opening dashes from counting as the closing ones, as they
            // would in "<!-->".
            end = rest.find("-->", 4);
            end = end == std::string_view::npos ? end : end + 3;
        } else if (StartsWith(rest, "<!")) {
            // A DOCTYPE, its internal subset in brackets.
            const std::size_t bracket = rest.find('[');
            const std::size_t close = rest.find('>');
            // A '[' after the first '>' belongs to later content. In `<!DOCTYPE kml [<!ENTITY a
            // "b">]>` the bracket comes first, so the entity's '>' is passed over and the one
            // after ']' ends the DOCTYPE.
            if (bracket != std::string_view::npos && bracket < close) {
                end = rest.find("]", bracket);
                end = end == std::string_view::npos ? end : rest.find('>', end);
            } else {
                end = close;
            }
            end = end == std::string_view::npos ? end : end + 1;
        } else {
            std::size_t stop = 1;
            while (stop < rest.size() && !IsXmlSpace(rest[stop]) && rest[stop] != '>' && rest[stop] != '/')
                ++stop;
            // A name that touches the end of the text may be cut short, so "<gp" gives no name
            // rather than a wrong one.
            if (stop == rest.size())
                return {};
            return rest.substr(1, stop - 1);
        }
        if (end == std::string_view::npos)
            return {};
        // `end` counts from the start of `rest`, not of `text`, hence the addition.
        at += end;
    }
}

bool IsMarkup(std::string_view text)
{
    std::size_t first = 0;
    while (first < text.size() && IsXmlSpace(text[first]))
        ++first;
    return first < text.size() && text[first] == '<';
}

TrackFormat XmlFormat(std::string_view text)
{
    std::string_view root = RootElement(text);
    // A prefix is dropped: "x:gpx" has its colon at 1, so two characters go. An empty root matches
    // no name and ends as OtherXml.
    const std::size_t colon = root.rfind(':');
    if (colon != std::string_view::npos)
        root.remove_prefix(colon + 1);
    if (root == "gpx")
        return TrackFormat::Gpx;
    if (root == "TrainingCenterDatabase")
        return TrackFormat::Tcx;
    if (root == "kml")
        return TrackFormat::Kml;
    return TrackFormat::OtherXml;
}

bool IsJsonWithType(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size() && IsXmlSpace(text[at]))
        ++at;
    if (at == text.size() || text[at] != '{')
        return false;
    // Matches at any depth count, but only as a key: in {"a":"type","type":"Feature"} the first
    // match is followed by a comma, so the search goes on to the second.
    for (std::size_t found = text.find("\"type\"", at); found != std::string_view::npos;
         found = text.find("\"type\"", found + 1)) {
        std::size_t after = found + 6;
        while (after < text.size() && IsXmlSpace(text[after]))
            ++after;
        if (after < text.size() && text[after] == ':')
            return true;
    }
    return false;
}

bool IsIgc(std::string_view text)
{
    // The A record: 'A', a maker's three letters or digits, and no comma (a
    // spreadsheet's "Activity ID,..." is no flight log).
    const std::size_t first_end = text.find('\n');
    const std::string_view first = text.substr(0, first_end);
    if (first.size() < 4 || first[0] != 'A' || first.find(',') != std::string_view::npos)
        return false;
    for (std::size_t i = 1; i < 4; ++i) {
        const char c = first[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    }
    // Every whole line after it begins with a record letter.
    std::size_t at = first_end;
    while (at != std::string_view::npos && at + 1 < text.size()) {
        const std::size_t end = text.find('\n', at + 1);
        // The last line may be cut off by the end of the head, so it is not judged.
        if (end == std::string_view::npos)
            break;
        const std::string_view line = text.substr(at + 1, end - at - 1);
        if (!line.empty() && line != "\r" && !(line[0] >= 'A' && line[0] <= 'Z'))
            return false;
        at = end;
    }
    return true;
}

} // namespace

TrackFormat TrackFormatOf(std::string_view head)
{
    // Capping here gives the same answer however many bytes beyond the limit a caller passes.
    head = head.substr(0, kTrackFormatHead);
    if (IsFit(head))
        return TrackFormat::Fit;
    if (StartsWith(head, "\x1F\x8B"))
        return TrackFormat::Gzip;
    if (StartsWith(head, "PK\x03\x04") || StartsWith(head, "PK\x05\x06"))
        return TrackFormat::Zip;
    if (StartsWith(head, "\xFF\xFE") || StartsWith(head, "\xFE\xFF")) {
        const std::string text = AsciiOfUtf16(head.substr(2), head[0] == '\xFE');
        // UTF-16 text that is not markup ends here as Unknown, without the JSON and IGC tests.
        return IsMarkup(text) ? XmlFormat(text) : TrackFormat::Unknown;
    }
    std::string_view text = head;
    // The mark has to go before the tests below, as IsIgc wants its 'A' at the very first byte.
    if (StartsWith(text, "\xEF\xBB\xBF"))
        text.remove_prefix(3);
    if (IsMarkup(text))
        return XmlFormat(text);
    if (IsJsonWithType(text))
        return TrackFormat::GeoJson;
    if (IsIgc(text))
        return TrackFormat::Igc;
    return TrackFormat::Unknown;
}

std::string_view TrackFormatName(TrackFormat format)
{
    // With no default label, a compiler can warn of an enumerator left out here. The views
    // returned are of string literals, so they stay valid.
    switch (format) {
    case TrackFormat::Gpx:
        return "GPX";
    case TrackFormat::Tcx:
        return "TCX";
    case TrackFormat::Kml:
        return "KML";
    case TrackFormat::GeoJson:
        return "GeoJSON";
    case TrackFormat::Igc:
        return "IGC";
    case TrackFormat::Fit:
        return "FIT";
    case TrackFormat::Gzip:
        return "gzip";
    case TrackFormat::Zip:
        return "zip";
    case TrackFormat::OtherXml:
        return "XML";
    case TrackFormat::Unknown:
        break;
    }
    return "unknown";
}

} // namespace plotwise
