#pragma once

#include "track/track_point.h"
#include "values/earth.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plotwise {

/// Rises and falls smaller than this, after smoothing, count as noise.
inline constexpr double kClimbThresholdM = 3.0;
/// A leg slower than this counts as standing still (1 km/h).
inline constexpr double kStoppedSpeedMps = 1000.0 / 3600.0;
/// A leg whose ends lie further apart in time than this counts as a pause.
inline constexpr double kPauseS = 300.0;
/// No leg faster than this (1,000 km/h, beyond an airliner) counts as moving
/// or enters a speed: its times or its position are wrong.
inline constexpr double kFastestMps = 1000.0 / 3.6;
/// A leg more than this many times faster than the speed at which its run
/// spent half its moving time is a jump of the position, not travel.
inline constexpr double kJumpFactor = 10;
/// Speeds need times on at least this share of a run's points.
inline constexpr double kTimedShareForSpeed = 0.5;
/// Figures are kept for this many runs of a file; the figures of later runs
/// go into the total only, so that memory does not grow with the runs.
inline constexpr std::size_t kKeptRuns = 1000;

/// The great-circle distance in metres between two points given in degrees.
double HaversineM(double lat0, double lon0, double lat1, double lon1);

/// Elevations are averaged over this distance either side of a point along
/// the path; points further apart than this are not smoothed at all.
inline constexpr double kClimbWindowM = 12.5;
/// And over at most this many points on each side: where the path stands
/// still there is no distance to average over, and the elevations that
/// change there (a barograph's log at one place, a lift) are kept.
inline constexpr std::uint64_t kClimbWindowSidePoints = 16;

/// Ascent and descent of one run's elevations as a running sum. Each
/// elevation is averaged with those of the points within kClimbWindowM along
/// the path on both sides, at most kClimbWindowSidePoints of them a side and
/// never more on one side than the stretch has on the other (so the window
/// narrows to the point itself at both ends, and the first and last
/// elevations stay as they are), and a climb or descent counts only once the
/// smoothed elevation has turned back by at least kClimbThresholdM from its
/// highest or lowest point; what is still pending at the end counts in full,
/// so ascent minus descent is always the last elevation minus the first.
/// A break (a new segment of a track) ends a stretch: the next one is
/// smoothed and counted on its own, and the step between them is no climb,
/// so over several stretches ascent minus descent is the sum of each one's
/// last elevation minus its first.
class ClimbCounter {
public:
    /// Adds the elevation of the point `along_m` metres along the run; the
    /// distances never decrease within a stretch.
    void Add(double along_m, double elevation);
    /// Ends the stretch: the next point starts another.
    void Break();
    /// The totals with the pending rise or fall counted.
    double Ascent() const { return Totals().first; }
    double Descent() const { return Totals().second; }
    /// Both at once, settled once.
    std::pair<double, double> Totals() const;
    /// Starts a new run, keeping the window's storage.
    void Clear();

private:
    struct Sample {
        double along;
        double elevation;
    };
    // A point is smoothed once kClimbWindowSidePoints have come after it, so
    // the window holds fewer points than this: memory stays bounded however
    // long the path stands still.
    static constexpr std::uint64_t kWindowPoints = 64;
    static_assert(kWindowPoints >= 2 * kClimbWindowSidePoints + 2);

    Sample& At(std::uint64_t index) { return window_[index % kWindowPoints]; }
    // Smooths the centre point over its window, the stretch having `count`
    // points known so far (all of them when `final`), then moves the centre on.
    void SmoothCentre(std::uint64_t count, bool final);
    void AddSmoothed(double elevation);
    // Smooths the points left and counts the pending rise or fall.
    void FinishStretch();

    // Points are numbered from the stretch's first; the window keeps those
    // from lo_ up to end_, of which [lo_, hi_) are summed and centre_ is the
    // next to be smoothed.
    std::vector<Sample> window_;
    std::uint64_t lo_ = 0;
    std::uint64_t hi_ = 0;
    std::uint64_t centre_ = 0;
    std::uint64_t end_ = 0;
    double sum_ = 0;

    bool started_ = false;
    int direction_ = 0; // +1 climbing, -1 descending, 0 not yet known
    double turn_ = 0;   // where the current climb or descent began
    double extreme_ = 0;
    double last_ = 0;
    // Over the stretches ended and the turns of this one.
    double ascent_ = 0;
    double descent_ = 0;
};

/// The area the points lie in, in degrees.
struct Bounds {
    double min_lat = 0;
    double min_lon = 0;
    double max_lat = 0;
    double max_lon = 0;
};

