/*
 * Turns GPX bytes into one string of point lines. A scanner reads the bytes and hands each point
 * to a sink, which writes it through the line writer into memory. The text overload only wraps its
 * bytes in a reader and goes the same way.
 */
#include "support/script_lines.h"

#include "pages/script_points.h"
#include "support/string_io.h"
#include "track/gpx_scanner.h"

namespace plotwise::test {
namespace {

class ScriptLinesSink final : public PointSink {
public:
    ScriptLinesSink(ByteWriter& page, LeadBytes lead_bytes) : lines_(page, lead_bytes) {}
    void Point(const TrackPoint& point) override { lines_.Write(point); }
    void Flush() { lines_.Flush(); }

private:
    ScriptPointLines lines_;
};

} // namespace

std::string ScriptLines(ByteReader& gpx, ScanSummary* summary)
{
    GpxScanner scanner(gpx);
    StringWriter page;
    // The scanner comes first, since the encoding it finds declared decides how the sink writes.
    ScriptLinesSink sink(page, LeadBytesOf(scanner.DeclaredEncoding()));
    const ScanSummary found = scanner.Scan(sink);
    // Flushed after the whole scan and before the text is returned, as the line writer may still
    // hold output.
    sink.Flush();
    if (summary != nullptr)
        *summary = found;
    return page.text;
}

std::string ScriptLines(std::string_view gpx, std::size_t block_size)
{
    StringReader reader(gpx, block_size);
    return ScriptLines(reader);
}

} // namespace plotwise::test
