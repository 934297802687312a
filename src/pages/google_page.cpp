/*
 * Writes a page that shows a track's points on a map drawn by the Google Maps script. The head
 * loads that script and names DrawMap as its callback, then opens the page's own script, which the
 * points follow as statements. The tail ends the points and writes DrawMap, which runs in the
 * browser over the mkr array: it places the markers, fits the map to them and, if asked, draws the
 * path. Request choices are settled here, while writing, so the page holds only the branch it
 * needs.
 */
#include "pages/page_formats.h"
#include "pages/page_lines.h"
#include "pages/script_points.h"

namespace plotwise {
namespace {

// Written in order, these lines form one JavaScript statement: the first opens the options object,
// the second its styles array, and the last closes both. Later style rules override earlier ones
// on the map, so the general rules come before those for single road classes.
constexpr std::string_view kRoadMapOptions[] = {
    R"~(var options ={mapTypeId:GM.MapTypeId.ROADMAP,)~",
    R"~(styles:[{featureType:"all",stylers:[{lightness:35}]},{stylers:[{saturation:-50},{gamma:0.20}]},)~",
    R"~({featureType:"road.local",elementType:"geometry",stylers:[{color:"#ffff00"}]},)~",
    R"~({featureType:"road.local",elementType:"geometry.stroke",stylers:[{color:"#000000"}]},)~",
    R"~({featureType:"road.local",elementType:"labels.text.fill",stylers:[{color:"#000000"}]},)~",
    R"~({featureType:"road.local",elementType:"labels.text.stroke",stylers:[{color:"#ffff00"}]},)~",
    R"~({featureType:"road.arterial", elementType:"geometry",stylers:[{color:"#00a000" }]},)~",
    R"~({featureType:"road.arterial", elementType:"geometry.stroke",stylers:[{color:"#000000"},{weight:2}]},)~",
    R"~({featureType:"road.arterial",elementType:"labels.text.fill",stylers:[{color:"#000000"}]},)~",
    R"~({featureType:"road.arterial",elementType:"labels.text.stroke",stylers:[{color:"#00a000"}]},)~",
    R"~({featureType:"road.highway", elementType:"geometry",stylers:[{color:"#ff6060"}]},)~",
    R"~({featureType:"road.highway", elementType:"geometry.stroke",stylers:[{color:"#ff0000"},{weight:2}]},)~",
    R"~({featureType:"road.highway",elementType:"labels.text.fill",stylers:[{color:"#000000"}]},)~",
    R"~({featureType:"road.highway",elementType:"labels.text.stroke",stylers:[{color:"#ff6060"}]},)~",
    R"~({featureType:"road.highway.controlled_access", elementType:"geometry",stylers:[{color:"#0060ff" }]},)~",
    R"~({featureType:"road.highway.controlled_access",elementType:"geometry.stroke",stylers:[{color:"#0000ff"},{weight:2}]},)~",
    R"~({featureType:"road.highway.controlled_access",elementType:"labels.text.fill",stylers:[{color:"#000000"}]},)~",
    R"~({featureType:"road.highway.controlled_access",elementType:"labels.text.stroke",stylers:[{color:"#0060ff"}]},)~",
    R"~({featureType:"water",elementType:"geometry.fill",stylers:[{color:"#9bd1fe"}]},)~",
    R"~({featureType:"transit.line",elementType:"geometry",stylers:[{color:"#00008f"}]},)~",
    R"~({featureType:"water",elementType:"labels.text.fill",stylers:[{color:"#92998d"}]},)~",
    R"~(]})~",
};

// The page for the Google Maps script: the points as script statements,
// then the script that draws them with the user's key.
class GooglePage final : public ScriptPointsPage {
public:
    using ScriptPointsPage::ScriptPointsPage;

