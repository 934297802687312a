#pragma once

#include "io/files.h"
#include "pages/page_format.h"
#include "track/track_point.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace plotwise {

/// Character sets whose two-byte characters may end in a backslash byte
/// (0x5C), told apart by their first bytes.
enum class LeadBytes { None, ShiftJis, Wide };

/// The lead bytes of the character set that a browser reads for `encoding`.
LeadBytes LeadBytesOf(std::string_view encoding);

/// Appends the point name `raw` to `out` in the form a page's script string
/// takes it: white space trimmed, control bytes as spaces, < > " ' escaped as
/// character references and backslashes doubled (except a backslash byte
/// that ends a two-byte character of `lead_bytes`).
void AppendSafeName(std::string& out, std::string_view raw, LeadBytes lead_bytes = LeadBytes::None);

/// The number of the next point line, kept as decimal text.
class PointNumber {
public:
    static constexpr std::size_t kPadding = 16; // readable bytes after the digits
    PointNumber() { digits_[kEnd - 1] = '0'; }
    void Advance();
    std::string_view view() const { return {digits_ + kEnd - size_, size_}; }

private:
    static constexpr std::size_t kEnd = 24; // room for the 20 digits of any count
    char digits_[kEnd + kPadding] = {};
    std::size_t size_ = 1;
};

/// Writes each point as the script statement that the Google and Bing pages
/// read, `var t=new Object(); t.msg="NAME";t.lat=LAT; t.lng=LNG;t.dis=0;mkr[N]=t;`,
/// with before `mkr[N]=t;`: `t.run=1;` on each point after the first that
/// starts a run, `t.seg=1;` on a point that starts a later segment of its
/// run, and `t.wpt=1;` on a waypoint. Lines are composed in place in room the
/// page lends.
class ScriptPointLines {
public:
    ScriptPointLines(ByteWriter& page, LeadBytes lead_bytes) : page_(page), lead_bytes_(lead_bytes) {}
    ScriptPointLines(const ScriptPointLines&) = delete;
    ScriptPointLines& operator=(const ScriptPointLines&) = delete;

    void Write(const TrackPoint& point);
    /// Passes the lines written so far on to the page.
    void Flush();

private:
    // Passes the lines on and borrows room for at least `longest` bytes.
    [[gnu::noinline]] void StartLines(std::size_t longest);
    ByteWriter& page_;
    LeadBytes lead_bytes_;
    PointNumber number_;
    std::uint64_t count_ = 0;
    char* lines_ = nullptr; // room lent by the page for lines not yet passed on
    std::size_t room_ = 0;
    std::size_t size_ = 0;
};

/// A page whose script holds one statement per point (the Google and Bing
/// pages): the points go to the page as script lines; elevations and times
/// are not used.
class ScriptPointsPage : public PageFormat {
public:
    ScriptPointsPage(ByteWriter& page, const PageSettings& settings)
        : PageFormat(page, settings), points_(page, LeadBytesOf(settings.encoding))
    {
    }
    void Point(const TrackPoint& point) final { points_.Write(point); }
    bool WantsValues() const final { return false; }

protected:
    /// Passes the point lines on: the tail follows them.
    void EndPoints() { points_.Flush(); }

private:
    ScriptPointLines points_;
};

} // namespace plotwise
