#include "stats/measure_file.h"

#include "track/gpx_file.h"

namespace plotwise {

MeasuredFile MeasureGpxFile(const std::string& path)
{
    GpxFile gpx(path);
    TrackStats stats;
    MeasuredFile measured;
    measured.scan = gpx.Scan(stats);
    measured.figures = stats.Result();
    return measured;
}

} // namespace plotwise
