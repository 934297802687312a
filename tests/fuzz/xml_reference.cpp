/*
 * Rebuilds a page's point lines from Expat's events, so that they can be compared with what the
 * scanner wrote for the same GPX text. ReferencePointLines turns away input the two would read
 * differently, then parses the rest in one call. Expat's callbacks pass start tags, end tags and
 * text to one Reference, which keeps the state of the open point and cuts each tag's raw bytes out
 * of the input. EndPoint then appends a finished point's line or drops the point. MaskNames serves
 * comparisons in which the names may differ.
 */
#include "xml_reference.h"

#include "pages/script_points.h"
#include "support/reference_decimal.h"
#include "track/gpx_scanner.h"

#include <algorithm>
#include <cctype>
#include <expat.h>

namespace plotwise::fuzz {
namespace {

// The parser works without namespace processing, so prefixes arrive as written: "gpx:trkpt" gives
// "trkpt", and a name without a colon is returned whole.
std::string_view LocalName(std::string_view name)
{
    const auto colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool IsXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The raw value of attribute `wanted` in a well-formed start tag, as written.
std::string RawAttribute(std::string_view tag, std::string_view wanted)
{
    // Passes over '<' and the element name, so that the loop below meets only attributes.
    std::size_t i = 1;
    while (i < tag.size() && !IsXmlSpace(tag[i]) && tag[i] != '/' && tag[i] != '>')
        ++i;
    for (;;) {
        while (i < tag.size() && IsXmlSpace(tag[i]))
            ++i;
        if (i >= tag.size() || tag[i] == '/' || tag[i] == '>')
            return {};
        const std::size_t name_begin = i;
        while (i < tag.size() && tag[i] != '=' && !IsXmlSpace(tag[i]))
            ++i;
        const std::string_view name = tag.substr(name_begin, i - name_begin);
        while (i < tag.size() && (IsXmlSpace(tag[i]) || tag[i] == '='))
            ++i;
        if (i >= tag.size())
            return {};
        // Either quote character may open a value, and only the same one closes it, so a '>' or
        // the other quote inside stays part of the value.
        const char quote = tag[i];
        const auto close = tag.find(quote, i + 1);
        if (close == std::string_view::npos)
            return {};
        // The name is compared with its prefix, so "x:lat" is not "lat". A missing attribute and
        // an empty one both give an empty string.
        if (name == wanted)
            return std::string(tag.substr(i + 1, close - i - 1));
        i = close + 1;
    }
}

// Follows the scanner's rules for points and names on the events of a real
// XML parser.
struct Reference {
    XML_Parser parser = nullptr;
    // Must be the whole text given to XML_Parse, because Expat's byte positions are used as
    // offsets into it.
    std::string_view input;
    std::string lines;
    // Counts the points written, not those read: a dropped point uses up no index in mkr and no
    // "WP-" number.
    std::uint64_t number = 0;

    bool in_point = false;
    // Kept with its prefix, to be matched against the end tag as Expat reports it.
    std::string point_tag;
    std::string lat;
    std::string lon;
    // Elements open inside the point; 0 means directly below it, the only place where a name
    // counts.
    int depth = 0;
    // Stays true after the name closes, so a later name is passed over, and an empty name element
    // still keeps the default name away.
    bool name_found = false;
    bool name_open = false;
    std::string name_tag;
    std::string name;
    int ends_to_ignore = 0; // of tags that closed themselves
    // Runs: a trk or rte start tag since the last point's start tag, or
    // another element than the last point written.
    std::string point_local;
    std::string last_local;
    bool track_started = false;
    bool break_before_point = false;
    // Segments: a trkseg start tag since the last point's start tag, on a
    // track point that starts no run.
    bool segment_started = false;
    bool segment_before_point = false;

    // Closes the open point, at its end tag, at a self-closing tag or when another point starts
    // inside it. Nothing is written when ReferenceOnGlobe refuses the coordinates.
    void EndPoint()
    {
        in_point = false;
        name_open = false;
        if (!testing_support::ReferenceOnGlobe(lat, lon)) {
            // A dropped point hands its breaks on to the next one: after a trk tag, a point off
            // the globe and then a good point, the good one still starts the run.
            track_started = track_started || break_before_point;
            segment_started = segment_started || segment_before_point;
            return;
        }
        // The first point written starts no run. After a wpt, a trkpt starts one even without a
        // trk tag, since the element differs.
        const bool starts_run = number > 0 && (break_before_point || point_local != last_local);
        // A run outranks a segment, so no line carries both marks. Two trkseg in one trk, with one
        // point each, give t.seg=1 on the second point only.
        const bool starts_segment = number > 0 && !starts_run && segment_before_point && point_local == "trkpt";
        last_local = point_local;
        lines += "var t=new Object(); t.msg=\"";
        if (name_found)
            AppendSafeName(lines, name);
        else
            lines += "WP-" + std::to_string(number);
        lines += "\";t.lat=" + *testing_support::ReferencePageForm(lat) +
                 "; t.lng=" + *testing_support::ReferencePageForm(lon) + ";t.dis=0;" + (starts_run ? "t.run=1;" : "") +
                 (starts_segment ? "t.seg=1;" : "") + (point_local == "wpt" ? "t.wpt=1;" : "") + "mkr[" +
                 std::to_string(number) + "]=t;\r\n";
        ++number;
    }

    void Start(std::string_view element)
    {
        const auto at = static_cast<std::size_t>(XML_GetCurrentByteIndex(parser));
        const auto count = static_cast<std::size_t>(XML_GetCurrentByteCount(parser));
        const std::string_view tag = input.substr(at, count);
        // Expat does not report whether a tag closed itself, so its raw text is looked at.
        const bool self_closing = tag.ends_with("/>");
        const std::string_view local = LocalName(element);
        if (local == "trkpt" || local == "wpt" || local == "rtept") {
            // Must come before the fields below are overwritten: EndPoint writes the outer point
            // from them, or, when it drops that point, sets the flags that are read next.
            if (in_point)
                EndPoint();
            in_point = true;
            point_tag = element;
            point_local = local;
            // Moves the flags from "seen since the last point" to this point and clears them, so
            // that one trk tag breaks before one point only.
            break_before_point = track_started;
            track_started = false;
            segment_before_point = segment_started;
            segment_started = false;
            lat = RawAttribute(tag, "lat");
            lon = RawAttribute(tag, "lon");
            depth = 0;
            name_found = name_open = false;
            name.clear();
            if (self_closing) {
                EndPoint();
                ++ends_to_ignore;
            }
            return;
        }
        if (self_closing)
            ++ends_to_ignore;
        if (local == "trk" || local == "rte")
            track_started = true;
        if (local == "trkseg")
            segment_started = true;
        if (!in_point)
            return;
        // In a trkpt holding extensions with a name inside, depth is 1 at that name and it is
        // passed over. A self-closing name counts as found but collects no text.
        if (!name_found && depth == 0 && local == "name") {
            name_found = true;
            name_open = !self_closing;
            name_tag = element;
        }
        // A self-closing element's end event is ignored in End, so counting it here would leave
        // depth too high for the rest of the point.
        if (!self_closing)
            ++depth;
    }

    void End(std::string_view element)
    {
        // The end event of a self-closing tag covers no bytes, while a real end tag has at least
        // "</" and ">". Start has already done the work for it.
        if (XML_GetCurrentByteCount(parser) == 0 && ends_to_ignore > 0) {
            --ends_to_ignore;
            return;
        }
        if (!in_point)
            return;
        if (element == point_tag) {
            EndPoint();
            return;
        }
        if (name_open && element == name_tag)
            name_open = false;
        if (depth > 0)
            --depth;
    }
};

} // namespace

std::optional<std::string> ReferencePointLines(std::string_view gpx, bool& names_compared)
{
    names_compared = gpx.find('&') == std::string_view::npos;
    // Only where the parser's reading and the page's coincide: no CR (the
    // parser turns CR LF into LF), no document type (it may add attributes),
    // plain UTF-8. References are kept as written in the page but decoded by
    // the parser, so with them only the names' presence is compared.
    if (gpx.find_first_of(std::string_view("\r\0\x1A", 3)) != std::string_view::npos ||
        gpx.find("<!DOCTYPE") != std::string_view::npos || gpx.starts_with("\xFE\xFF") || gpx.starts_with("\xFF\xFE"))
        return std::nullopt;
    std::string encoding = EncodingOfDeclaration(gpx);
    // Character set names are compared without regard to case. The cast to unsigned char is needed
    // because tolower is undefined for negative values other than EOF.
    std::transform(encoding.begin(), encoding.end(), encoding.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    if (encoding != "utf-8")
        return std::nullopt;

    Reference reference;
    reference.input = gpx;
    // A character set given here overrides the one in the document's declaration.
    reference.parser = XML_ParserCreate("UTF-8");
    XML_SetUserData(reference.parser, &reference);
    XML_SetElementHandler(
        reference.parser,
        [](void* data, const XML_Char* element, const XML_Char**) { static_cast<Reference*>(data)->Start(element); },
        [](void* data, const XML_Char* element) { static_cast<Reference*>(data)->End(element); });
    // Expat may deliver one text in several calls, so pieces are appended. Text of elements inside
    // the name is collected too: "a<b>c</b>d" gives "acd".
    XML_SetCharacterDataHandler(reference.parser, [](void* data, const XML_Char* text, int length) {
        auto* reference = static_cast<Reference*>(data);
        if (reference->name_open)
            reference->name.append(text, static_cast<std::size_t>(length));
    });
    // The final 1 says that no more input follows, so an element left open is an error and the
    // lines gathered until then are discarded.
    const bool parsed = XML_Parse(reference.parser, gpx.data(), static_cast<int>(gpx.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(reference.parser);
    if (!parsed)
        return std::nullopt;
    if (reference.in_point)
        reference.EndPoint();
    return reference.lines;
}

// A default name stays only on the line it belongs to: on the third point line "WP-2" is kept,
// while "Hut" or "WP-5" becomes "N". A name found on one side only therefore still shows as a
// difference.
std::string MaskNames(std::string_view lines)
{
    constexpr std::string_view kStart = "t.msg=\"";
    constexpr std::string_view kEnd = "\";t.lat=";
    std::string masked;
    std::size_t number = 0;
    while (!lines.empty()) {
        const auto line_end = lines.find('\n');
        std::string_view line = lines.substr(0, line_end == std::string_view::npos ? lines.size() : line_end + 1);
        lines.remove_prefix(line.size());
        const auto start = line.find(kStart);
        const auto end = line.find(kEnd);
        // Other lines are copied as they are and not counted, which keeps `number` in step with
        // the points.
        if (start == std::string_view::npos || end == std::string_view::npos) {
            masked.append(line);
            continue;
        }
        const std::string_view name = line.substr(start + kStart.size(), end - start - kStart.size());
        const bool default_name = name == "WP-" + std::to_string(number);
        masked.append(line.substr(0, start + kStart.size()));
        masked.append(default_name ? name : "N");
        masked.append(line.substr(end));
        ++number;
    }
    return masked;
}

} // namespace plotwise::fuzz
