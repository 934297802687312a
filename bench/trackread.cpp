// trackread: reads a track file with one of the readers and a sink that only
// counts, for timing a reader alone as a whole process (bench/readers).
#include "io/files.h"
#include "track/geojson_reader.h"
#include "track/gpx_scanner.h"
#include "track/igc_reader.h"
#include "track/kml_reader.h"
#include "track/tcx_reader.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace {

// Runs the reader named by the first argument over the file named by the second, then prints the
// counts the reader returns with the first and last time it passed on. The reader calls the sink
// once for each point; the sink adds up text lengths and seconds and copies only the times, so
// memory does not grow with the number of points.
class CountingSink final : public plotwise::PointSink {
public:
    void Point(const plotwise::TrackPoint& point) override
    {
        // An absent time or elevation adds 0: latitude "51.5" and longitude "-0.12" alone add 4 +
        // 5 = 9.
        bytes += point.lat.size() + point.lon.size() + (point.time ? point.time->size() : 0) +
                 (point.ele ? point.ele->size() : 0);
        seconds += point.seconds.value_or(0);
        if (point.time) {
            // Empty means no time so far. The two times are the first and last in the order of
            // arrival, not the earliest and latest.
            if (first_time.empty())
                first_time = *point.time;
            last_time = *point.time;
        }
    }
    std::size_t bytes = 0;
    double seconds = 0;
    std::string first_time;
    std::string last_time;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: trackread gpx|tcx|kml|geojson|igc FILE\n", stderr);
        return 2;
    }
    const std::string_view format = argv[1];
    try {
        plotwise::InputFile file(argv[2]);
        CountingSink sink;
        plotwise::ScanSummary scan;
        if (format == "gpx")
            scan = plotwise::ScanGpxPoints(file, sink);
        else if (format == "tcx")
            scan = plotwise::ReadTcxPoints(file, sink).scan;
        else if (format == "kml")
            scan = plotwise::ReadKmlPoints(file, sink).scan;
        else if (format == "geojson")
            scan = plotwise::ReadGeoJsonPoints(file, sink).scan;
        else if (format == "igc")
            scan = plotwise::ReadIgcPoints(file, sink).scan;
        else
            return 2;
        // The casts make the counts fit %llu whatever integer type they have; "-" stands for a
        // track without times.
        std::printf("%llu points, %llu runs, %llu segments, times %s to %s\n",
                    static_cast<unsigned long long>(scan.points), static_cast<unsigned long long>(scan.runs),
                    static_cast<unsigned long long>(scan.segments),
                    sink.first_time.empty() ? "-" : sink.first_time.c_str(),
                    sink.last_time.empty() ? "-" : sink.last_time.c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "trackread: %s\n", error.what());
        return 1;
    }
    return 0;
}
