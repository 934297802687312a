/*
 * Checks that the pages written from one GPX input hold together, as text and as script.
 * CheckPages reads the input once through WritePages, which feeds the points to three page writers
 * and the statistics at the same time. The Google page's point lines are checked one by one and
 * then serve as the yardstick: the Bing page, a second plain reading, the lines rebuilt from the
 * keyless page's JSON and, where there is one, the XML parser's result are all compared with them.
 * A check returns an empty string when it passes and the first problem it finds otherwise, so
 * later steps may rely on what earlier ones established.
 */
#include "page_oracle.h"

#include "io/files.h"
#include "page_text.h"
#include "pages/page_format.h"
#include "pages/script_points.h"
#include "stats/figures_json.h"
#include "support/reference_decimal.h"
#include "support/string_io.h"
#include "track/gpx_scanner.h"
#include "xml_reference.h"

#include <cctype>
#include <charconv>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace plotwise::fuzz {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

// Compares the range itself, so a negative char (a byte above 0x7F) is simply no digit;
// std::isdigit would need a cast first.
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Leaves `text` untouched when the prefix does not match, so optional marks can be tried one after
// the other. A text shorter than the prefix is no match, as substr stops at its end.
bool Consume(std::string_view& text, std::string_view prefix)
{
    if (text.substr(0, prefix.size()) != prefix)
        return false;
    text.remove_prefix(prefix.size());
    return true;
}

bool IsLead(unsigned char byte, LeadBytes lead_bytes)
{
    // The bytes between the two ranges, 0xA0 to 0xDF, start no pair in Shift_JIS: its half-width
    // katakana there are single bytes.
    if (lead_bytes == LeadBytes::ShiftJis)
        return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    // With any other kind of lead bytes the answer is false, and callers then treat each byte by
    // itself.
    return lead_bytes == LeadBytes::Wide && byte >= 0x81 && byte <= 0xFE;
}

// The name as it stands between the script string's quotes: no byte that
// ends the string (quote, line break) or the script (markup), no apostrophe
// (the icon string uses them), backslashes only as escaped pairs. In a
// two-byte character set a lead byte may take a backslash as its second
// byte; the name must be safe whether the browser pairs them or not.
std::string CheckName(std::string_view name, LeadBytes lead_bytes)
{
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (IsLead(byte, lead_bytes) && i + 1 < name.size()) {
            const auto next = static_cast<unsigned char>(name[i + 1]);
            // A second byte beyond ASCII can neither end the string nor escape anything, so the
            // pair is passed over whole. Any other ASCII second byte except a backslash falls
            // through: the lead byte passes the tests below, and the next turn of the loop tests
            // the second byte by itself.
            if (next >= 0x80) {
                ++i;
                continue;
            }
            if (next == '\\') {
                // Unpaired, the backslash escapes the byte after it.
                const std::size_t after = i + 2;
                // At the end of the name the backslash would escape the closing quote. Before
                // another backslash, the two readings disagree on which one is left over, and
                // before 'u' or 'x' it would begin an escape that needs hex digits.
                if (after == name.size() || name[after] == '\\' || name[after] == 'u' || name[after] == 'x')
                    return "backslash after a lead byte escapes what follows";
                ++i;
                continue;
            }
        }
        if (byte < 0x20)
            return "control byte in name";
        if (byte == '"' || byte == '\'' || byte == '<' || byte == '>')
            return std::string("raw ") + name[i] + " in name";
        if (byte == '\\') {
            // Steps over backslashes two at a time, so an odd run fails: of three, the first two
            // pass as a pair and the third has no partner, or would escape an ordinary character.
            if (i + 1 == name.size() || name[i + 1] != '\\')
                return "lone backslash in name";
            ++i;
        }
    }
    return {};
}

