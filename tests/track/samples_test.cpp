// Every real sample file, read by the scanner and by a strict XML parser: the
// scanner must find exactly the points (and names, waypoints and the starts
// of later segments of a track) that the parser finds.
#include "io/utf16_reader.h"
#include "support/reference_decimal.h"
#include "support/script_lines.h"
#include "support/temp_folder.h"
#include "track/gpx_scanner.h"

#include <expat.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace plotwise {
namespace {

// Coordinates are held as text, so the defaulted comparison is exact: "46.50" on one side and
// "46.5" on the other would count as a difference. The start of a run is no field here and so is
// not compared.
struct Point {
    std::string name;
    std::string lat;
    std::string lon;
    bool waypoint = false;
    bool starts_segment = false;
    bool operator==(const Point&) const = default;
};

// GoogleTest prints both points with this when an assertion that compares them fails.
std::ostream& operator<<(std::ostream& out, const Point& p)
{
    return out << '[' << p.name << "] " << p.lat << ", " << p.lon << (p.waypoint ? " waypoint" : "")
               << (p.starts_segment ? " starts a segment" : "");
}

// Cuts after the last colon, so "gpx:trkpt" gives "trkpt" and a name without a prefix comes back
// whole. The result is a view into the argument and must not outlive it.
std::string_view Local(std::string_view name)
{
    const auto colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Trims first and replaces control bytes second: "\r\n Two\nlines \n" becomes "Two lines". The
// other way round, a control byte at either end would turn into a space and be trimmed away, where
// now its space stays.
std::string Trimmed(std::string text)
{
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.back()))
        text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && space(text[start]))
        ++start;
    text.erase(0, start);
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    return text;
}

// What the parser reads: points whose coordinates are plain decimals, with
// the text of their own first <name> child.
class ParsedPoints {
public:
    // Hands expat the whole document in one final call. A parse error is reported with EXPECT,
    // which does not leave the function, so the parser is still freed and the points found up to
    // the error are returned.
    static std::vector<Point> Of(const std::string& gpx)
    {
        ParsedPoints reader;
        XML_Parser parser = XML_ParserCreate(nullptr);
        XML_SetUserData(parser, &reader);
        XML_SetElementHandler(parser, Start, End);
        XML_SetCharacterDataHandler(parser, Text);
        const auto status = XML_Parse(parser, gpx.data(), static_cast<int>(gpx.size()), 1);
        EXPECT_EQ(status, XML_STATUS_OK) << XML_ErrorString(XML_GetErrorCode(parser));
        XML_ParserFree(parser);
        return reader.points_;
    }

private:
    // The trk, rte and trkseg flags are set before anything is asked about an open point, so such
    // a tag inside a point counts for the next one.
    static void Start(void* data, const char* name, const char** attributes)
    {
        auto& self = *static_cast<ParsedPoints*>(data);
        const std::string_view local = Local(name);
        if (local == "trk" || local == "rte")
            self.run_started_ = true;
        if (local == "trkseg")
            self.segment_started_ = true;
        if (local == "trkpt" || local == "wpt" || local == "rtept") {
            // A fresh point and cleared name state keep the name of the point before from reaching
            // one that has none.
            self.point_ = Point{};
            self.in_point_ = true;
            self.named_ = false;
            self.depth_ = 0;
            for (const char** a = attributes; *a != nullptr; a += 2) {
                if (std::string_view(a[0]) == "lat")
                    self.point_.lat = a[1];
                if (std::string_view(a[0]) == "lon")
                    self.point_.lon = a[1];
            }
            return;
        }
        if (self.in_point_) {
            // At depth 0 the element is a direct child of the point; a <name> inside <extensions>
            // is met at depth 1 or more and is passed over.
            if (self.depth_ == 0 && !self.named_ && local == "name") {
                self.named_ = true;
                self.in_name_ = true;
                self.name_depth_ = 1;
                self.point_.name.clear();
            } else if (self.in_name_) {
                ++self.name_depth_;
            }
            ++self.depth_;
        }
    }

    static void End(void* data, const char* name)
    {
        auto& self = *static_cast<ParsedPoints*>(data);
        const std::string_view local = Local(name);
        // Depth 0 means that every child has been closed, so this is the end tag of the point
        // itself.
        if (self.in_point_ && self.depth_ == 0 && (local == "trkpt" || local == "wpt" || local == "rtept")) {
            self.in_point_ = false;
            // A point that fails this check leaves the start flags set, which carries the start of
            // a run or segment on to the next point kept.
            if (testing_support::ReferenceOnGlobe(self.point_.lat, self.point_.lon)) {
                Point p = self.point_;
                p.lat = *testing_support::ReferencePageForm(p.lat);
                p.lon = *testing_support::ReferencePageForm(p.lon);
                // The number is the count of points kept so far, named ones included: a nameless
                // third point is "WP-2".
                p.name = self.named_ ? Trimmed(p.name) : "WP-" + std::to_string(self.points_.size());
                // A segment starts at a track point after the first of its run.
                const bool starts_run = self.run_started_ || local != self.last_local_;
                p.waypoint = local == "wpt";
                p.starts_segment = !starts_run && self.segment_started_ && local == "trkpt";
                self.run_started_ = self.segment_started_ = false;
                self.last_local_ = local;
                self.points_.push_back(p);
            }
            return;
        }
        if (self.in_point_) {
            --self.depth_;
            // Elements nested in the name raise its depth, so their end tags do not end it and
            // their text belongs to it.
            if (self.in_name_ && --self.name_depth_ == 0)
                self.in_name_ = false;
        }
    }

