// trackconv: writes the track points of a GPX file (read by the scanner) as
// TCX, KML or GeoJSON, the same points in another format, so that a reader
// can be timed against the GPX scanner on the same points (bench/readers).
// The coordinates, elevations and times keep their text as written.
#include "io/files.h"
#include "track/gpx_scanner.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace {

constexpr const char* kUsage =
    "usage: trackconv tcx|kml|kml-line|geojson GPX_FILE > OUT\n"
    "tcx: an Activity of Trackpoints with Time, Position and AltitudeMeters;\n"
    "kml: a gx:Track with its when times first, then its gx:coords;\n"
    "kml-line: a LineString's coordinates; geojson: a Feature, its coordTimes before its coordinates.\n";

// Collects text for standard output in pieces of about 1 MiB. It does not flush when destroyed, so
// the user must call Flush after the last Add or lose the rest.
class Output {
public:
    void Add(std::string_view text)
    {
        buffer_ += text;
        if (buffer_.size() > (1 << 20))
            Flush();
    }
    void Flush()
    {
        std::fwrite(buffer_.data(), 1, buffer_.size(), stdout);
        buffer_.clear();
    }

private:
    std::string buffer_;
};

// Holds a gx:Track's or GeoJSON feature's coordinates in a second file while
// their times are written: both list the times first.
class Converter final : public plotwise::PointSink {
public:
    // Keeps a view of the format and does not own the file: both must outlive the converter, and
    // main closes the file.
    Converter(std::string_view format, std::FILE* coords) : format_(format), coords_(coords) {}

    void Point(const plotwise::TrackPoint& point) override
    {
        // Waypoints and route points are skipped, so the output holds the track alone.
        if (point.element != plotwise::PointElement::TrackPoint)
            return;
        const std::string_view ele = point.ele.value_or("0");
        const std::string_view time = point.time.value_or("");
        if (format_ == "tcx") {
            out_.Add("        <Trackpoint>\n          <Time>");
            out_.Add(time);
            out_.Add("</Time>\n          <Position>\n            <LatitudeDegrees>");
            out_.Add(point.lat);
            out_.Add("</LatitudeDegrees>\n            <LongitudeDegrees>");
            out_.Add(point.lon);
            out_.Add("</LongitudeDegrees>\n          </Position>\n          <AltitudeMeters>");
            out_.Add(ele);
            out_.Add("</AltitudeMeters>\n        </Trackpoint>\n");
        } else if (format_ == "kml") {
            out_.Add("          <when>");
            out_.Add(time);
            out_.Add("</when>\n");
            // KML and GeoJSON put longitude before latitude, the reverse of GPX's usual order.
            const std::string coord = "          <gx:coord>" + std::string(point.lon) + " " + std::string(point.lat) +
                                      " " + std::string(ele) + "</gx:coord>\n";
            std::fwrite(coord.data(), 1, coord.size(), coords_);
        } else if (format_ == "kml-line") {
            out_.Add(point.lon);
            out_.Add(",");
            out_.Add(point.lat);
            out_.Add(",");
            out_.Add(ele);
            out_.Add("\n");
        } else {
            // The comma goes before every item but the first, in both lists: the times come out as
            // "t1","t2" and the held coordinates as [lon,lat,ele],[lon,lat,ele].
            out_.Add(first_ ? "\"" : ",\"");
            out_.Add(time);
            out_.Add("\"");
            const std::string coord = std::string(first_ ? "[" : ",[") + std::string(point.lon) + "," +
                                      std::string(point.lat) + "," + std::string(ele) + "]";
            std::fwrite(coord.data(), 1, coord.size(), coords_);
        }
        // Set after both lists have used it; clearing it between them would put a comma before the
        // first coordinate.
        first_ = false;
    }

    // Shared with main, so that the document's opening and closing pass through the same buffer as
    // the points and keep their place.
    Output& out() { return out_; }

private:
    std::string_view format_;
    std::FILE* coords_;
    Output out_;
    bool first_ = true;
};

// Appends the whole held file to the output, block by block, so long tracks are never in memory at
// once.
void CopyRest(std::FILE* from, Output& out)
{
    // Goes back to the start and also makes the switch from writing to reading valid: C requires a
    // flush or a repositioning between the two on one stream.
    std::rewind(from);
    char block[1 << 16];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, from)) > 0)
        out.Add(std::string_view(block, got));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string_view format = argv[1];
    // Checked here because Converter treats anything it does not recognise as GeoJSON.
    if (format != "tcx" && format != "kml" && format != "kml-line" && format != "geojson") {
        std::fputs(kUsage, stderr);
        return 2;
    }
    try {
        // A temporary file that the system removes when it is closed. Only kml and geojson put
        // anything in it.
        std::FILE* held = std::tmpfile();
        Converter converter(format, held);
        Output& out = converter.out();
        if (format == "tcx") {
            out.Add("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TrainingCenterDatabase "
                    "xmlns=\"http://www.garmin.com/xmlschemas/TrainingCenterDatabase/v2\">\n  <Activities>\n"
                    "    <Activity Sport=\"Running\">\n      <Id>2024-06-01T08:00:00Z</Id>\n"
                    "      <Lap StartTime=\"2024-06-01T08:00:00Z\">\n        <Track>\n");
        } else if (format == "kml" || format == "kml-line") {
            out.Add("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\" "
                    "xmlns:gx=\"http://www.google.com/kml/ext/2.2\">\n  <Document>\n    <Placemark>\n"
                    "      <name>Generated track</name>\n");
            out.Add(format == "kml" ? "        <gx:Track>\n" : "        <LineString>\n          <coordinates>\n");
        } else {
            out.Add("{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\",\"properties\":{\"name\":"
                    "\"Generated track\",\"coordTimes\":[");
        }
        plotwise::InputFile gpx(argv[2]);
        // Writes all points while scanning; for kml and geojson only the times reach the output
        // here, and the coordinates follow from the held file.
        plotwise::ScanGpxPoints(gpx, converter);
        if (format == "tcx") {
            out.Add("        </Track>\n      </Lap>\n    </Activity>\n  </Activities>\n</TrainingCenterDatabase>\n");
        } else if (format == "kml") {
            CopyRest(held, out);
            out.Add("        </gx:Track>\n    </Placemark>\n  </Document>\n</kml>\n");
        } else if (format == "kml-line") {
            out.Add("          </coordinates>\n        </LineString>\n    </Placemark>\n  </Document>\n</kml>\n");
        } else {
            // Closes the list of times and the properties, then opens the geometry that takes the
            // held coordinates.
            out.Add("]},\"geometry\":{\"type\":\"LineString\",\"coordinates\":[");
            CopyRest(held, out);
            out.Add("]}}]}\n");
        }
        // Sends out the last piece, which for a short track is the entire document.
        out.Flush();
        std::fclose(held);
    } catch (const std::exception& error) {
        // Part of the document may already be on standard output, so a caller should go by the
        // exit status and not by whether there is output.
        std::fprintf(stderr, "trackconv: %s\n", error.what());
        return 1;
    }
    return 0;
}
