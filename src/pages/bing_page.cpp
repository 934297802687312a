/*
 * Builds a web page that draws a track with the Bing Maps control, the page itself being a script
 * written out piece by piece. WriteHead opens the document, asks for the control with the user's
 * key and starts the page's own script; the points follow as script statements that fill mkr, and
 * WriteTail then writes the functions that read mkr. The pieces of script only balance as a whole,
 * since braces and calls opened in one string are closed in a later one. MakeBingPage is the way
 * in from other code.
 */
#include "pages/page_formats.h"
#include "pages/page_lines.h"
#include "pages/script_points.h"

namespace plotwise {
namespace {

// The map's start: the bounds of the points, or of the world when there are
// none (mkr[0] would not exist).
constexpr std::string_view kBoundsOfPoints =
    "function GetMap(){var MM=Microsoft.Maps;var maxLat=mkr[0].lat;var minLat=mkr[0].lat;var maxLong=mkr[0].lng;var "
    "minLong=mkr[0].lng;var dx=0;";
// Max and min already differ here, and the loop over mkr that follows runs zero times without
// points, so these edges reach the map unchanged.
constexpr std::string_view kBoundsOfTheWorld =
    "function GetMap(){var MM=Microsoft.Maps;var maxLat=70;var minLat=-60;var maxLong=180;var minLong=-180;var dx=0;";

// The else-if branches rely on max and min starting from the same point: latitudes 48.1, 48.3,
// 47.9 start both at 48.1, then raise max to 48.3 and lower min to 47.9. fromEdges takes north,
// west, south, east in that order. The last strings leave the options object of MM.Map open after
// a comma, so WriteTail must add the remaining options and the closing brackets.
constexpr std::string_view kBoundsAndStyle[] = {
    "for (var i=0;i<mkr.length;i++){if (mkr[i].lat>maxLat){maxLat=mkr[i].lat}else "
    "if(mkr[i].lat<minLat){minLat=mkr[i].lat}",
    "if (mkr[i].lng>maxLong){maxLong=mkr[i].lng} else if (mkr[i].lng<minLong){minLong=mkr[i].lng}}",
    "box=new MM.LocationRect.fromEdges(maxLat,minLong,minLat,maxLong);",
    "",
    R"~(var newStyle={"version":"1.0","settings":{"landColor":"#dedede",shadedReliefVisible:true},)~",
    R"~(elements:{mapElement:{labelColor:"#ffffff",labelOutlineColor:"#a0a0a0"},)~",
    R"~(vegetation:{fillColor:"#dec380"},park:{fillColor:"#9caf4c"},water:{fillColor:"#89cdff"},)~",
    R"~(transportation:{strokeColor:"#000000",fillColor:"#ffff00"},road:{strokeColor: "#000000", fillColor: "#ffff00"},)~",
    R"~(controlledAccessHighway:{strokeColor:"#0000ff",fillColor:"#0060ff"},highway:{strokeColor:"#ff0000",fillColor:"#ff6060"},)~",
    R"~(majorRoad:{strokeColor:"#000000",fillColor:"#00a000"},arterialRoad:{strokeColor:"#000080",fillColor:"#00a000"},)~",
    R"~(railway:{strokeColor:"#000000",fillColor:"#0000ff"},structure:{fillColor:"#8f8f8f"},)~",
    R"~(sand:{fillColor:"#ffcf00"}}};)~",
    "",
    R"~(map=new MM.Map("#MapDiv",{bounds:box,supportedMapTypes:)~",
    "[MM.MapTypeId.road,MM.MapTypeId.aerial,MM.MapTypeId.ordnanceSurvey,",
    "MM.MapTypeId.birdseye],customMapStyle:newStyle,",
    "",
};

// The page for the Bing Maps control: the points as script statements, then
// the script that draws them with the user's key.
class BingPage final : public ScriptPointsPage {
public:
    using ScriptPointsPage::ScriptPointsPage;