/// The lowest, mean and highest reading of one sensor over the points that
/// have it.
struct SensorRange {
    std::optional<double> min;
    std::optional<double> max;
    double sum = 0;
    std::uint64_t count = 0;
    void Add(double reading)
    {
        min = min ? std::min(*min, reading) : reading;
        max = max ? std::max(*max, reading) : reading;
        sum += reading;
        ++count;
    }
    void Add(const SensorRange& more)
    {
        if (more.count == 0)
            return;
        min = min ? std::min(*min, *more.min) : more.min;
        max = max ? std::max(*max, *more.max) : more.max;
        sum += more.sum;
        count += more.count;
    }
    std::optional<double> Average() const
    {
        return count == 0 ? std::nullopt : std::optional<double>(sum / static_cast<double>(count));
    }
};

/// The sensor readings of a run or a file: track and route points only.
struct SensorFigures {
    SensorRange heart_rate;
    SensorRange cadence;
    SensorRange power;
    SensorRange temperature;
    void Add(const PointSensors& readings)
    {
        if (readings.heart_rate)
            heart_rate.Add(*readings.heart_rate);
        if (readings.cadence)
            cadence.Add(*readings.cadence);
        if (readings.power)
            power.Add(*readings.power);
        if (readings.temperature)
            temperature.Add(*readings.temperature);
    }
    void Add(const SensorFigures& more)
    {
        heart_rate.Add(more.heart_rate);
        cadence.Add(more.cadence);
        power.Add(more.power);
        temperature.Add(more.temperature);
    }
};

/// Figures of one run of points or of a whole file; none where unknown.
struct Figures {
    std::uint64_t points = 0;
    std::uint64_t points_without_time = 0; // no <time>, or one that does not read as a time
    std::uint64_t points_without_ele = 0;
    double distance_m = 0;
    double ascent_m = 0;
    double descent_m = 0;
    std::optional<double> min_ele_m;
    std::optional<double> max_ele_m;
    /// The earliest and latest times as written (spaces around them
    /// trimmed); in a track these are its first and last.
    std::optional<std::string> start_time;
    std::optional<std::string> end_time;
    /// Whether start and end are times a device recorded on a track, rather
    /// than those of routes (planned) or waypoints (of places).
    bool times_recorded = false;
    /// The time spent in the tracks: each track's own span, summed.
    std::optional<double> duration_s;
    /// From the earliest time to the latest.
    std::optional<double> elapsed_s;
    std::optional<double> moving_time_s;
    std::optional<double> avg_speed_mps;
    std::optional<double> moving_speed_mps;
    std::optional<Bounds> bounds;
    SensorFigures sensors;
};

/// A run's name in its figures is cut to at most this many bytes.
inline constexpr std::size_t kLongestRunName = 1024;

/// Figures of one run, and which kind of points it is made of.
struct RunFigures : Figures {
    PointElement element = PointElement::TrackPoint;
    /// The track's or route's name with its references read, as UTF-8 where
    /// the file is, at most kLongestRunName bytes; none when it has none.
    std::optional<std::string> name;
    /// The run's sport as its file gives it, read as the name is.
    std::optional<std::string> sport;
};

/// Figures of a whole file. Distance and climb come from its track and route
/// runs only, and so do the lowest and highest elevation (from the waypoints
/// in a file that has nothing else): waypoints are places rather than a path.
/// Duration, moving time and speeds come from its tracks alone, since the
/// times of a route are planned, not recorded. Start, end and elapsed time
/// come from the tracks, or, in a file with no timed track, from its routes
/// and waypoints. Point counts and bounds take in every point.
struct TrackFigures {
    Figures total;
    /// The first kKeptRuns runs; the rest are in the total only.
    std::vector<RunFigures> runs;
    std::uint64_t run_count = 0;
    /// False for the total of several files, which keeps none of their runs.
    bool keeps_runs = true;
    /// The file's sport: the one its reader gives the whole file, else its
    /// first run's that has one; none for the total of several files.
    std::optional<std::string> sport;
    std::uint64_t FoldedRuns() const { return keeps_runs ? run_count - runs.size() : 0; }
};

/// Adds the figures of another file to `total`, the figures of several files
/// seen as one: sums of distances, climbs, points and times spent; the
/// earliest start, the latest end and the time between (of the files whose
/// times were recorded, when any were); speeds weighted by the time they were
/// kept up; the lowest and highest elevation and readings.
void AddFileFigures(TrackFigures& total, const TrackFigures& file);

/// Takes the points of a file as they are read and keeps running sums, so its
/// memory grows neither with the number of points nor with the runs.
class TrackStats : public PointSink {
public:
    void Point(const TrackPoint& point) override;
    /// Counted only in a file without points (an indoor activity): its
    /// times make the start, end, elapsed time and duration, its sensors the
    /// readings.
    void RecordWithoutPosition(std::optional<std::string_view> time, std::optional<double> seconds,
                               const PointSensors* sensors) override;
    /// The figures of the points received so far.
    TrackFigures Result() const;

private:
    // Moving legs of speeds from kStoppedSpeedMps up in steps of 2^(1/8), to
    // kFastestMps: bounded memory whatever the number of legs.
    static constexpr int kSpeedBins = 80;
    struct SpeedBin {
        double seconds = 0;
        double metres = 0;
    };
    // What the speeds of a run take in, once its jumps are known.
    struct RunSpeeds {
        bool known = false;
        double duration = 0;
        double distance = 0; // without jumps and legs faster than kFastestMps
        double moving_time = 0;
        double moving_distance = 0;
    };