// Spaces, an optional sign, a whole part that is "0" or has no leading zero,
// an optional fraction, at least one digit, spaces.
std::string CheckCoordinate(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;
    const std::size_t whole = i;
    while (i < text.size() && IsDigit(text[i]))
        ++i;
    std::size_t digits = i - whole;
    // A lone "0" passes, as in "0.5", but "07.5" has two whole digits of which the first is zero.
    // Scripts may read a number such as 010 as octal, which would move the point.
    if (digits > 1 && text[whole] == '0')
        return "leading zero in coordinate '" + std::string(text) + "'";
    if (i < text.size() && text[i] == '.') {
        ++i;
        const std::size_t fraction = i;
        while (i < text.size() && IsDigit(text[i]))
            ++i;
        // Counts the digits on both sides of the point, so ".5" and "5." pass while "." or a bare
        // sign ends with none and fails below.
        digits += i - fraction;
    }
    while (i < text.size() && text[i] == ' ')
        ++i;
    // Whatever stopped the scan early is caught by the position: in "1e5" it stands at the 'e', in
    // "1 2" at the second number.
    if (digits == 0 || i != text.size())
        return "coordinate '" + std::string(text) + "' is not a plain decimal number";
    return {};
}

// The lines are views into `text`, which must outlive them. Empty text gives no lines and no
// error. On an error the lines before it are still returned, so the caller must look at `error`
// first; it is not cleared here.
std::vector<std::string_view> SplitLines(std::string_view text, std::string& error)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find(kLineEnd);
        if (end == std::string_view::npos) {
            error = "page does not end with CR LF";
            break;
        }
        const std::string_view line = text.substr(0, end);
        // The search stops at the first full CR LF, so a stray CR or LF before it is still inside
        // the line: "a\r\r\n" leaves "a\r" and fails.
        if (line.find_first_of("\r\n") != std::string_view::npos) {
            error = "lone CR or LF in page line " + std::to_string(lines.size() + 1);
            break;
        }
        lines.push_back(line);
        text.remove_prefix(end + kLineEnd.size());
    }
    return lines;
}

