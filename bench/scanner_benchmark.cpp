// The GPX scanner alone, on generated tracks held in memory, writing to a
// sink that only counts: what one pass costs without the disk or the page.
#include "track/gpx_scanner.h"
#include "track_generator.h"

#include <benchmark/benchmark.h>

#include <map>

namespace {

class CountingWriter final : public plotwise::ByteWriter {
public:
    void Write(std::string_view bytes) override { size += bytes.size(); }
    std::size_t size = 0;
};

const std::string& Track(std::uint64_t points, plotwise::bench::LineEnds line_ends)
{
    static std::map<std::pair<std::uint64_t, int>, std::string> tracks;
    auto& text = tracks[{points, static_cast<int>(line_ends)}];
    if (text.empty()) {
        plotwise::bench::TrackOptions options;
        options.points = points;
        options.line_ends = line_ends;
        text = plotwise::bench::GenerateTrack(options);
    }
    return text;
}

void ScanTrack(benchmark::State& state, plotwise::bench::LineEnds line_ends)
{
    const std::string& text = Track(static_cast<std::uint64_t>(state.range(0)), line_ends);
    std::uint64_t points = 0;
    for (auto _ : state) {
        // Blocks of the size the scanner asks for, as from a file.
        plotwise::StringReader reader(text, 1 << 18);
        CountingWriter page;
        points = plotwise::ScanGpxPoints(reader, page);
        benchmark::DoNotOptimize(page.size);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * points));
}

} // namespace

BENCHMARK_CAPTURE(ScanTrack, lf, plotwise::bench::LineEnds::Lf)->Arg(10000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ScanTrack, crlf, plotwise::bench::LineEnds::CrLf)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ScanTrack, cr, plotwise::bench::LineEnds::Cr)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ScanTrack, one_line, plotwise::bench::LineEnds::None)->Arg(200000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
