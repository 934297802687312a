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
    TrackFigures totals;
    std::uint64_t files_measured = 0;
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
        AddFileFigures(totals, measured.figures);
        ++files_measured;
        for (const std::string& warning : ScanWarnings(measured.scan))
            err << "plotwise-cli: " << gpx << ": " << warning << '\n';
    }
    // Several inputs end with their totals.
    if (gpx_files.size() > 1 && files_measured > 0) {
        if (json) {
            nlohmann::ordered_json total = FileFiguresJson("", totals);
            total["file"] = nullptr;
            out << JsonText(total) << '\n';
        } else {
            out << '\n'
                << FiguresTable("total of " + std::to_string(files_measured) +
                                    (files_measured == 1 ? " file" : " files"),
                                totals, units);
        }
    }
    if (!out.flush()) {
        err << "plotwise-cli: the figures could not be written to standard output\n";
        status = 1;
    }
    return status;
}

} // namespace plotwise