std::string CheckCharset(std::string_view encoding)
{
    if (encoding.empty() || encoding.size() > 40)
        return "declared character set of bad length";
    for (const char c : encoding)
        if (!(IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '_' || c == ':' ||
              c == '-'))
            return "bad byte in declared character set";
    // Browsers match character set labels without regard to case, so the name is lowered before it
    // meets the list, whose entries must stay in lower case.
    std::string lower(encoding);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string_view blank :
         {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr", "replacement"})
        if (lower == blank)
            return "page declared in " + lower + ", which browsers decode to nothing";
    return {};
}

struct Page {
    std::string text;
    std::string encoding;
    std::uint64_t points = 0;
};

// The three kinds of page and the figures from one reading of a GPX file.
struct Pages {
    Page google;
    Page bing;
    Page keyless;
    ScanSummary summary;
    TrackFigures figures;
};

// Every page of one reading goes to its own sink, and the figures to theirs.
class Tee final : public PointSink {
public:
    // The sinks are not owned and must outlive the Tee. They get a point in the order they are
    // listed.
    explicit Tee(std::vector<PointSink*> sinks) : sinks_(std::move(sinks)) {}
    void Point(const TrackPoint& point) override
    {
        for (PointSink* sink : sinks_)
            sink->Point(point);
    }

private:
    std::vector<PointSink*> sinks_;
};

// Holds both kinds of quotes, markup and a backslash, so that writing the key takes escaping.
// CheckPage builds its expected head and tail with the same key.
constexpr std::string_view kKey = "key\"' <x>\\";

// Writes the pages of the three requests for the GPX bytes, handed out in
// `blocks`, from one reading.
Pages WritePages(std::string_view gpx, Blocks blocks, const PageRequest& google, const PageRequest& bing,
                 const PageRequest& keyless)
{
    BlockReader reader(gpx, blocks);
    GpxScanner scanner(reader);
    Pages pages;
    // Asked for before the scan, because the page settings carry the encoding and the heads are
    // written before the first point arrives.
    const std::string encoding = scanner.DeclaredEncoding();
    // Used again for each input, so that their room is taken once.
    thread_local AssetlessWriter google_out;
    thread_local AssetlessWriter bing_out;
    thread_local AssetlessWriter keyless_out;
    // The writers outlive the call, so without this a page would begin with the text of the
    // previous input.
    google_out.text.clear();
    bing_out.text.clear();
    keyless_out.text.clear();
    const PageSettings google_settings{google, encoding, "track.gpx", std::string(kKey)};
    const PageSettings bing_settings{bing, encoding, "track.gpx", std::string(kKey)};
    const PageSettings keyless_settings{keyless, encoding, "track.gpx", ""};
    const auto google_format = MakePageFormat(google_out, google_settings);
    const auto bing_format = MakePageFormat(bing_out, bing_settings);
    const auto keyless_format = MakePageFormat(keyless_out, keyless_settings);
    TrackStats stats;
    Tee tee({google_format.get(), bing_format.get(), keyless_format.get(), &stats});
    // The order matters: the scan writes the points through the formats, so the heads must be out
    // before it, and the tails need the summary that it returns.
    google_format->WriteHead();
    bing_format->WriteHead();
    keyless_format->WriteHead();
    pages.summary = scanner.Scan(tee);
    google_format->WriteTail(pages.summary);
    bing_format->WriteTail(pages.summary);
    keyless_format->WriteTail(pages.summary);
    pages.figures = stats.Result();
    // The text is copied rather than moved out, which leaves the writers their room for the next
    // input.
    for (auto [page, out] : {std::pair{&pages.google, &google_out}, std::pair{&pages.bing, &bing_out},
                             std::pair{&pages.keyless, &keyless_out}}) {
        page->encoding = encoding;
        page->points = pages.summary.points;
        page->text = out->text;
    }
    return pages;
}

// Checks the page's parts in order and returns its point lines; with
// `known_points`, lines already checked, they must be the page's.
std::string CheckPage(const Page& page, const PageRequest& request, const ScanSummary& summary, std::string& points,
                      const std::string* known_points = nullptr)
{
    if (std::string error = CheckCharset(page.encoding); !error.empty())
        return error;
    // Must match the settings WritePages gave the Google and Bing pages, or an unchanged head or
    // tail would be reported as changed.
    const PageSettings settings{request, page.encoding, "track.gpx", std::string(kKey)};
    StringWriter expected_head;
    // Head and tail are written afresh without a scan between them, so points that disturb either
    // part show up as a difference.
    MakePageFormat(expected_head, settings)->WriteHead();
    StringWriter expected_tail;
    MakePageFormat(expected_tail, settings)->WriteTail(summary);
    const std::string_view text = page.text;
    if (text.size() < expected_head.text.size() + expected_tail.text.size() ||
        text.substr(0, expected_head.text.size()) != expected_head.text)
        return "page head changed";
    // The size test above has made sure that head and tail do not overlap. With a head of 100
    // bytes, a tail of 50 and a text of 120, both could match while sharing 30 bytes, and the
    // body's length below would wrap around.
    if (text.substr(text.size() - expected_tail.text.size()) != expected_tail.text)
        return "page tail changed";
    const std::string_view body =
        text.substr(expected_head.text.size(), text.size() - expected_head.text.size() - expected_tail.text.size());
    // Equal bytes need no second look: the known lines have passed the checks below, so the line,
    // run and segment counts are not taken again.
    if (known_points != nullptr) {
        if (body != *known_points)
            return "point lines that differ from the other page's";
        points.assign(body);
        return {};
    }
    std::string error;
    const std::vector<std::string_view> lines = SplitLines(body, error);
    if (!error.empty())
        return error;
    if (lines.size() != page.points)
        return "scanner reports " + std::to_string(page.points) + " points but wrote " + std::to_string(lines.size()) +
               " lines";
    // The first run carries no mark, so it is counted up front when there is a line at all: three
    // runs show two marks, and 1 + 2 gives 3.
    std::uint64_t runs = lines.empty() ? 0 : 1;
    std::uint64_t segments = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Comes before the marks are read: a line that passes contains ";t.dis=0;", so the rfind
        // below finds it. Taking the last one matters because a name may hold the same text.
        if (std::string wrong = CheckPointLine(lines[i], i, LeadBytesOf(page.encoding)); !wrong.empty())
            return "point line " + std::to_string(i) + ": " + wrong + ": " + std::string(lines[i].substr(0, 200));
        // The marks at the line's end, where no name can be.
        const std::string_view marks = lines[i].substr(lines[i].rfind(";t.dis=0;"));
        runs += marks.find("t.run=1;") != std::string_view::npos ? 1 : 0;
        segments += marks.find("t.seg=1;") != std::string_view::npos ? 1 : 0;
    }
    if (runs != summary.runs)
        return "scanner reports " + std::to_string(summary.runs) + " runs but marked " + std::to_string(runs);
    if (segments != summary.segments)
        return "scanner reports " + std::to_string(summary.segments) + " segments but marked " +
               std::to_string(segments);
    points.assign(body);
    return {};
}

