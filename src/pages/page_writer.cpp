#include "pages/page_writer.h"

#include "io/file_error.h"
#include "io/files.h"
#include "pages/page_format.h"
#include "pages/page_lines.h"
#include "state/key_file.h"
#include "track/track_file.h"

#include <cerrno>

namespace plotwise {
namespace {

// The folder a page goes to: the one asked for, else beside a regular GPX
// file; standard input, pipes and devices have no folder of their own, so
// their pages go to the current folder. System folders never get one; the
// shared-memory folder in /dev is no such folder, but a file system that
// anyone may keep files in.
std::string PageFolderOf(const PageRequest& request)
{
    const auto within = [](std::string_view folder, std::string_view above) {
        return folder.starts_with(above) && (folder.size() == above.size() || folder[above.size()] == '/');
    };
    std::string folder;
    if (!request.out_dir.empty())
        folder = NormalisedFolder(request.out_dir);
    else if (IsRegularFile(request.gpx_path))
        folder = NormalisedFolder(FolderOf(request.gpx_path));
    else
        folder = NormalisedFolder(".");
    for (std::string_view system : {"/dev", "/proc", "/sys"}) {
        if (within(folder, system) && !within(folder, "/dev/shm"))
            throw FileError(EACCES, folder);
    }
    return folder;
}

std::vector<std::string> WarningsOf(const PageRequest& request, const TrackFileSummary& summary)
{
    std::vector<std::string> warnings = TrackFileWarnings(summary);
    const ContentModeInfo& content = Info(request.content);
    if (!content.markers_visible && !content.path_asked)
        warnings.emplace_back("the page shows no points: its content is the map only");
    else if (!content.markers_visible && Info(request.colour).word.empty())
        warnings.emplace_back("the page shows no points: its content is the path, and the line colour is none");
    return warnings;
}

} // namespace

MissingKeyError::MissingKeyError(MapProvider provider, std::string key_file, std::string broken_rule)
    : std::runtime_error(std::string("No ") + (provider == MapProvider::Google ? "Google" : "Bing") +
                         " map key is stored"),
      provider_(provider), key_file_(std::move(key_file)), broken_rule_(std::move(broken_rule))
{
}

std::string GpxNameOf(const std::string& gpx_path)
{
    return gpx_path == kStandardInput ? "stdin" : FileNameOf(gpx_path);
}

std::string PageFileName(std::string_view gpx_name, MapStyle style, ContentMode content)
{
    std::string_view stem = gpx_name;
    if (stem.size() >= 4 && stem[stem.size() - 4] == '.')
        stem.remove_suffix(4);
    const ContentModeInfo& mode = Info(content);
    const std::string_view content_suffix =
        Info(style).family == PageFamily::Bing ? mode.bing_page_suffix : mode.google_page_suffix;
    return std::string(stem.empty() ? "track" : stem) + std::string(Info(style).name_suffix) +
           std::string(content_suffix) + ".htm";
}

std::string PagePathOf(const PageRequest& request)
{
    return JoinPath(PageFolderOf(request), PageFileName(GpxNameOf(request.gpx_path), request.style, request.content));
}

namespace {

// The key the page's map service needs; throws MissingKeyError when none is stored.
std::string KeyFor(const PageRequest& request)
{
    const auto provider = ProviderOf(request.style);
    if (!provider)
        return {};
    std::string key_file = KeyFilePath(request.key_dir, *provider);
    KeyLine stored = ReadStoredKey(key_file);
    if (stored.key.empty())
        throw MissingKeyError(*provider, std::move(key_file), std::move(stored.broken_rule));
    return std::move(stored.key);
}

PageResult WritePage(const PageRequest& request, std::string key, ByteWriter& page)
{
    TrackFile track(request.gpx_path);
    const PageSettings settings{request, track.Encoding(), GpxNameOf(request.gpx_path), std::move(key)};
    const auto format = MakePageFormat(page, settings);
    format->WriteHead();
    const TrackFileSummary summary = track.Scan(*format);
    // A file of settings or the like is no track: no page is made of it.
    if (summary.holds_no_track)
        throw NoTrackError(track.path(), summary);
    format->WriteTail(summary.scan);

    PageResult result;
    result.points_written = summary.scan.points;
    result.points_left_out = summary.scan.left_out;
    result.runs = summary.scan.runs;
    result.warnings = WarningsOf(request, summary);
    for (std::string& warning : format->Warnings())
        result.warnings.push_back(std::move(warning));
    return result;
}

} // namespace

PageResult MakeMapPage(const PageRequest& request)
{
    std::string key = KeyFor(request);
    const std::string page_path = PagePathOf(request);
    // A page is made again from its track at will: replacing one need not
    // wait for the disk.
    AtomicFile page(page_path, 0666, Replacing::Quickly);
    PageResult result = WritePage(request, std::move(key), page);
    page.Commit();
    result.page_path = page_path;
    return result;
}

PageResult WriteMapPage(const PageRequest& request, ByteWriter& page)
{
    return WritePage(request, KeyFor(request), page);
}

std::string PercentEncode(std::string_view text, std::string_view keep)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || keep.find(c) != std::string_view::npos;
        if (plain) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0xF];
        }
    }
    return encoded;
}

