#pragma once

#include "io/files.h"
#include "state/page_request.h"
#include "track/track_point.h"
#include "values/earth.h"

#include <string>
#include <string_view>

namespace plotwise {

/// Host names of the map services whose scripts the pages load.
inline constexpr std::string_view kGoogleMapsHost = "maps.googleapis.com";
inline constexpr std::string_view kBingMapsHost = "www.bing.com";

/// Every byte outside A-Z a-z 0-9 and `keep` written as %XX (upper-case hex).
std::string PercentEncode(std::string_view text, std::string_view keep);

/// The file URL of the folder `pins_dir`, ending in "/".
std::string PinsAddress(std::string_view pins_dir);

/// A map key as it may stand in a script address.
std::string EncodedKey(std::string_view key);

/// The lines before the map script's that show a line over the map when the
/// script does not load (no network, a refused request) and so defines no
/// `global` (a script expression), instead of leaving the page blank.
/// `service` names the map service in that line; `hooks` is a line of the
/// service's own failure hooks, which may call plotwiseMapNote(text).
void WriteMapScriptCheck(ByteWriter& page, std::string_view service, std::string_view global,
                         std::string_view hooks = {});

/// The statement that sets the marker icon's address, shared by both pages.
std::string IconLine(const PageRequest& request);

/// The statement that adds up the distance of each point along its run.
std::string_view DistanceLine(const ScanSummary& summary);

/// The lines that draw one line for each track and route (and each segment
/// of a track): none through waypoints, none from one run or segment to the
/// next. `point` makes the map's point of mkr[i]; `draw_start` makes the
/// line of the points in `route` and `draw_end` puts it on the map.
void WritePathLines(ByteWriter& page, std::string_view point, std::string_view draw_start, std::string_view draw_end);

/// Page lines end with CR LF whatever the platform.
inline void Line(ByteWriter& page, std::string_view text = {})
{
    page.Write(text);
    page.Write("\r\n");
}

/// The lines shared by both pages' heads, after the script-loading line.
inline void WriteScriptStart(ByteWriter& page)
{
    Line(page, "<script>");
    Line(page);
    Line(page, "mkr=[];");
}

/// The distance function shared by both pages; each leg keeps its fraction of
/// a metre, since the shown distance is rounded only once at the end.
inline void WriteHaversineAndEnd(ByteWriter& page, std::string_view map_div)
{
    Line(page);
    Line(page, "function haversine(lat0,lng0,lat1,lng1)");
    page.Write(" {var R=1000*");
    page.Write(kEarthRadiusKmText);
    Line(
        page,
        R"~(;var rlat1=lat0*(Math.PI/180);var rlat2=lat1*(Math.PI/180);var difflat=rlat2-rlat1;var difflon=(lng1-lng0)*(Math.PI/180);)~");
    Line(
        page,
        R"~(var d=2*R*Math.asin(Math.sqrt(Math.sin(difflat/2)*Math.sin(difflat/2)+Math.cos(rlat1)*Math.cos(rlat2)*Math.sin(difflon/2)*Math.sin(difflon/2)));)~");
    Line(page, "return d;}");
    Line(page, "</script>");
    Line(page, "</head>");
    page.Write("<body><div id=\"");
    page.Write(map_div);
    Line(page, "\"></div>");
    Line(page, "</body>");
    Line(page, "</html>");
}

/// The document start shared by both pages, with the character set the GPX
/// file declares, so that names are read in the encoding they were written in.
inline void WriteDocumentStart(ByteWriter& page, std::string_view encoding, std::string_view map_div)
{
    Line(page, "<!DOCTYPE html>");
    Line(page, "<html>");
    Line(page, "<head>");
    page.Write("<meta charset=\"");
    page.Write(encoding);
    Line(page, "\">");
    page.Write("<style>#");
    page.Write(map_div);
    Line(page, "{height:100%;}html,body{height:100%;margin:0;padding:0;}</style>");
}

} // namespace plotwise