    void WriteHead() override
    {
        WriteDocumentStart(page_, settings_.encoding, "MapDiv");
        WriteMapScriptCheck(page_, "Bing Maps", "window.Microsoft&&Microsoft.Maps");
        page_.Write(R"~(<script type="text/javascript" src="https://)~");
        page_.Write(kBingMapsHost);
        // The callback has to carry the same name as the function in kBoundsOfPoints and
        // kBoundsOfTheWorld, because the control calls it by that name once it has loaded.
        page_.Write("/api/maps/mapcontrol?callback=GetMap&key=");
        page_.Write(EncodedKey(settings_.key));
        Line(page_, R"~(" async defer></script>)~");
        WriteScriptStart(page_);
    }

    void WriteTail(const ScanSummary& summary) override;
};

void BingPage::WriteTail(const ScanSummary& summary)
{
    // The points are ended before any of the tail's script, which reads them through mkr.
    EndPoints();
    const PageRequest& request = settings_.request;
    const ContentModeInfo& content = Info(request.content);
    ByteWriter& page = page_;
    Line(page, summary.points == 0 ? kBoundsOfTheWorld : kBoundsOfPoints);
    for (std::string_view line : kBoundsAndStyle)
        Line(page, line);
    // Either string closes the options object and the MM.Map call that kBoundsAndStyle left open.
    Line(page, request.style == MapStyle::BingOrdnanceSurvey
                   ? "disableStreetside:true,mapTypeId:MM.MapTypeId.ordnanceSurvey});"
                   : "disableStreetside:true,mapTypeId:MM.MapTypeId.CustomMapStyle});");
    // infobox is assigned without var because pushpinClicked, which stands outside GetMap, uses it
    // too.
    Line(page, "infobox=new MM.Infobox(map.getCenter(),{visible:false,maxWidth:512,maxHeight:400});");
    // This opens the loop over the points; the line that adds the click handler closes it, so
    // everything between runs once for each point.
    Line(page, "infobox.setMap(map);for (var i=0;i<mkr.length;i++){var loc=new MM.Location(mkr[i].lat,mkr[i].lng);");
    Line(page, IconLine(request));
    // Hidden markers are still created and added to the map, with the icon and text of visible
    // ones.
    Line(page, content.markers_visible ? "var pin=new MM.Pushpin(loc,{icon:iStyle});"
                                       : "var pin=new MM.Pushpin(loc,{icon:iStyle, visible:false});");
    Line(page, DistanceLine(summary));
    // dis is taken as metres and shown as kilometres with three decimals: 12345.6 is rounded to
    // 12346 and shown as 12.346 km.
    Line(
        page,
        R"~(var content="Latitude: <b>"+mkr[i].lat+"</b><br>Longitude: <b>"+mkr[i].lng+"</b><br>Distance: <b>"+(Math.round(mkr[i].dis)/1000).toFixed(3)+" km</b>";)~");
    Line(page, "pin.metadata = {title: mkr[i].msg,  description: content};");
    Line(page, R"~(MM.Events.addHandler(pin, "click", pushpinClicked);map.entities.push(pin)};)~");
    const std::string_view colour = Info(request.colour).word;
    // A colour whose word is empty means no line is drawn, even when the content asks for a path.
    if (content.path_asked && !colour.empty()) {
        const std::string draw =
            "var polyPath = new MM.Polyline(route, {strokeColor:'" + std::string(colour) +
            "',strokeThickness:4, strokeDashArray:" + std::string(kLineStyles.at(request.line_style).dash) + "});";
        WritePathLines(page, "new MM.Location(mkr[i].lat,mkr[i].lng)", draw, "map.entities.push(polyPath);");
    }
    // The first brace ends GetMap, so the click handler becomes a function of its own; its own
    // closing brace is the next line written.
    Line(page, "}function pushpinClicked(e){if (e.target.metadata) {infobox.setOptions({location: "
               "e.target.getLocation(),title: e.target.metadata.title,description: "
               "e.target.metadata.description,visible: true});}");
    Line(page, "}");
    WriteHaversineAndEnd(page, "MapDiv");
}

} // namespace

std::unique_ptr<PageFormat> MakeBingPage(ByteWriter& page, const PageSettings& settings)
{
    return std::make_unique<BingPage>(page, settings);
}

} // namespace plotwise