// One item of a keyless page's point array: a string (as written between its
// quotes) or a number (as written).
struct Item {
    bool is_string;
    std::string_view text;
};

// The items of a JSON array's body that holds only strings and numbers.
std::optional<std::vector<Item>> ItemsOf(std::string_view body)
{
    std::vector<Item> items;
    std::size_t at = 0;
    while (at < body.size()) {
        if (body[at] == '"') {
            std::size_t end = at + 1;
            // A backslash takes the next byte with it, so an escaped quote does not end the
            // string. The step may land beyond the end, which the test below treats as a string
            // not closed.
            while (end < body.size() && body[end] != '"')
                end += body[end] == '\\' ? 2 : 1;
            if (end >= body.size())
                return std::nullopt;
            items.push_back({true, body.substr(at + 1, end - at - 1)});
            at = end + 1;
        } else {
            // Without a further comma, find gives npos and the minimum turns that into the end of
            // the body.
            const std::size_t end = std::min(body.find(',', at), body.size());
            items.push_back({false, body.substr(at, end - at)});
            at = end;
        }
        if (at < body.size() && body[at++] != ',')
            return std::nullopt;
    }
    return items;
}

// Only `text` is lowered, so `part` must be given in lower case. Adding to the position, rather
// than subtracting sizes, keeps a text shorter than `part` from wrapping around.
bool ContainsNoCase(std::string_view text, std::string_view part)
{
    for (std::size_t at = 0; at + part.size() <= text.size(); ++at) {
        std::size_t i = 0;
        while (i < part.size() && std::tolower(static_cast<unsigned char>(text[at + i])) == part[i])
            ++i;
        if (i == part.size())
            return true;
    }
    return false;
}

// The keyless page has the elements of every keyless page; its blocks of
// data and its settings are JSON that ends no script; its figures, as --stats
// --json prints them, are one line of JSON in UTF-8.
std::string CheckKeylessText(const Page& page, const PageRequest& request, const TrackFigures& figures)
{
    // The page of no points, for the page's character set: the requests
    // are always the same.
    thread_local std::map<std::string, std::string> references;
    // The encoding comes from the input, so the cache could grow without end; a 66th encoding
    // empties it first. This has to happen before the reference into the map is taken, as clearing
    // would leave it dangling.
    if (references.size() > 64 && !references.contains(page.encoding))
        references.clear();
    std::string& reference = references[page.encoding];
    // An empty string means that this encoding's page has not been built yet, since the map lookup
    // creates the entry empty.
    if (reference.empty()) {
        AssetlessWriter out;
        const PageSettings settings{request, page.encoding, "reference", ""};
        const auto format = MakePageFormat(out, settings);
        format->WriteHead();
        format->WriteTail(ScanSummary{});
        reference = std::move(out.text);
    }
    PageParts parts;
    if (std::string error = CheckPageText(page.text, reference, LeadBytesOf(page.encoding), false, parts);
        !error.empty())
        return error;
    // The reference page was built under another name, so the title is compared separately, with
    // the name WritePages used.
    if (parts.title != "track.gpx")
        return "title '" + std::string(parts.title) + "' for track.gpx";

    return CheckStatsLine("track.gpx", figures);
}

} // namespace

