/*
 * Runs one track file through its reader and checks that everything made from it agrees.
 * CheckTrackFile detects the format and reads the file once into three sinks: the point lines, a
 * keyless page and the statistics. It then counts the lines against the reader's report, reads the
 * file again in other blocks, and compares the page's decoded points with the lines. Files of
 * other formats pass unchecked. The page's head must be written before the first point and its
 * tail after the last, because the tail takes the reader's summary.
 */
#include "track_check.h"

#include "io/utf16_reader.h"
#include "page_text.h"
#include "pages/page_format.h"
#include "support/string_io.h"
#include "track/geojson_reader.h"
#include "track/igc_reader.h"
#include "track/kml_reader.h"
#include "track/tcx_reader.h"
#include "track/track_format.h"

#include <cstring>
#include <map>

namespace plotwise::fuzz {
namespace {

// Hands each point to three sinks in the order given; it holds only pointers, so the sinks must
// outlive it. It does not override WantsValues, so LineSink's refusal has no effect on a read
// through a Tee.
class Tee final : public PointSink {
public:
    Tee(PointSink& first, PointSink& second, PointSink& third) : sinks_{&first, &second, &third} {}
    void Point(const TrackPoint& point) override
    {
        for (PointSink* sink : sinks_)
            sink->Point(point);
    }

private:
    PointSink* sinks_[3];
};

// Turns points into point lines. Used alone, its WantsValues makes the second read go without
// values, which must not change the points.
class LineSink final : public PointSink {
public:
    explicit LineSink(ScriptPointLines& lines) : lines_(lines) {}
    void Point(const TrackPoint& point) override { lines_.Write(point); }
    bool WantsValues() const override { return false; }

private:
    ScriptPointLines& lines_;
};

// Reads the file as `format` says, as its file class does: UTF-16 as UTF-8.
TrackReading Read(TrackFormat format, std::string_view bytes, Blocks blocks, PointSink& sink)
{
    BlockReader reader(bytes, blocks);
    // Draws its bytes from `reader`, so only one of the two may be read from in a call.
    Utf16Reader text(reader);
    switch (format) {
    case TrackFormat::Tcx:
        return ReadTcxPoints(text, sink);
    case TrackFormat::Kml:
        return ReadKmlPoints(text, sink);
    case TrackFormat::GeoJson:
        return ReadGeoJsonPoints(reader, sink);
    // CheckTrackFile lets just four formats through, so this is Igc.
    default:
        return ReadIgcPoints(reader, sink);
    }
}

bool IsText(std::string_view text)
{
    // Line breaks and tabs count as control characters too. The cast keeps bytes from 0x80 on out
    // of this test and leaves them to IsUtf8.
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    return IsUtf8(text);
}

const std::string& ReferencePage(const PageRequest& request, const std::string& encoding)
{
    // Keyed by the encoding alone, which is enough while each call passes the same style and
    // content; a request that varied would need to be part of the key.
    thread_local std::map<std::string, std::string> references;
    // The encoding can come from the input, so the map is emptied when a new one arrives at 65
    // entries. That ends references returned earlier: use each before the next call.
    if (references.size() > 64 && !references.contains(encoding))
        references.clear();
    std::string& reference = references[encoding];
    if (reference.empty()) {
        AssetlessWriter out;
        // The title may differ from the checked page's, since CheckPageText does not compare
        // titles.
        const PageSettings settings{request, encoding, "reference", ""};
        const auto format = MakePageFormat(out, settings);
        format->WriteHead();
        format->WriteTail(ScanSummary{});
        reference = std::move(out.text);
    }
    return reference;
}

} // namespace

std::string CheckTrackFile(std::string_view track, Blocks blocks)
{
    const TrackFormat format = TrackFormatOf(track.substr(0, kTrackFormatHead));
    if (format != TrackFormat::Tcx && format != TrackFormat::Kml && format != TrackFormat::GeoJson &&
        format != TrackFormat::Igc)
        return {};
    // The XML formats' names come in the set they declare, as the GPX
    // scanner's do; UTF-16 arrives as UTF-8.
    const bool xml = format == TrackFormat::Tcx || format == TrackFormat::Kml;
    const bool utf16 = track.starts_with("\xff\xfe") || track.starts_with("\xfe\xff");
    const std::string encoding =
        xml && !utf16 ? EncodingOfDeclaration(track.substr(0, kTrackFormatHead)) : std::string("utf-8");
    const LeadBytes lead_bytes = LeadBytesOf(encoding);

    PageRequest request;
    request.style = MapStyle::OpenStreet;
    request.content = ContentMode::MarkersAndPath;
    // Kept between calls for its room; only the text is cleared.
    thread_local AssetlessWriter page;
    page.text.clear();
    StringWriter lines_text;
    ScriptPointLines lines(lines_text, lead_bytes);
    LineSink line_sink(lines);
    TrackStats stats;
    const PageSettings settings{request, encoding, "track", ""};
    const auto keyless = MakePageFormat(page, settings);
    keyless->WriteHead();
    Tee tee(line_sink, *keyless, stats);
    const TrackReading reading = Read(format, track, blocks, tee);
    // Lines still held back must reach lines_text before it is read below.
    lines.Flush();
    keyless->WriteTail(reading.scan);

    // Every point line has its exact shape; the runs are marked.
    std::string_view text = lines_text.text;
    std::uint64_t count = 0;
    std::uint64_t runs = 0;
    std::uint64_t segments = 0;
    // `count` grows after the body, so inside it is the line's number from 0, as CheckPointLine
    // expects.
    for (std::size_t end; (end = text.find("\r\n")) != std::string_view::npos; ++count) {
        const std::string_view line = text.substr(0, end);
        if (std::string wrong = CheckPointLine(line, count, lead_bytes); !wrong.empty())
            return "point line " + std::to_string(count) + ": " + wrong + ": " + std::string(line.substr(0, 200));
        // The marks at the line's end, where no name can be.
        const std::string_view marks = line.substr(line.rfind(";t.dis=0;"));
        // The first line begins a run with or without a mark; later ones only with `t.run=1;`.
        runs += count == 0 || marks.find("t.run=1;") != std::string_view::npos ? 1 : 0;
        segments += marks.find("t.seg=1;") != std::string_view::npos ? 1 : 0;
        text.remove_prefix(end + 2);
    }
    // Text left over is a last line without its line break.
    if (!text.empty() || count != reading.scan.points || runs != reading.scan.runs || segments != reading.scan.segments)
        return "the reader reports " + std::to_string(reading.scan.points) + " points, " +
               std::to_string(reading.scan.runs) + " runs and " + std::to_string(reading.scan.segments) +
               " segments, and handed on " + std::to_string(count) + ", " + std::to_string(runs) + " and " +
               std::to_string(segments);

    // Read again in large blocks, without values: the same points.
    StringWriter again_text;
    ScriptPointLines again(again_text, lead_bytes);
    LineSink again_sink(again);
    // Blocks of 65536 bytes; `large` stays 0, so they do not alternate.
    const TrackReading second = Read(format, track, Blocks{1 << 16}, again_sink);
    again.Flush();
    if (again_text.text != lines_text.text || second.scan.points != reading.scan.points ||
        second.scan.runs != reading.scan.runs || second.scan.segments != reading.scan.segments ||
        second.scan.left_out != reading.scan.left_out)
        return "points depend on the blocks or on the values read";

    // The keyless page is whole and shows the same points.
    PageParts parts;
    // `utf8` is false even for a page in UTF-8, so its JSON is judged by lead_bytes.
    if (std::string error = CheckPageText(page.text, ReferencePage(request, encoding), lead_bytes, false, parts);
        !error.empty())
        return "keyless page: " + error;
    std::string keyless_lines;
    if (std::string error = KeylessPointLines(page.text, lead_bytes, keyless_lines); !error.empty())
        return "keyless page: " + error;
    if (keyless_lines != lines_text.text)
        return "keyless page: points differ from the point lines:\n" + keyless_lines.substr(0, 2000) + "---\n" +
               lines_text.text.substr(0, 2000);
    // The statistics saw the same points through the Tee; "track" merely serves as a file name.
    if (std::string error = CheckStatsLine("track", stats.Result()); !error.empty())
        return error;

    // What the user is told, and the sports a page may show, are text.
    for (const std::string& warning : reading.warnings)
        if (!IsText(warning))
            return "a warning that is no text: " + warning.substr(0, 200);
    for (const RunSport& sport : reading.sports)
        if (!IsText(sport.sport))
            return "a sport that is no text: " + sport.sport.substr(0, 200);
    return {};
}

} // namespace plotwise::fuzz