    // Expat may deliver one text in several pieces, and without a closing zero byte, hence the
    // append with an explicit length.
    static void Text(void* data, const char* text, int length)
    {
        auto& self = *static_cast<ParsedPoints*>(data);
        if (self.in_name_)
            self.point_.name.append(text, static_cast<std::size_t>(length));
    }

    std::vector<Point> points_;
    Point point_;
    bool in_point_ = false;
    bool named_ = false;
    bool in_name_ = false;
    // Open elements inside the point, not counting the point itself.
    int depth_ = 0;
    int name_depth_ = 0;
    // Since the last point found: a trk or rte start tag, a trkseg start tag.
    bool run_started_ = true;
    bool segment_started_ = false;
    std::string last_local_;
};

// The text that a name in a page's script string stands for once the page
// shows it: the string's escapes undone, then its character references.
std::string ShownName(const std::string& in_page)
{
    std::string unescaped;
    // Drops a backslash and keeps the character after it unexamined, so two backslashes give one.
    for (std::size_t i = 0; i < in_page.size(); ++i) {
        if (in_page[i] == '\\' && i + 1 < in_page.size())
            ++i;
        unescaped += in_page[i];
    }
    static const std::regex kReference(R"(&(#x[0-9A-Fa-f]+|#[0-9]+|amp|lt|gt|quot|apos);)");
    std::string shown;
    auto last = unescaped.cbegin();
    // Text put in for a reference is not searched again: "&amp;lt;" is shown as "&lt;", not as
    // "<".
    for (std::sregex_iterator it(unescaped.begin(), unescaped.end(), kReference), end; it != end; ++it) {
        shown.append(last, (*it)[0].first);
        // The reference without its '&' and ';': "#x41" is read as hexadecimal from its third
        // character, "#65" as decimal from its second, and both give 'A'.
        const std::string ref = (*it)[1].str();
        if (ref == "amp")
            shown += '&';
        else if (ref == "lt")
            shown += '<';
        else if (ref == "gt")
            shown += '>';
        else if (ref == "quot")
            shown += '"';
        else if (ref == "apos")
            shown += '\'';
        else if (ref[1] == 'x')
            AppendUtf8(shown, static_cast<char32_t>(std::stoul(ref.substr(2), nullptr, 16)));
        else
            AppendUtf8(shown, static_cast<char32_t>(std::stoul(ref.substr(1))));
        last = (*it)[0].second;
    }
    shown.append(last, unescaped.cend());
    return shown;
}

std::vector<Point> ScannedPoints(const std::string& gpx)
{
    static const std::regex kPointLine(
        R"~(var t=new Object\(\); t\.msg="([^"]*)";t\.lat=([^;]*); t\.lng=([^;]*);t\.dis=0;(?:t\.run=1;)?(t\.seg=1;)?(t\.wpt=1;)?mkr\[\d+\]=t;\r\n)~");
    const std::string page = test::ScriptLines(gpx);
    std::vector<Point> points;
    // Group 4 is the segment mark and group 5 the waypoint mark, the reverse of the order of
    // Point's last two fields. Text that does not match is skipped, so a malformed line shows up
    // as a difference in the number of points.
    for (std::sregex_iterator it(page.begin(), page.end(), kPointLine), end; it != end; ++it)
        points.push_back(
            Point{ShownName((*it)[1].str()), (*it)[2].str(), (*it)[3].str(), (*it)[5].matched, (*it)[4].matched});
    return points;
}

class Samples : public testing::TestWithParam<std::string> {};

TEST_P(Samples, ScannerFindsEveryPointAndNameThatAnXmlParserFinds)
{
    const std::string gpx = test::ReadAll(test::SamplePath(GetParam()));

    const std::vector<Point> scanned = ScannedPoints(gpx);
    const std::vector<Point> parsed = ParsedPoints::Of(gpx);

    // Equal sizes must be certain before the loop, which uses one index for both lists.
    ASSERT_EQ(scanned.size(), parsed.size());
    for (std::size_t i = 0; i < scanned.size(); ++i)
        ASSERT_EQ(scanned[i], parsed[i]) << "point " << i;
}

INSTANTIATE_TEST_SUITE_P(AllSamples, Samples, testing::ValuesIn(test::SampleNames()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             // GoogleTest takes only letters, digits and underscores in a case
                             // name, and no name twice. The last four characters of the file name
                             // are dropped, so files that differ only there or in punctuation
                             // would clash.
                             std::string name = info.param.substr(0, info.param.size() - 4);
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

// Pins the totals over all samples. The comparison above would also pass if both sides lost the
// same points, or if the list of samples came back short; these figures have to be changed
// whenever a sample is added or removed.
TEST(Samples, AllPointsOfTheSamplesAreFound)
{
    std::size_t total = 0;
    for (const std::string& name : test::SampleNames())
        total += ScannedPoints(test::ReadAll(test::SamplePath(name))).size();

    EXPECT_EQ(test::SampleNames().size(), 36u);
    EXPECT_EQ(total, 23928u);
}

} // namespace
} // namespace plotwise