std::string KeylessPointLines(std::string_view page, LeadBytes lead_bytes, std::string& lines)
{
    constexpr std::string_view kStart = R"(<script type="application/json" class="plotwise-points">[)";
    constexpr std::string_view kEnd = "]</script>";
    // Gathers the items of all blocks before any point is read, so a shape given in one block
    // still holds in the next. The rebuilt lines are appended to `lines`, which the caller passes
    // in empty.
    std::vector<Item> items;
    for (std::size_t at = page.find(kStart); at != std::string_view::npos; at = page.find(kStart, at)) {
        at += kStart.size();
        const std::size_t end = page.find(kEnd, at);
        if (end == std::string_view::npos)
            return "a block of points not closed";
        const std::string_view body = page.substr(at, end - at);
        if (ContainsNoCase(body, "</script") || body.find("<!--") != std::string_view::npos)
            return "a block of points that ends the script or opens a comment";
        // As the browser reads it: a character of a page's character set
        // beyond ASCII stands for itself, in as many bytes as it takes.
        std::string decoded(body);
        // Replaces bytes one for one, so that `decoded` keeps the length of `body` and an offset
        // in one is good in the other.
        for (std::size_t i = 0; i < decoded.size(); ++i) {
            const auto byte = static_cast<unsigned char>(decoded[i]);
            // A lead byte pairs with the next only where that can be a
            // second byte: never a quote, comma or other ASCII below '@'.
            if (IsLead(byte, lead_bytes) && i + 1 < decoded.size() &&
                static_cast<unsigned char>(decoded[i + 1]) >= 0x40 && decoded[i + 1] != 0x7F) {
                // The second byte may be a backslash, as in 0x81 0x5C before a closing quote. Left
                // in place it would seem to escape that quote, and the string would run on into
                // the next item.
                decoded[i] = decoded[i + 1] = 'a';
                ++i;
            } else if (byte >= 0x80)
                decoded[i] = 'a';
        }
        // CheckPageText has found it JSON already.
        const auto block = ItemsOf(decoded);
        if (!block)
            return "a block of points that is not strings and numbers";
        // The items point into `decoded`, which ends with this turn of the loop and has its wide
        // characters masked. The same offsets in `body` give views of the page's own bytes.
        for (const Item& item : *block)
            items.push_back({item.is_string, body.substr(static_cast<std::size_t>(item.text.data() - decoded.data()),
                                                         item.text.size())});
        at = end;
    }
    // These carry over from point to point: a point without a shape string has the layout of the
    // last one. `waypoints` changes only where a run starts.
    bool ele = false;
    bool seconds = false;
    bool text = false;
    std::size_t readings = 0;
    bool shaped = false;
    bool waypoints = false;
    std::size_t number = 0;
    // `i` moves over the items by as many as a point takes, while `number` counts points.
    for (std::size_t i = 0; i < items.size(); ++number) {
        bool starts_run = false;
        bool starts_segment = false;
        // A string here that begins with neither '=' nor '~' is a shape. "Tesh", for example,
        // starts a run and announces an elevation, seconds and one reading, so five values follow
        // with the two coordinates.
        if (items[i].is_string && !items[i].text.starts_with('=') && !items[i].text.starts_with('~')) {
            const std::string_view shape = items[i++].text;
            std::size_t k = 0;
            starts_run = k < shape.size() && (shape[k] == 'W' || shape[k] == 'T' || shape[k] == 'R');
            if (starts_run)
                waypoints = shape[k] == 'W';
            starts_segment = !starts_run && k < shape.size() && shape[k] == 'g';
            if (starts_segment && waypoints)
                return "point " + std::to_string(number) + ": a waypoint starts a segment";
            k += starts_run || starts_segment ? 1 : 0;
            ele = k < shape.size() && shape[k] == 'e';
            k += ele ? 1 : 0;
            seconds = k < shape.size() && shape[k] == 's';
            k += seconds ? 1 : 0;
            text = k < shape.size() && shape[k] == 'x';
            k += text ? 1 : 0;
            readings = 0;
            // The letters are taken in this order and at most once: in "ch" only the 'c' is taken,
            // and the 'h' left over makes the shape bad.
            for (const char sensor : std::string_view("hcpa"))
                if (k < shape.size() && shape[k] == sensor) {
                    ++readings;
                    ++k;
                }
            k += k < shape.size() && shape[k] == '0' ? 1 : 0;
            if (k != shape.size())
                return "point " + std::to_string(number) + ": bad shape '" + std::string(shape) + "'";
            shaped = true;
        }
        if (!shaped || (number == 0 && !starts_run))
            return "the first point says no shape and run";
        // A run's name is checked here because the rebuilt lines do not contain it, so the later
        // comparison with the Google page cannot cover it.
        if (i < items.size() && items[i].is_string && items[i].text.starts_with('~')) {
            if (!starts_run)
                return "point " + std::to_string(number) + ": a run's name where no run starts";
            if (std::string error = CheckName(items[i].text.substr(1), lead_bytes); !error.empty())
                return "point " + std::to_string(number) + ": run name: " + error;
            ++i;
        }
        std::optional<std::string_view> name;
        if (i < items.size() && items[i].is_string)
            name = items[i++].text.substr(1);
        const std::size_t values = 2 + (ele ? 1 : 0) + (seconds ? 1 : 0) + (text ? 1 : 0) + readings;
        if (i + values > items.size())
            return "point " + std::to_string(number) + ": values missing";
        // The text value stands just before the readings, and the others must be numbers. For
        // "exh" there are 5 values with 1 reading, so the string has to be at v = 3, after
        // latitude, longitude and elevation.
        for (std::size_t v = 0; v < values; ++v)
            if (items[i + v].is_string != (text && v + 1 == values - readings))
                return "point " + std::to_string(number) + ": a value of the wrong kind";
        const std::string_view lat = items[i].text;
        const std::string_view lon = items[i + 1].text;
        if (std::string error = CheckCoordinate(lat); !error.empty())
            return "point " + std::to_string(number) + ": " + error;
        if (std::string error = CheckCoordinate(lon); !error.empty())
            return "point " + std::to_string(number) + ": " + error;
        // The elevation must already be in its page form, so putting it through the reference
        // conversion may not change it.
        if (ele && testing_support::ReferencePageForm(std::string(items[i + 2].text)) != std::string(items[i + 2].text))
            return "point " + std::to_string(number) + ": elevation '" + std::string(items[i + 2].text) +
                   "' not in its page form";
        i += values;
        // Writes the point just as the Google page does, so that CheckPages can compare bytes. A
        // point without a name becomes "WP-" and its number, and the first point's run goes
        // unmarked. Names are not checked here: the Google lines they must equal have been through
        // CheckName.
        lines += "var t=new Object(); t.msg=\"" + (name ? std::string(*name) : "WP-" + std::to_string(number)) +
                 "\";t.lat=" + std::string(lat) + "; t.lng=" + std::string(lon) + ";t.dis=0;" +
                 (starts_run && number > 0 ? "t.run=1;" : "") + (starts_segment ? "t.seg=1;" : "") +
                 (waypoints ? "t.wpt=1;" : "") + "mkr[" + std::to_string(number) + "]=t;\r\n";
    }
    return {};
}

