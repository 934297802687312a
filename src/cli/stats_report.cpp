#include "cli/stats_report.h"
#include "cli/shell_quote.h"

#include "io/file_error.h"
#include "io/in_order_results.h"
#include "stats/figures_json.h"
#include "stats/figures_table.h"
#include "stats/measure_file.h"

#include <new>
#include <ostream>

namespace plotwise {

namespace {

// One file's figures, or why there are none.
struct FileReport {
    MeasuredFile measured;
    std::string error; // the whole message, when the file could not be read
};

FileReport MeasureForReport(const std::string& track)
{
    FileReport report;
    try {
        report.measured = MeasureTrackFile(track);
    } catch (const FileError& error) {
        report.error = WithFullStop(error.what()) + cli::FailedPathLine(error.path());
    } catch (const std::bad_alloc&) {
        report.error = "out of memory";
    }
    return report;
}

// Files whose figures may wait, made, for those before them to be printed:
// a few for each thread, each at most a thousand runs' figures.
constexpr std::size_t kFilesAhead = 16;

} // namespace

int PrintTrackStats(const std::vector<std::string>& track_files, bool json, Units units, std::ostream& out,
                    std::ostream& err, unsigned threads)
{
    int status = 0;
    bool first = true;
    TrackFigures totals;
    std::uint64_t files_measured = 0;
    // Read on every core, printed in the order given.
    MakeInOrder(
        track_files.size(), threads, kFilesAhead, [&](std::size_t i) { return MeasureForReport(track_files[i]); },
        [&](std::size_t i, FileReport&& report) {
            const std::string& track = track_files[i];
            if (!report.error.empty()) {
                err << cli::MessageAbout(track) << report.error << '\n';
                status = 1;
                return;
            }
            const MeasuredFile& measured = report.measured;
            try {
                // Made whole before any of it is printed: a file's line or
                // table is there whole, or not at all.
                const std::string figures =
                    json ? FileFiguresJsonText(track, measured.figures) + '\n'
                         : std::string(first ? "" : "\n") +
                               FiguresTable(cli::ShownOnStandardOutput(track), measured.figures, units);
                std::vector<std::string> warnings = TrackFileWarnings(measured.reading);
                out << figures;
                first = false;
                AddFileFigures(totals, measured.figures);
                ++files_measured;
                for (const std::string& warning : warnings)
                    err << cli::MessageAbout(track) << warning << '\n';
            } catch (const std::bad_alloc&) {
                err << cli::MessageAbout(track) << "out of memory\n";
                status = 1;
            }
        });
    // Several inputs end with their totals.
    if (track_files.size() > 1 && files_measured > 0) {
        if (json) {
            out << FileFiguresJsonText(std::nullopt, totals) << '\n';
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
