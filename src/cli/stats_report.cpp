#include "cli/stats_report.h"

#include "io/file_error.h"
#include "stats/figures_json.h"
#include "stats/figures_table.h"
#include "stats/measure_file.h"
#include "track/scan_warnings.h"

#include <new>
#include <nlohmann/json.hpp>
#include <ostream>

namespace plotwise {

int PrintTrackStats(const std::vector<std::string>& gpx_files, bool json, Units units, std::ostream& out,
                    std::ostream& err)
{
    int status = 0;
    bool first = true;
    for (const std::string& gpx : gpx_files) {
        MeasuredFile measured;
        try {
            measured = MeasureGpxFile(gpx);
        } catch (const FileError& error) {
            err << "plotwise-cli: " << gpx << ": " << WithFullStop(error.what()) << "\n  " << error.path() << '\n';
            status = 1;
            continue;
        } catch (const std::bad_alloc&) {
            err << "plotwise-cli: " << gpx << ": out of memory\n";
            status = 1;
            continue;
        }
        if (json)
            out << JsonText(FileFiguresJson(gpx, measured.figures)) << '\n';
        else
            out << (first ? "" : "\n") << FiguresTable(gpx, measured.figures, units);
        first = false;
        for (const std::string& warning : ScanWarnings(measured.scan))
            err << "plotwise-cli: " << gpx << ": " << warning << '\n';
    }
    if (!out.flush()) {
        err << "plotwise-cli: the figures could not be written to standard output\n";
        status = 1;
    }
    return status;
}

} // namespace plotwise