// Takes the line, without its CR LF, apart from left to right, so the parts must come in this
// order. `number` is the point's index from zero.
std::string CheckPointLine(std::string_view line, std::size_t number, LeadBytes lead_bytes)
{
    if (!Consume(line, "var t=new Object(); t.msg=\""))
        return "bad start";
    const auto name_end = line.find("\";t.lat=");
    if (name_end == std::string_view::npos)
        return "name not closed";
    if (std::string error = CheckName(line.substr(0, name_end), lead_bytes); !error.empty())
        return error;
    // The numbers skipped here and below are the lengths of the separators just found: 8, 8 and 9
    // characters.
    line.remove_prefix(name_end + 8);
    const auto lat_end = line.find("; t.lng=");
    if (lat_end == std::string_view::npos)
        return "no longitude";
    if (std::string error = CheckCoordinate(line.substr(0, lat_end)); !error.empty())
        return error;
    line.remove_prefix(lat_end + 8);
    const auto lng_end = line.find(";t.dis=0;");
    if (lng_end == std::string_view::npos)
        return "no distance";
    if (std::string error = CheckCoordinate(line.substr(0, lng_end)); !error.empty())
        return error;
    line.remove_prefix(lng_end + 9);
    // The first point starts the first run without saying so; later points
    // that start one say it. A run's first point starts no segment.
    const bool starts_run = Consume(line, "t.run=1;");
    if (starts_run && number == 0)
        return "the first point marked as starting a run";
    // The mark has to be consumed before the conditions are tested; otherwise a permitted one
    // would stay in front of "mkr[" and fail there.
    if (Consume(line, "t.seg=1;") && (starts_run || number == 0))
        return "a run's first point marked as starting a segment";
    Consume(line, "t.wpt=1;");
    if (!Consume(line, "mkr["))
        return "no number";
    // Compares all that is left, so nothing may follow the assignment: point 12 must end in
    // exactly "12]=t;".
    const std::string expected = std::to_string(number) + "]=t;";
    if (line != expected)
        return "numbered '" + std::string(line) + "', expected '" + expected + "'";
    return {};
}

