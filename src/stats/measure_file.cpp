#include "stats/measure_file.h"

#include "io/file_error.h"

namespace plotwise {

MeasuredFile MeasureTrackFile(const std::string& path)
{
    TrackFile file(path);
    TrackStats stats;
    MeasuredFile measured;
    measured.reading = file.Scan(stats);
    if (measured.reading.holds_no_track)
        throw NoTrackError(file.path(), measured.reading);
    measured.figures = stats.Result();
    if (measured.reading.sport)
        measured.figures.sport = measured.reading.sport;
    return measured;
}

} // namespace plotwise