    struct Run {
        PointElement element = PointElement::TrackPoint;
        std::optional<std::string> name;
        std::optional<std::string> sport;
        std::uint64_t points = 0;
        std::uint64_t without_time = 0;
        std::uint64_t without_ele = 0;
        double distance = 0;
        double too_fast_distance = 0; // of legs faster than kFastestMps
        double too_fast_time = 0;
        bool times_in_order = true;             // within each segment
        double since_timed = 0;                 // distance since the latest point with a time
        std::optional<double> previous_seconds; // of the segment's latest point with a time
        // The time spans of the segments before this one, summed, and the
        // earliest and latest time of this one: the time between segments,
        // with the device off or without a fix, is not time spent on the way.
        double earlier_segments_s = 0;
        std::optional<double> segment_earliest;
        std::optional<double> segment_latest;
        std::optional<double> earliest_seconds;
        std::optional<double> latest_seconds;
        std::string earliest_time;
        std::string latest_time;
        std::optional<double> min_ele;
        std::optional<double> max_ele;
        ClimbCounter climb;
        std::optional<Bounds> bounds;
        SensorFigures sensors;
    };

    // The sums over finished runs, of path runs and of waypoint runs apart:
    // which of them make the total is known only at the end.
    struct Sums {
        Figures figures;
        double moving_distance = 0;
        double speed_distance = 0;
        double speed_duration = 0;
        bool any_speeds = false;
        std::optional<double> duration;
        bool any = false;
        void Add(const Run& run, const RunFigures& figures, const RunSpeeds& speeds);
    };
    // The earliest and latest times over finished runs, of tracks and of
    // the others apart, for the same reason.
    struct TimeSpan {
        std::optional<double> earliest_seconds;
        std::optional<double> latest_seconds;
        std::optional<std::string> start_time;
        std::optional<std::string> end_time;
        void Add(const Run& run, const RunFigures& figures);
    };

    // A path run's points wait here until their legs are worked out, a
    // batch at a time: the sines and cosines of a batch are one loop over
    // arrays, several points an instruction, apart from the reading of the
    // points; then the sums that need the legs take them in order.
    struct PendingLegs {
        static constexpr std::size_t kPoints = 128;
        static constexpr std::size_t kPadding = 4; // whole vectors past the last point
        enum Readings : std::uint8_t { kElevation = 1, kSeconds = 2, kStartsSegment = 4 };
        std::size_t count = 0;
        // Entry 0 is the run's point before the batch, when it has one (else
        // the batch's first point again: a leg of nothing); the batch's
        // points follow.
        bool follows_point = false;
        std::array<double, kPoints + 1 + kPadding> lat{};
        std::array<double, kPoints + 1 + kPadding> lon{};
        std::array<double, kPoints + 1 + kPadding> cos_lat{};
        std::array<double, kPoints + kPadding> legs{}; // [i] ends at point i + 1
        std::array<double, kPoints> elevation{};
        std::array<double, kPoints> seconds{};
        std::array<std::uint8_t, kPoints> readings{};
    };

    // The run's moving legs by their speed, so that its jumps are known at
    // its end; kept beside the run and cleared only when used, as a file of
    // a million one-point tracks starts a million runs.
    struct SpeedBins {
        std::array<SpeedBin, kSpeedBins> legs{};
        bool used = false;
        void Clear()
        {
            if (used)
                *this = SpeedBins{};
        }
    };

    static double TimeInSegments(const Run& run);
    static bool TimesOfAJourney(const Run& run);
    static RunSpeeds SpeedsOf(const Run& run, const SpeedBins& moving);
    static RunFigures FiguresOf(const Run& run, const RunSpeeds& speeds);
    static void AddTimedPoint(Run& run, SpeedBins& moving, double seconds);
    // Out of line: most points go on a run, and the point's own work stays
    // short without a new run's.
    [[gnu::noinline]] void StartRun(const TrackPoint& point);
    void FigurePendingLegs();
    void FinishRun();

    Run run_;
    SpeedBins moving_;
    PendingLegs pending_;
    bool has_run_ = false;
    std::vector<RunFigures> kept_;
    std::uint64_t run_count_ = 0;
    std::optional<std::string> sport_; // the first run's that has one
    // What the records without a position give: their times' span and their
    // sensors.
    struct Positionless {
        std::optional<double> earliest_seconds;
        std::optional<double> latest_seconds;
        std::string earliest_time;
        std::string latest_time;
        SensorFigures sensors;
    };
    Positionless positionless_;
    Sums path_;
    Sums waypoints_;
    TimeSpan track_times_;
    TimeSpan other_times_;
};

} // namespace plotwise
