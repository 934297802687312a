#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace plotwise::bench {

/// How the generated file separates its lines.
enum class LineEnds { Lf, CrLf, Cr, None };

/// What to generate: the same seed and options always give the same bytes.
struct TrackOptions {
    std::uint64_t points = 10000;
    std::uint64_t seed = 1;
    LineEnds line_ends = LineEnds::Lf;
    /// Named waypoints before the track; -1 chooses one per 20,000 points
    /// (at least 3, at most 50).
    long waypoints = -1;
};

/// Writes a GPX 1.1 document chunk by chunk: each call of Next appends the
/// next part (at most about `chunk_bytes` more) to `out` and returns false
/// once the document is complete. Chunks keep memory flat for huge tracks.
class TrackGenerator {
public:
    explicit TrackGenerator(const TrackOptions& options);
    bool Next(std::string& out, std::size_t chunk_bytes = 1 << 20);
    /// Points (waypoints and track points) that the document holds.
    std::uint64_t PointCount() const;

private:
    void Header(std::string& out);
    void Waypoint(std::string& out, long index);
    void TrackPoint(std::string& out);
    void EndLine(std::string& out);
    void Lines(std::string& out, std::initializer_list<std::string_view> lines);
    std::uint64_t Random();
    double Uniform(); // in [0, 1)

    TrackOptions options_;
    long waypoints_;
    std::uint64_t state_;
    int stage_ = 0;
    long waypoint_index_ = 0;
    std::uint64_t point_index_ = 0;
    // Position in millionths of a degree, elevation in tenths of a metre,
    // time in seconds since 1970.
    std::int64_t lat_ = 46'512'000;
    std::int64_t lon_ = 7'912'000;
    std::int64_t ele_ = 12'000;
    std::int64_t time_ = 1'717'228'800; // 2024-06-01T08:00:00Z
    double heading_ = 0.7;
};

/// The whole document in memory (for small tracks and benchmarks).
std::string GenerateTrack(const TrackOptions& options);

} // namespace plotwise::bench