std::string CheckPages(std::string_view gpx, Blocks blocks)
{
    PageRequest google;
    // Quotes, a backslash and markup in the directory make the pages escape it. The other two
    // requests are copies and carry the same path.
    google.pins_dir = "/maps/O'Brien \"x\" \\ <b>/pins";
    google.style = MapStyle::GoogleRoad;
    google.content = ContentMode::MarkersAndPath;
    PageRequest bing = google;
    bing.style = MapStyle::BingOrdnanceSurvey;
    bing.content = ContentMode::Path;

    PageRequest keyless = google;
    keyless.style = MapStyle::OpenStreet;

    // All pages from one reading, in `blocks`, with the declaration read
    // first and the values read for the keyless page and the figures.
    const Pages pages = WritePages(gpx, blocks, google, bing, keyless);
    std::string google_points;
    if (std::string error = CheckPage(pages.google, google, pages.summary, google_points); !error.empty())
        return "Google page: " + error;
    // Given the Google lines as known, so any byte that differs in the Bing page's points is an
    // error.
    std::string bing_points;
    if (std::string error = CheckPage(pages.bing, bing, pages.summary, bing_points, &google_points); !error.empty())
        return "Bing page: " + error;

    // Read in large blocks, without the look at the declaration first and
    // without values, the points are the same.
    {
        StringReader reader(gpx);
        GpxScanner scanner(reader);
        StringWriter plain;
        ScriptPointLines lines(plain, LeadBytesOf(pages.google.encoding));
        struct Sink final : PointSink {
            ScriptPointLines& lines;
            explicit Sink(ScriptPointLines& to) : lines(to) {}
            void Point(const TrackPoint& point) override { lines.Write(point); }
            // Tells the scanner that no values are wanted, so this reading differs from the first
            // in that way too.
            bool WantsValues() const override { return false; }
        } sink(lines);
        const ScanSummary summary = scanner.Scan(sink);
        // Has to precede the comparison, so that lines the writer may still hold are in
        // `plain.text`.
        lines.Flush();
        if (summary.points != pages.summary.points || summary.runs != pages.summary.runs ||
            summary.left_out != pages.summary.left_out || plain.text != google_points)
            return "points depend on the blocks, the declaration's look-ahead or the values read";
    }

    // The keyless page is whole and shows the same points.
    if (std::string error = CheckKeylessText(pages.keyless, keyless, pages.figures); !error.empty())
        return "keyless page: " + error;
    std::string keyless_points;
    if (std::string error = KeylessPointLines(pages.keyless.text, LeadBytesOf(pages.keyless.encoding), keyless_points);
        !error.empty())
        return "keyless page: " + error;
    if (keyless_points != google_points)
        return "keyless page: points differ from the Google page's:\n" + keyless_points.substr(0, 2000) + "---\n" +
               google_points.substr(0, 2000);

    // Where a real XML parser can read the file, it finds the same points.
    bool names_compared = false;
    // Without a reference both comparisons below are skipped. With one, `names_compared` chooses
    // between them: the names are masked on both sides when it is false, and must match byte for
    // byte when it is true.
    const std::optional<std::string> reference = ReferencePointLines(gpx, names_compared);
    if (reference && !names_compared && MaskNames(*reference) != MaskNames(google_points))
        return "points (names aside) differ from those an XML parser finds:\n" + MaskNames(*reference).substr(0, 2000) +
               "---\n" + MaskNames(google_points).substr(0, 2000);
    if (reference && names_compared && *reference != google_points)
        return "points differ from those an XML parser finds:\n" + reference->substr(0, 2000) + "---\n" +
               google_points.substr(0, 2000);
    return {};
}

} // namespace plotwise::fuzz
