// The GPX scanner alone, on generated tracks held in memory, handing points
// to a sink that only counts: what one pass costs without the disk or a page.
#include "track/gpx_scanner.h"
#include "track_generator.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace {

// Adds up text lengths rather than points, so that every point's coordinates are touched and the
// loop has a result to keep.
class CountingSink final : public plotwise::PointSink {
public:
    void Point(const plotwise::TrackPoint& point) override { bytes += point.lat.size() + point.lon.size(); }
    std::size_t bytes = 0;
};

// Bytes held in memory, handed out in blocks as from a file.
class MemoryReader final : public plotwise::ByteReader {
public:
    // Keeps only a view: the text must outlive the reader, as the cached tracks do.
    explicit MemoryReader(std::string_view bytes) : bytes_(bytes) {}
    std::size_t Read(char* buffer, std::size_t size) override
    {
        // Gives the smaller of the request and what is left; once everything is handed out this is
        // 0, which marks the end. Reading uses up the view, so a reader serves one pass.
        const std::size_t count = std::min(size, bytes_.size());
        std::memcpy(buffer, bytes_.data(), count);
        bytes_.remove_prefix(count);
        return count;
    }

private:
    std::string_view bytes_;
};

// Generates each track on first use and keeps it for the whole run, since the library may call a
// benchmark function several times. The returned reference stays valid when further tracks are
// added, because a std::map does not move its elements.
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
    // Fetched before the timed loop, so that generating the track is not measured.
    const std::string& text = Track(static_cast<std::uint64_t>(state.range(0)), line_ends);
    std::uint64_t points = 0;
    for (auto _ : state) {
        MemoryReader reader(text);
        CountingSink sink;
        points = plotwise::ScanGpxPoints(reader, sink).points;
        // Makes the sum count as used, so the compiler cannot drop the work that leads to it.
        benchmark::DoNotOptimize(sink.bytes);
    }
    // Both totals cover all iterations; the library divides them by the time to give bytes and
    // points a second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * points));
}

} // namespace

// Arg is the number of points, read back as state.range(0). Each line-end style runs with 200000
// points, so their times compare directly; lf also runs with 10000.
BENCHMARK_CAPTURE(ScanTrack, lf, plotwise::bench::LineEnds::Lf)->Arg(10000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ScanTrack, crlf, plotwise::bench::LineEnds::CrLf)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ScanTrack, cr, plotwise::bench::LineEnds::Cr)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ScanTrack, one_line, plotwise::bench::LineEnds::None)->Arg(200000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
