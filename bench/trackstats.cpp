// trackstats: the figures of one track file, FIT or GPX as its first bytes
// tell, measured and printed as --stats prints them, for benchmarks of the
// readers on the same track before the command line reads FIT.
#include "io/file_error.h"
#include "stats/figures_table.h"
#include "stats/measure_file.h"
#include "stats/track_figures.h"
#include "track/fit_reader.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    using namespace plotwise;
    if (argc != 2) {
        std::fputs("usage: trackstats FILE\nPrints the figures of a FIT or GPX file as plotwise-cli --stats does.\n",
                   stderr);
        return 2;
    }
    const std::string path = argv[1];
    try {
        char head[12] = {};
        std::size_t got = 0;
        {
            InputFile file(path);
            while (got < sizeof head) {
                const std::size_t more = file.Read(head + got, sizeof head - got);
                if (more == 0)
                    break;
                got += more;
            }
        }
        TrackFigures figures;
        if (IsFitHeader({head, got})) {
            TrackStats stats;
            const FitSummary summary = FitFile(path).Read(stats);
            figures = stats.Result();
            for (const std::string& warning : summary.warnings)
                std::fprintf(stderr, "trackstats: %s: %s\n", path.c_str(), warning.c_str());
        } else {
            figures = MeasureTrackFile(path).figures;
        }
        std::fputs(FiguresTable(path, figures).c_str(), stdout);
    } catch (const FileError& error) {
        std::fprintf(stderr, "trackstats: %s\n", error.what());
        return 1;
    }
    return 0;
}
