#include "stats/track_figures.h"

#include "stats/number_text.h"

#include <algorithm>
#include <cmath>

namespace plotwise {
namespace {

constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180.0;

// Keeps a time's text without allocating once the string is long enough:
// a track's latest time changes at every point.
void CopyText(std::string& to, std::string_view from)
{
    if (to.size() != from.size())
        to.resize(from.size());
    std::copy(from.begin(), from.end(), to.begin());
}

void Widen(std::optional<double>& low, std::optional<double>& high, double value)
{
    low = low ? std::min(*low, value) : value;
    high = high ? std::max(*high, value) : value;
}

void Widen(std::optional<Bounds>& bounds, const Bounds& more)
{
    if (!bounds) {
        bounds = more;
        return;
    }
    bounds->min_lat = std::min(bounds->min_lat, more.min_lat);
    bounds->min_lon = std::min(bounds->min_lon, more.min_lon);
    bounds->max_lat = std::max(bounds->max_lat, more.max_lat);
    bounds->max_lon = std::max(bounds->max_lon, more.max_lon);
}

std::optional<double> Ratio(double over, const std::optional<double>& under)
{
    if (!under || *under <= 0)
        return std::nullopt;
    return over / *under;
}

// Below this, in radians, the series below give sin and asin to within
// rounding: the first term they leave out is under 1e-20 of the result.
constexpr double kSmallAngle = 0.03;

// sin(x) by its Taylor series, for |x| < kSmallAngle: a track's legs are
// short, and this is several times quicker than the general sine.
double SinOfSmall(double x)
{
    const double x2 = x * x;
    return x + x * x2 * (-1.0 / 6 + x2 * (1.0 / 120 + x2 * (-1.0 / 5040 + x2 * (1.0 / 362880))));
}

double Sin(double x)
{
    return std::abs(x) < kSmallAngle ? SinOfSmall(x) : std::sin(x);
}

// asin(x) for 0 <= x, likewise.
double Asin(double x)
{
    if (x >= kSmallAngle)
        return std::asin(x);
    const double x2 = x * x;
    return x + x * x2 * (1.0 / 6 + x2 * (3.0 / 40 + x2 * (5.0 / 112 + x2 * (35.0 / 1152 + x2 * (63.0 / 2816)))));
}

// The haversine formula with the cosines of both latitudes given, so that a
// track computes each point's cosine once.
double LegM(double lat0, double cos_lat0, double lon0, double lat1, double cos_lat1, double lon1)
{
    const double half_dlat = Sin((lat1 - lat0) * kRadiansPerDegree / 2);
    const double half_dlon = Sin((lon1 - lon0) * kRadiansPerDegree / 2);
    return 2 * kEarthRadiusM * Asin(std::sqrt(half_dlat * half_dlat + cos_lat0 * cos_lat1 * half_dlon * half_dlon));
}

double CosOfDegrees(double degrees)
{
    return std::cos(degrees * kRadiansPerDegree);
}

} // namespace

double HaversineM(double lat0, double lon0, double lat1, double lon1)
{
    return LegM(lat0, CosOfDegrees(lat0), lon0, lat1, CosOfDegrees(lat1), lon1);
}

void ClimbCounter::Add(double elevation)
{
    if (seen_ == 0) {
        current_ = elevation;
        seen_ = 1;
        return;
    }
    AddSmoothed(seen_ == 1 ? current_ : 0.3 * before_ + 0.4 * current_ + 0.3 * elevation);
    before_ = current_;
    current_ = elevation;
    seen_ = 2;
}

void ClimbCounter::AddSmoothed(double elevation)
{
    last_ = elevation;
    if (!started_) {
        started_ = true;
        turn_ = extreme_ = elevation;
        return;
    }
    if (direction_ == 0) {
        if (std::abs(elevation - turn_) >= kClimbThresholdM) {
            direction_ = elevation > turn_ ? 1 : -1;
            extreme_ = elevation;
        }
    } else if ((elevation - extreme_) * direction_ > 0) {
        extreme_ = elevation;
    } else if ((extreme_ - elevation) * direction_ >= kClimbThresholdM) {
        (direction_ > 0 ? ascent_ : descent_) += std::abs(extreme_ - turn_);
        turn_ = extreme_;
        extreme_ = elevation;
        direction_ = -direction_;
    }
}

ClimbCounter ClimbCounter::Settled() const
{
    ClimbCounter settled = *this;
    if (seen_ > 0)
        settled.AddSmoothed(current_);
    if (!settled.started_)
        return settled;
    if (settled.direction_ == 0)
        settled.extreme_ = settled.turn_;
    else
        (settled.direction_ > 0 ? settled.ascent_ : settled.descent_) += std::abs(settled.extreme_ - settled.turn_);
    const double tail = settled.last_ - settled.extreme_;
    (tail > 0 ? settled.ascent_ : settled.descent_) += std::abs(tail);
    return settled;
}

PointValues PointValueReader::Read(const GpxPoint& point)
{
    PointValues values;
    values.lat = ParseGpxNumber(point.lat);
    values.lon = ParseGpxNumber(point.lon);
    if (point.ele)
        values.ele = ParseGpxNumber(*point.ele);
    if (point.time)
        values.seconds = times_.Read(*point.time);
    return values;
}

void TrackStats::Add(const GpxPoint& point, const PointValues& values)
{
    const auto& lat = values.lat;
    const auto& lon = values.lon;
    if (!lat || !lon)
        return;
    if (point.starts_run || runs_.empty()) {
        runs_.emplace_back();
        runs_.back().element = point.element;
    }
    Run& run = runs_.back();
    ++run.points;

    // A point off the globe (a latitude of 100, say) is counted but is no
    // end of a leg: the leg goes from the point before it to the point after.
    const bool on_globe = std::abs(*lat) <= 90 && std::abs(*lon) <= 180;
    if (on_globe) {
        const double cos_lat = CosOfDegrees(*lat);
        if (run.positioned) {
            const double leg = LegM(run.lat, run.cos_lat, run.lon, *lat, cos_lat, *lon);
            run.distance += leg;
            run.since_timed += leg;
        }
        run.positioned = true;
        run.lat = *lat;
        run.lon = *lon;
        run.cos_lat = cos_lat;
        Widen(run.bounds, Bounds{*lat, *lon, *lat, *lon});
    }

    const auto& elevation = values.ele;
    if (elevation) {
        Widen(run.min_ele, run.max_ele, *elevation);
        run.climb.Add(*elevation);
    } else {
        ++run.without_ele;
    }

    const auto& seconds = values.seconds;
    if (!seconds) {
        ++run.without_time;
        return;
    }
    if (on_globe) {
        if (run.previous_seconds) {
            // The leg from the latest point with a time, through any without one.
            const double elapsed = *seconds - *run.previous_seconds;
            if (elapsed > 0 && elapsed <= kPauseS && run.since_timed >= kStoppedSpeedMps * elapsed) {
                run.moving_time += elapsed;
                run.moving_distance += run.since_timed;
            }
        }
        run.previous_seconds = seconds;
        run.since_timed = 0;
    }
    // Routes and some exports hold times out of order: the span of the
    // times, not the first and last in the file, is the duration.
    if (!run.earliest_seconds || *seconds < *run.earliest_seconds) {
        run.earliest_seconds = seconds;
        CopyText(run.earliest_time, TrimmedText(*point.time));
    }
    if (!run.latest_seconds || *seconds >= *run.latest_seconds) {
        run.latest_seconds = seconds;
        CopyText(run.latest_time, TrimmedText(*point.time));
    }
}

RunFigures TrackStats::FiguresOf(const Run& run)
{
    RunFigures figures;
    figures.element = run.element;
    figures.points = run.points;
    figures.points_without_time = run.without_time;
    figures.points_without_ele = run.without_ele;
    figures.distance_m = run.distance;
    figures.ascent_m = run.climb.Ascent();
    figures.descent_m = run.climb.Descent();
    figures.min_ele_m = run.min_ele;
    figures.max_ele_m = run.max_ele;
    figures.bounds = run.bounds;
    if (run.earliest_seconds) {
        figures.start_time = run.earliest_time;
        figures.end_time = run.latest_time;
        figures.duration_s = *run.latest_seconds - *run.earliest_seconds;
        figures.moving_time_s = run.moving_time;
        figures.avg_speed_mps = Ratio(run.distance, figures.duration_s);
        figures.moving_speed_mps = Ratio(run.moving_distance, figures.moving_time_s);
    }
    return figures;
}

TrackFigures TrackStats::Result() const
{
    TrackFigures result;
    Figures& total = result.total;
    const bool has_path =
        std::any_of(runs_.begin(), runs_.end(), [](const Run& run) { return run.element != PointElement::Waypoint; });
    double moving_distance = 0;
    std::optional<double> earliest_seconds;
    std::optional<double> latest_seconds;
    for (const Run& run : runs_) {
        result.runs.push_back(FiguresOf(run));
        const RunFigures& figures = result.runs.back();
        total.points += figures.points;
        total.points_without_time += figures.points_without_time;
        total.points_without_ele += figures.points_without_ele;
        if (figures.min_ele_m)
            Widen(total.min_ele_m, total.max_ele_m, *figures.min_ele_m);
        if (figures.max_ele_m)
            Widen(total.min_ele_m, total.max_ele_m, *figures.max_ele_m);
        if (run.bounds)
            Widen(total.bounds, *run.bounds);

        if (has_path && run.element == PointElement::Waypoint)
            continue;
        total.distance_m += figures.distance_m;
        total.ascent_m += figures.ascent_m;
        total.descent_m += figures.descent_m;
        if (!run.earliest_seconds)
            continue;
        if (!earliest_seconds || *run.earliest_seconds < *earliest_seconds) {
            earliest_seconds = run.earliest_seconds;
            total.start_time = figures.start_time;
        }
        if (!latest_seconds || *run.latest_seconds >= *latest_seconds) {
            latest_seconds = run.latest_seconds;
            total.end_time = figures.end_time;
        }
        total.moving_time_s = total.moving_time_s.value_or(0) + run.moving_time;
        moving_distance += run.moving_distance;
    }
    if (earliest_seconds) {
        total.duration_s = *latest_seconds - *earliest_seconds;
        total.avg_speed_mps = Ratio(total.distance_m, total.duration_s);
        total.moving_speed_mps = Ratio(moving_distance, total.moving_time_s);
    }
    return result;
}

} // namespace plotwise
