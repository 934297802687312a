#include "stats/measure_file.h"

#include "io/files.h"
#include "io/utf16_reader.h"
#include "track/gpx_scanner.h"

namespace plotwise {

MeasuredFile MeasureGpxFile(const std::string& path)
{
    InputFile gpx(path);
    Utf16Reader text(gpx);
    TrackStats stats;
    MeasuredFile measured;
    measured.scan = ScanGpxPoints(text, stats);
    gpx.Close();
    measured.figures = stats.Result();
    return measured;
}

} // namespace plotwise