    void WriteHead() override
    {
        WriteDocumentStart(page_, settings_.encoding, "mapDiv");
        // Google calls gm_authFailure when it refuses the key.
        WriteMapScriptCheck(page_, "Google Maps", "window.google&&google.maps",
                            R"~(function gm_authFailure(){plotwiseMapNote("Google Maps refused the key this page was )~"
                            R"~(written with: store a valid key, then write the page again.")})~");
        // The address is written in pieces up to the callback, whose name must match the function
        // WriteTail writes.
        page_.Write(R"~(<script async defer src="https://)~");
        page_.Write(kGoogleMapsHost);
        page_.Write("/maps/api/js?key=");
        page_.Write(EncodedKey(settings_.key));
        page_.Write("&");
        Line(page_, R"~(callback=DrawMap"></script>)~");
        // This script element stays open: the points go into it, and WriteTail carries on from
        // there.
        WriteScriptStart(page_);
    }

    void WriteTail(const ScanSummary& summary) override;
};

// Must come after the last point, since EndPoints finishes the point statements before any other
// script text is written.
void GooglePage::WriteTail(const ScanSummary& summary)
{
    EndPoints();
    const PageRequest& request = settings_.request;
    const ContentModeInfo& content = Info(request.content);
    ByteWriter& page = page_;
    Line(page);
    Line(page, "function DrawMap()");
    Line(page, "{var GM = google.maps;var dx=0;");
    // Neither form of the options ends with a semicolon; the line break after it ends the
    // statement. Styles other than GoogleRoad get the hybrid map.
    if (request.style == MapStyle::GoogleRoad) {
        for (std::string_view option : kRoadMapOptions)
            Line(page, option);
    } else {
        Line(page, "var options ={mapTypeId:GM.MapTypeId.HYBRID}");
    }
    Line(
        page,
        R"~(var map = new GM.Map(document.getElementById("mapDiv"), options);var bounds = new GM.LatLngBounds();var infowindow;)~");
    Line(page, IconLine(request));
    Line(page, "for (var i=0;i<mkr.length;i++)");
    Line(page, "{");
    // Hidden markers are still created, so the loop is the same in both cases and the bounds cover
    // every point.
    Line(page, content.markers_visible
                   ? "var marker=new google.maps.Marker({position:mkr[i],map:map,icon:iStyle});"
                   : "var marker=new google.maps.Marker({position:mkr[i],map:map,icon:iStyle,visible:false});");
    Line(page, DistanceLine(summary));
    // The function called at once gives each listener its own i and marker. Both are declared with
    // var, so without it every click would see the values of the last pass.
    Line(page, R"~((function(i,marker){GM.event.addListener(marker,"click",function())~");
    // The one info window is made at the first click and reused, so opening it at another marker
    // moves it there.
    Line(page, "{if (!infowindow){infowindow = new GM.InfoWindow();}");
    // The distance is rounded to whole metres, then shown in kilometres: 1234.6 becomes 1235 and
    // reads 1.235 km.
    Line(
        page,
        R"~(infowindow.setContent("<b>"+mkr[i].msg+"</b><br>Latitude: <b>"+mkr[i].lat+"</b><br>Longitude: <b>"+mkr[i].lng+"</b><br>Distance: <b>"+(Math.round(mkr[i].dis)/1000).toFixed(3)+" km</b>");)~");
    Line(page, "infowindow.open(map, marker);});})(i, marker);");
    Line(page, "bounds.extend(new GM.LatLng(mkr[i].lat, mkr[i].lng));}map.fitBounds(bounds);");
    const std::string_view colour = Info(request.colour).word;
    // A path needs both a content mode that asks for one and a colour with a word; an empty word
    // means no line.
    if (content.path_asked && !colour.empty()) {
        // The colour goes between single quotes in the script, while the opacity goes in bare, as
        // a number. The at() call throws if the line style is out of range.
        const std::string draw =
            "var polyPath=new GM.Polyline({path:route,geodesic:true,strokeColor:'" + std::string(colour) +
            "',strokeOpacity:" + std::string(kLineStyles.at(request.line_style).opacity) + ",strokeWeight:4});";
        WritePathLines(page, "new GM.LatLng(mkr[i].lat,mkr[i].lng)", draw, "polyPath.setMap(map);");
    }
    // Closes DrawMap, so what follows stands outside it.
    Line(page, "}");
    WriteHaversineAndEnd(page, "mapDiv");
}

} // namespace

std::unique_ptr<PageFormat> MakeGooglePage(ByteWriter& page, const PageSettings& settings)
{
    return std::make_unique<GooglePage>(page, settings);
}

} // namespace plotwise