std::string PinsAddress(std::string_view pins_dir)
{
    // A file URL, encoded, so that no folder name (apostrophes, backslashes,
    // spaces) can break the script string that it is written into.
    while (pins_dir.size() > 1 && pins_dir.back() == '/')
        pins_dir.remove_suffix(1);
    return "file://" + PercentEncode(pins_dir == "/" ? "" : pins_dir, "-._~/:") + "/";
}

std::string EncodedKey(std::string_view key)
{
    return PercentEncode(key, "-._~");
}

void WriteMapScriptCheck(ByteWriter& page, std::string_view service, std::string_view global, std::string_view hooks)
{
    // ASCII only, and no backslash: the page may declare a character set in
    // which a backslash reads as another character.
    Line(page, "<script>");
    Line(
        page,
        R"~(function plotwiseMapNote(text){var show=function(){var note=document.getElementById("plotwise-map-note");)~"
        R"~(if(!note){note=document.createElement("div");note.id="plotwise-map-note";)~"
        R"~(note.style.cssText="position:fixed;top:8px;left:8px;right:8px;z-index:1000;padding:6px 10px;)~"
        R"~(background:#fff;color:#222;font:14px/1.4 sans-serif;border-radius:4px;box-shadow:0 1px 4px )~"
        R"~(rgba(0,0,0,.35)";document.body.appendChild(note)}note.textContent=text};)~"
        R"~(if(document.body)show();else addEventListener("DOMContentLoaded",show)})~");
    // The load event waits for the map script, loaded or failed; a network
    // that never answers is given 20 seconds.
    page.Write("function plotwiseMapCheck(){if(!(");
    page.Write(global);
    page.Write(R"~())plotwiseMapNote(")~");
    page.Write(service);
    Line(page, R"~( did not load: the network may be down, or the map service refused this page.")})~");
    Line(page, R"~(addEventListener("load",plotwiseMapCheck);setTimeout(plotwiseMapCheck,20000);)~");
    if (!hooks.empty())
        Line(page, hooks);
    Line(page, "</script>");
}

std::string IconLine(const PageRequest& request)
{
    return "var iStyle='" + PinsAddress(NormalisedFolder(request.pins_dir)) +
           std::string(kMarkers.at(request.marker).icon_file) + "'";
}

std::string_view DistanceLine(const ScanSummary& summary)
{
    // The step into a later segment of a run adds nothing.
    if (summary.segments > 0)
        return "if (i>0 && !mkr[i].run) {mkr[i].dis=dx+(mkr[i].seg?0:haversine(mkr[i-1].lat,mkr[i-1].lng,mkr[i].lat,"
               "mkr[i].lng));dx=mkr[i].dis} else {dx=0};";
    // With several runs, the distance of each starts again at its first point.
    if (summary.runs > 1)
        return "if (i>0 && !mkr[i].run) "
               "{mkr[i].dis=dx+haversine(mkr[i-1].lat,mkr[i-1].lng,mkr[i].lat,mkr[i].lng);dx=mkr[i].dis} else {dx=0};";
    return "if (i>0) {mkr[i].dis=dx+haversine(mkr[i-1].lat,mkr[i-1].lng,mkr[i].lat,mkr[i].lng);dx=mkr[i].dis};";
}

void WritePathLines(ByteWriter& page, std::string_view point, std::string_view draw_start, std::string_view draw_end)
{
    // A line of fewer than two points would show nothing.
    Line(page, "var route=[];for (var i=0;i<=mkr.length;i++){if "
               "(i==mkr.length||mkr[i].run||mkr[i].seg||mkr[i].wpt){if (route.length>1){");
    Line(page, draw_start);
    page.Write(draw_end);
    page.Write("}route=[]}if (i<mkr.length&&!mkr[i].wpt) route.push(");
    page.Write(point);
    Line(page, ")};");
}

} // namespace plotwise
