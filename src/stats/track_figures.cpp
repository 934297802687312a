#include "stats/track_figures.h"

#include "values/iso_time.h"
#include "values/xml_references.h"
#include "values/xml_space.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numbers>
#include <type_traits>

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

[[gnu::always_inline]] inline void Widen(std::optional<Bounds>& bounds, const Bounds& more)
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

// Made twice by GCC, for processors with and without 256-bit vector
// registers, and chosen as the program starts. Clang 14 refuses to pass
// vectors to the helpers below from such a clone, inlined or not; under
// ThreadSanitizer the choosing code would run before the sanitizer is set up.
#if defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define WITH_AND_WITHOUT_AVX [[gnu::target_clones("avx", "default")]]
#else
#define WITH_AND_WITHOUT_AVX
#endif

// A few points' values side by side, which each step works on at once where
// the processor has vector registers (GCC's and Clang's vector extension);
// the series below are written once for a value and for lanes of them, so
// that a lane gives what the value would bit for bit.
constexpr std::size_t kLanes = 4;
using Lanes [[gnu::vector_size(kLanes * sizeof(double))]] = double;

// sin(x)^2, by its Taylor series, for |x| < kSmallAngle: a track's legs are
// short, and this is several times quicker than the general sine. In pairs
// (Estrin's scheme), for a short chain of dependent steps.
template <typename T>
[[gnu::always_inline]] inline T SinSquaredSeries(T x)
{
    const T x2 = x * x;
    const T x4 = x2 * x2;
    return x2 * ((1 + x2 * (-1.0 / 3)) + x4 * ((2.0 / 45 + x2 * (-1.0 / 315)) + x4 * (2.0 / 14175)));
}

[[gnu::always_inline]] inline double SinSquared(double x)
{
    if (x * x >= kSmallAngle * kSmallAngle) {
        const double sine = std::sin(x);
        return sine * sine;
    }
    return SinSquaredSeries(x);
}

// asin(root), root the square root of `square`, likewise for square <
// kSmallAngle^2. The series is in the square itself, so that it is summed
// while the root is taken.
template <typename T>
[[gnu::always_inline]] inline T AsinOfRootSeries(T square, T root)
{
    const T square2 = square * square;
    return root + root * (square * ((1.0 / 6 + square * (3.0 / 40)) +
                                    square2 * ((5.0 / 112 + square * (35.0 / 1152)) + square2 * (63.0 / 2816))));
}

[[gnu::always_inline]] inline double AsinOfRoot(double square)
{
    const double root = std::sqrt(square);
    if (square >= kSmallAngle * kSmallAngle)
        return std::asin(root);
    return AsinOfRootSeries(square, root);
}

// The haversine formula with the cosines of both latitudes given, so that a
// track computes each point's cosine once; for a value or for lanes of them
// alike, so that the two give the same bits. `sin_squared` gives sin^2 of a
// half difference, `asin_of_root` asin of the square root of a square.
template <typename T, typename SinSquaredOf, typename AsinOfRootOf>
[[gnu::always_inline]] inline T Haversine(T lat0, T cos_lat0, T lon0, T lat1, T cos_lat1, T lon1,
                                          SinSquaredOf sin_squared, AsinOfRootOf asin_of_root)
{
    // The haversines of the differences: sin^2 of their halves.
    const T hav_dlat = sin_squared((lat1 - lat0) * kRadiansPerDegree / 2);
    const T hav_dlon = sin_squared((lon1 - lon0) * kRadiansPerDegree / 2);
    return 2 * kEarthRadiusM * asin_of_root(hav_dlat + cos_lat0 * cos_lat1 * hav_dlon);
}

[[gnu::always_inline]] inline double LegM(double lat0, double cos_lat0, double lon0, double lat1, double cos_lat1,
                                          double lon1)
{
    return Haversine(
        lat0, cos_lat0, lon0, lat1, cos_lat1, lon1, [](double x) { return SinSquared(x); },
        [](double square) { return AsinOfRoot(square); });
}

// cos(x) for |x| <= pi/2, by its Taylor series to the term in x^22, whose
// error there is below 1e-19: a few multiplications, where the general
// cosine costs several times more, once for every point of a track. Summed
// in pairs and quadruples (Estrin's scheme) rather than one term after the
// other, so that the chain of dependent steps is five long instead of twelve.
template <typename T>
[[gnu::always_inline]] inline T CosSeries(T x)
{
    const T y = x * x;
    const T y2 = y * y;
    const T y4 = y2 * y2;
    const T y8 = y4 * y4;
    const T low = (1 + y * (-1.0 / 2)) + y2 * (1.0 / 24 + y * (-1.0 / 720));
    const T middle = (1.0 / 40320 + y * (-1.0 / 3628800)) + y2 * (1.0 / 479001600 + y * (-1.0 / 87178291200));
    const T high = (1.0 / 20922789888000 + y * (-1.0 / 6402373705728000)) +
                   y2 * (1.0 / 2432902008176640000.0 + y * (-1.0 / 1124000727777607680000.0));
    return low + y4 * middle + y8 * high;
}

[[gnu::always_inline]] inline double CosOfDegrees(double degrees)
{
    const double x = degrees * kRadiansPerDegree;
    if (degrees * degrees > 90 * 90)
        return std::cos(x);
    return CosSeries(x);
}

[[gnu::always_inline]] inline Lanes LoadLanes(const double* from)
{
    Lanes lanes;
    std::memcpy(&lanes, from, sizeof lanes);
    return lanes;
}

[[gnu::always_inline]] inline void StoreLanes(double* to, Lanes lanes)
{
    std::memcpy(to, &lanes, sizeof lanes);
}

[[gnu::always_inline]] inline Lanes SqrtOfLanes(Lanes square)
{
    Lanes root;
    for (std::size_t lane = 0; lane < kLanes; ++lane)
        root[lane] = std::sqrt(square[lane]);
    return root;
}

[[gnu::always_inline]] inline Lanes MaxOfLanes(Lanes a, Lanes b)
{
    return a > b ? a : b;
}

[[gnu::always_inline]] inline double MaxLane(Lanes lanes)
{
    double most = lanes[0];
    for (std::size_t lane = 1; lane < kLanes; ++lane)
        most = std::max(most, lanes[lane]);
    return most;
}

// The legs from point i to point i + 1 for i below `count`, with the
// cosines of the latitudes of points 1 to `count` (point 0's is given), a few
// points a step. The arrays have room for kLanes points more, which are made
// copies of the last: legs of nothing, worked out and not used.
WITH_AND_WITHOUT_AVX void WorkOutLegs(double* lat, double* lon, double* cos_lat, double* legs, std::size_t count)
{
    for (std::size_t i = count + 1; i <= count + kLanes; ++i) {
        lat[i] = lat[count];
        lon[i] = lon[count];
    }
    // The widest latitude, and the largest of the squares whose series are
    // used, tell whether any point needs the general functions.
    Lanes widest{};
    for (std::size_t i = 1; i <= count; i += kLanes) {
        const Lanes degrees = LoadLanes(lat + i);
        widest = MaxOfLanes(widest, degrees * degrees);
        StoreLanes(cos_lat + i, CosSeries(degrees * kRadiansPerDegree));
    }
    Lanes largest{};
    const auto sin_squared = [&largest](Lanes x) {
        largest = MaxOfLanes(largest, x * x);
        return SinSquaredSeries(x);
    };
    const auto asin_of_root = [&largest](Lanes square) {
        largest = MaxOfLanes(largest, square);
        return AsinOfRootSeries(square, SqrtOfLanes(square));
    };
    for (std::size_t i = 0; i < count; i += kLanes) {
        StoreLanes(legs + i,
                   Haversine(LoadLanes(lat + i), LoadLanes(cos_lat + i), LoadLanes(lon + i), LoadLanes(lat + i + 1),
                             LoadLanes(cos_lat + i + 1), LoadLanes(lon + i + 1), sin_squared, asin_of_root));
    }
    // A batch with a long leg, or a latitude off the globe, is worked out a
    // point at a time by the general functions where the series do not hold;
    // where they do, the two give the same.
    if (MaxLane(widest) > 90 * 90 || MaxLane(largest) >= kSmallAngle * kSmallAngle) {
        for (std::size_t i = 1; i <= count; ++i)
            cos_lat[i] = CosOfDegrees(lat[i]);
        for (std::size_t i = 0; i < count; ++i)
            legs[i] = LegM(lat[i], cos_lat[i], lon[i], lat[i + 1], cos_lat[i + 1], lon[i + 1]);
    }
}

} // namespace

double HaversineM(double lat0, double lon0, double lat1, double lon1)
{
    return LegM(lat0, CosOfDegrees(lat0), lon0, lat1, CosOfDegrees(lat1), lon1);
}

void ClimbCounter::Clear()
{
    std::vector<Sample> window = std::move(window_);
    *this = ClimbCounter{};
    window_ = std::move(window);
}

// A point's window is known once as many points have come after it as it
// may take on a side: both of its ends only ever move forward, so a running
// sum smooths each point at the cost of a few additions.
void ClimbCounter::Add(double along_m, double elevation)
{
    if (window_.empty())
        window_.resize(kWindowPoints);
    At(end_++) = Sample{along_m, elevation};
    while (centre_ < end_ && end_ - 1 - centre_ >= std::min(kClimbWindowSidePoints, centre_))
        SmoothCentre(end_, false);
}

void ClimbCounter::Break()
{
    FinishStretch();
}

void ClimbCounter::SmoothCentre(std::uint64_t count, bool final)
{
    const std::uint64_t centre = centre_;
    std::uint64_t side = std::min(kClimbWindowSidePoints, centre);
    if (final)
        side = std::min(side, count - 1 - centre);
    const double along = At(centre).along;
    while (hi_ < count && hi_ <= centre + side && At(hi_).along <= along + kClimbWindowM)
        sum_ += At(hi_++).elevation;
    while (lo_ < centre && (lo_ + side < centre || At(lo_).along < along - kClimbWindowM))
        sum_ -= At(lo_++).elevation;
    // A window of the point alone gives its elevation exactly, whatever the
    // sum has gathered in rounding.
    if (hi_ - lo_ == 1)
        sum_ = At(centre).elevation;
    AddSmoothed(sum_ / static_cast<double>(hi_ - lo_));
    ++centre_;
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

void ClimbCounter::FinishStretch()
{
    if (end_ == 0)
        return;
    // The last point is known now: the windows narrow towards it.
    while (centre_ < end_)
        SmoothCentre(end_, true);
    if (direction_ == 0)
        extreme_ = turn_;
    else
        (direction_ > 0 ? ascent_ : descent_) += std::abs(extreme_ - turn_);
    const double tail = last_ - extreme_;
    (tail > 0 ? ascent_ : descent_) += std::abs(tail);
    lo_ = hi_ = centre_ = end_ = 0;
    sum_ = 0;
    started_ = false;
    direction_ = 0;
}

std::pair<double, double> ClimbCounter::Totals() const
{
    // A stretch of one point climbs nothing: most runs of a file of many
    // one-point tracks end here, without a copy of the window.
    if (end_ <= 1)
        return {ascent_, descent_};
    ClimbCounter settled = *this;
    settled.FinishStretch();
    return {settled.ascent_, settled.descent_};
}

namespace {

// A run's name as its figures keep it: references read, and at most
// kLongestRunName bytes, cut before a character, as the figures keep a
// thousand runs.
std::string NameForFigures(std::string_view markup)
{
    std::string name = ReadXmlReferences(TrimmedText(markup));
    if (name.size() > kLongestRunName) {
        std::size_t cut = kLongestRunName;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.resize(cut);
    }
    return name;
}

} // namespace

void TrackStats::StartRun(const TrackPoint& point)
{
    FinishRun();
    ClimbCounter climb = std::move(run_.climb);
    climb.Clear();
    run_ = Run{};
    run_.climb = std::move(climb);
    moving_.Clear();
    run_.element = point.element;
    if (point.run_name)
        run_.name = NameForFigures(*point.run_name);
    if (point.run_sport) {
        run_.sport = NameForFigures(*point.run_sport);
        if (!sport_)
            sport_ = run_.sport;
    }
    has_run_ = true;
    ++run_count_;
}

void TrackStats::Point(const TrackPoint& point)
{
    if (point.starts_run || !has_run_)
        StartRun(point);
    Run& run = run_;
    const double lat = point.latitude;
    const double lon = point.longitude;
    const bool path = run.element != PointElement::Waypoint;
    ++run.points;
    Widen(run.bounds, Bounds{lat, lon, lat, lon});
    if (point.sensors != nullptr && path)
        run.sensors.Add(*point.sensors);
    if (point.ele)
        Widen(run.min_ele, run.max_ele, point.elevation);
    else
        ++run.without_ele;
    const auto& seconds = point.seconds;
    if (seconds) {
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
    } else {
        ++run.without_time;
    }
    // Waypoints are places, not a path: no legs, climb or speeds.
    if (!path)
        return;
    PendingLegs& pending = pending_;
    const std::size_t at = pending.count;
    pending.lat[at + 1] = lat;
    pending.lon[at + 1] = lon;
    pending.elevation[at] = point.elevation;
    pending.seconds[at] = seconds.value_or(0);
    pending.readings[at] =
        static_cast<std::uint8_t>((point.ele ? PendingLegs::kElevation : 0) | (seconds ? PendingLegs::kSeconds : 0) |
                                  (point.starts_segment ? PendingLegs::kStartsSegment : 0));
    if (++pending.count == PendingLegs::kPoints)
        FigurePendingLegs();
}

void TrackStats::FigurePendingLegs()
{
    PendingLegs& pending = pending_;
    const std::size_t count = pending.count;
    if (count == 0)
        return;
    double* const lat = pending.lat.data();
    double* const lon = pending.lon.data();
    double* const cos_lat = pending.cos_lat.data();
    double* const legs = pending.legs.data();
    if (!pending.follows_point) {
        lat[0] = lat[1];
        lon[0] = lon[1];
        cos_lat[0] = CosOfDegrees(lat[0]);
    }
    // A run of one point, as in a file of a million one-point tracks, has
    // one leg of nothing.
    if (count == 1 && !pending.follows_point) {
        cos_lat[1] = cos_lat[0];
        legs[0] = 0;
    } else {
        WorkOutLegs(lat, lon, cos_lat, legs, count);
    }

    Run& run = run_;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t readings = pending.readings[i];
        if ((readings & PendingLegs::kStartsSegment) == 0) [[likely]] {
            run.distance += legs[i];
            run.since_timed += legs[i];
        } else {
            // The step into a new segment is no leg: the device lost its fix
            // there, and the segments may even lie out of order in time. No
            // distance, no moving time, and the climb is counted apart.
            run.climb.Break();
            run.since_timed = 0;
            run.previous_seconds.reset();
            if (run.segment_earliest)
                run.earlier_segments_s += *run.segment_latest - *run.segment_earliest;
            run.segment_earliest.reset();
            run.segment_latest.reset();
        }
        if ((readings & PendingLegs::kElevation) != 0)
            run.climb.Add(run.distance, pending.elevation[i]);
        if ((readings & PendingLegs::kSeconds) != 0)
            AddTimedPoint(run, moving_, pending.seconds[i]);
    }
    lat[0] = lat[count];
    lon[0] = lon[count];
    cos_lat[0] = cos_lat[count];
    pending.follows_point = true;
    pending.count = 0;
}

// The leg from the latest point with a time, through any without one, to a
// point `seconds` from 1970, whose leg has been added.
void TrackStats::AddTimedPoint(Run& run, SpeedBins& moving, double seconds)
{
    Widen(run.segment_earliest, run.segment_latest, seconds);
    if (run.previous_seconds) {
        const double elapsed = seconds - *run.previous_seconds;
        // At equal times (rounded to the second) the leg goes on to the next.
        if (elapsed < 0) {
            run.times_in_order = false;
        } else if (elapsed > 0) {
            const double speed = run.since_timed / elapsed;
            if (speed > kFastestMps) {
                run.too_fast_distance += run.since_timed;
                run.too_fast_time += elapsed;
            } else if (elapsed <= kPauseS && speed >= kStoppedSpeedMps) {
                const double steps = speed / kStoppedSpeedMps;
                const double steps2 = steps * steps;
                // The binary exponent of steps^8: bins 2^(1/8) apart, read
                // from the bits (the speed is at least one step, and finite).
                const auto exponent =
                    static_cast<int>((std::bit_cast<std::uint64_t>(steps2 * steps2 * steps2 * steps2) >> 52) - 1023);
                const int bin = std::min(exponent, kSpeedBins - 1);
                moving.legs[static_cast<std::size_t>(bin)].seconds += elapsed;
                moving.legs[static_cast<std::size_t>(bin)].metres += run.since_timed;
                moving.used = true;
            }
        }
    }
    if (!run.previous_seconds || seconds != *run.previous_seconds) {
        run.previous_seconds = seconds;
        run.since_timed = 0;
    }
}

// A track's times tell a journey when they are in order within each of its
// segments and most of its time did not go on legs faster than anything
// travels. A route's times are planned, not recorded (stamped as its points
// were placed, days apart, or second by second): a route has neither a
// duration nor speeds, however its times run.
bool TrackStats::TimesOfAJourney(const Run& run)
{
    return run.element == PointElement::TrackPoint && run.earliest_seconds && run.times_in_order &&
           run.too_fast_time <= TimeInSegments(run) / 2;
}

// A track's duration: the spans of its segments, summed.
double TrackStats::TimeInSegments(const Run& run)
{
    return run.earlier_segments_s + (run.segment_earliest ? *run.segment_latest - *run.segment_earliest : 0);
}

// A run's speeds need its times in order, on at least two points and on
// kTimedShareForSpeed of them, and at most half its time on legs too fast. A moving leg whose bin starts more than
// kJumpFactor above the end of the bin that holds the run's median moving
// second is a jump: 2^(27/8) is the first step of bins beyond ten times.
TrackStats::RunSpeeds TrackStats::SpeedsOf(const Run& run, const SpeedBins& moving)
{
    RunSpeeds speeds;
    const std::uint64_t timed = run.points - run.without_time;
    if (!TimesOfAJourney(run) || timed < 2 ||
        static_cast<double>(timed) < kTimedShareForSpeed * static_cast<double>(run.points))
        return speeds;
    constexpr int kJumpBins = 27;
    double moving_time = 0;
    for (const SpeedBin& bin : moving.legs)
        moving_time += bin.seconds;
    int median = 0;
    for (double seconds = 0; median < kSpeedBins; ++median) {
        seconds += moving.legs[static_cast<std::size_t>(median)].seconds;
        if (seconds >= moving_time / 2)
            break;
    }
    double jumps = 0;
    for (int bin = 0; bin < kSpeedBins; ++bin) {
        const SpeedBin& legs = moving.legs[static_cast<std::size_t>(bin)];
        if (bin > median + kJumpBins) {
            jumps += legs.metres;
        } else {
            speeds.moving_time += legs.seconds;
            speeds.moving_distance += legs.metres;
        }
    }
    speeds.known = true;
    speeds.duration = TimeInSegments(run);
    speeds.distance = run.distance - run.too_fast_distance - jumps;
    return speeds;
}

RunFigures TrackStats::FiguresOf(const Run& run, const RunSpeeds& speeds)
{
    RunFigures figures;
    figures.element = run.element;
    figures.name = run.name;
    figures.sport = run.sport;
    figures.points = run.points;
    figures.points_without_time = run.without_time;
    figures.points_without_ele = run.without_ele;
    figures.distance_m = run.distance;
    const auto [ascent, descent] = run.climb.Totals();
    figures.ascent_m = ascent;
    figures.descent_m = descent;
    figures.min_ele_m = run.min_ele;
    figures.max_ele_m = run.max_ele;
    figures.bounds = run.bounds;
    figures.sensors = run.sensors;
    if (run.earliest_seconds) {
        figures.start_time = run.earliest_time;
        figures.end_time = run.latest_time;
        figures.times_recorded = run.element == PointElement::TrackPoint;
        figures.elapsed_s = *run.latest_seconds - *run.earliest_seconds;
        if (TimesOfAJourney(run))
            figures.duration_s = TimeInSegments(run);
    }
    if (speeds.known) {
        figures.moving_time_s = speeds.moving_time;
        figures.avg_speed_mps = Ratio(speeds.distance, speeds.duration);
        figures.moving_speed_mps = Ratio(speeds.moving_distance, speeds.moving_time);
    }
    return figures;
}

// Adds the point counts of `part` to `total`, and widens the total's bounds
// to take in `part_bounds`.
void AddCountsAndBounds(Figures& total, const Figures& part, const std::optional<Bounds>& part_bounds)
{
    total.points += part.points;
    total.points_without_time += part.points_without_time;
    total.points_without_ele += part.points_without_ele;
    if (part_bounds)
        Widen(total.bounds, *part_bounds);
}

void TrackStats::Sums::Add(const Run& run, const RunFigures& run_figures, const RunSpeeds& speeds)
{
    any = true;
    Figures& total = figures;
    AddCountsAndBounds(total, run_figures, run.bounds);
    if (run_figures.min_ele_m)
        Widen(total.min_ele_m, total.max_ele_m, *run_figures.min_ele_m);
    if (run_figures.max_ele_m)
        Widen(total.min_ele_m, total.max_ele_m, *run_figures.max_ele_m);
    total.distance_m += run_figures.distance_m;
    total.ascent_m += run_figures.ascent_m;
    total.descent_m += run_figures.descent_m;
    total.sensors.Add(run_figures.sensors);
    if (run_figures.duration_s)
        duration = duration.value_or(0) + *run_figures.duration_s;
    if (!speeds.known)
        return;
    any_speeds = true;
    total.moving_time_s = total.moving_time_s.value_or(0) + speeds.moving_time;
    moving_distance += speeds.moving_distance;
    speed_distance += speeds.distance;
    speed_duration += speeds.duration;
}

void TrackStats::TimeSpan::Add(const Run& run, const RunFigures& figures)
{
    if (!run.earliest_seconds)
        return;
    if (!earliest_seconds || *run.earliest_seconds < *earliest_seconds) {
        earliest_seconds = run.earliest_seconds;
        start_time = figures.start_time;
    }
    if (!latest_seconds || *run.latest_seconds >= *latest_seconds) {
        latest_seconds = run.latest_seconds;
        end_time = figures.end_time;
    }
}

void TrackStats::FinishRun()
{
    if (!has_run_)
        return;
    FigurePendingLegs();
    pending_.follows_point = false;
    const RunSpeeds speeds = SpeedsOf(run_, moving_);
    RunFigures figures = FiguresOf(run_, speeds);
    (run_.element == PointElement::Waypoint ? waypoints_ : path_).Add(run_, figures, speeds);
    (run_.element == PointElement::TrackPoint ? track_times_ : other_times_).Add(run_, figures);
    if (kept_.size() < kKeptRuns)
        kept_.push_back(std::move(figures));
    has_run_ = false;
}

void TrackStats::RecordWithoutPosition(std::optional<std::string_view> time, std::optional<double> seconds,
                                       const PointSensors* sensors)
{
    Positionless& records = positionless_;
    if (sensors != nullptr)
        records.sensors.Add(*sensors);
    if (!seconds || !time)
        return;
    if (!records.earliest_seconds || *seconds < *records.earliest_seconds) {
        records.earliest_seconds = seconds;
        CopyText(records.earliest_time, TrimmedText(*time));
    }
    if (!records.latest_seconds || *seconds >= *records.latest_seconds) {
        records.latest_seconds = seconds;
        CopyText(records.latest_time, TrimmedText(*time));
    }
}

TrackFigures TrackStats::Result() const
{
    // The run still open is summed into copies, so that more points may come.
    TrackStats finished = *this;
    finished.FinishRun();
    TrackFigures result;
    result.runs = std::move(finished.kept_);
    result.run_count = run_count_;
    result.sport = sport_;
    const Sums& path = finished.path_;
    const Sums& waypoints = finished.waypoints_;
    Figures& total = result.total;
    total = path.any ? path.figures : waypoints.figures;
    // Waypoints count among the points and widen the map, but their
    // elevations are of places off the path.
    if (path.any && waypoints.any)
        AddCountsAndBounds(total, waypoints.figures, waypoints.figures.bounds);
    const TimeSpan& times = finished.track_times_.earliest_seconds ? finished.track_times_ : finished.other_times_;
    total.start_time = times.start_time;
    total.end_time = times.end_time;
    total.times_recorded = finished.track_times_.earliest_seconds.has_value();
    if (times.earliest_seconds)
        total.elapsed_s = *times.latest_seconds - *times.earliest_seconds;
    // Only tracks have durations and speeds.
    total.duration_s = path.duration;
    if (path.any_speeds) {
        total.avg_speed_mps = Ratio(path.speed_distance, path.speed_duration);
        total.moving_speed_mps = Ratio(path.moving_distance, total.moving_time_s);
    }
    // An activity without positions still has its time and its readings.
    if (total.points == 0) {
        const Positionless& records = positionless_;
        total.sensors = records.sensors;
        if (records.earliest_seconds) {
            total.start_time = records.earliest_time;
            total.end_time = records.latest_time;
            total.times_recorded = true;
            total.elapsed_s = *records.latest_seconds - *records.earliest_seconds;
            total.duration_s = total.elapsed_s;
        }
    }
    return result;
}

void AddFileFigures(TrackFigures& total, const TrackFigures& file)
{
    Figures& sum = total.total;
    const Figures& more = file.total;
    const auto add = [](std::optional<double>& to, const std::optional<double>& value) {
        if (value)
            to = to.value_or(0) + *value;
    };
    const auto pick = [](std::optional<double>& to, const std::optional<double>& value, auto better) {
        if (value && (!to || better(*value, *to)))
            to = value;
    };
    // Speeds as distances kept up over times, before the times are summed.
    const auto weighted = [](const std::optional<double>& speed, const std::optional<double>& time) {
        return speed && time ? *speed * *time : 0.0;
    };
    const double speed_distance =
        weighted(sum.avg_speed_mps, sum.duration_s) + weighted(more.avg_speed_mps, more.duration_s);
    const double moving_distance =
        weighted(sum.moving_speed_mps, sum.moving_time_s) + weighted(more.moving_speed_mps, more.moving_time_s);
    const double speed_time =
        (sum.avg_speed_mps ? sum.duration_s.value_or(0) : 0) + (more.avg_speed_mps ? more.duration_s.value_or(0) : 0);
    const double moving_speed_time = (sum.moving_speed_mps ? sum.moving_time_s.value_or(0) : 0) +
                                     (more.moving_speed_mps ? more.moving_time_s.value_or(0) : 0);

    sum.points += more.points;
    sum.points_without_time += more.points_without_time;
    sum.points_without_ele += more.points_without_ele;
    sum.distance_m += more.distance_m;
    sum.ascent_m += more.ascent_m;
    sum.descent_m += more.descent_m;
    pick(sum.min_ele_m, more.min_ele_m, std::less<>());
    pick(sum.max_ele_m, more.max_ele_m, std::greater<>());
    add(sum.duration_s, more.duration_s);
    add(sum.moving_time_s, more.moving_time_s);
    if (speed_time > 0)
        sum.avg_speed_mps = speed_distance / speed_time;
    if (moving_speed_time > 0)
        sum.moving_speed_mps = moving_distance / moving_speed_time;
    const auto seconds = [](const std::optional<std::string>& time) {
        return time ? ParseIsoTime(*time) : std::nullopt;
    };
    // Recorded times outrank planned ones: a route stamped years before
    // does not stretch the span of a season's tracks.
    if (more.times_recorded && !sum.times_recorded) {
        sum.start_time.reset();
        sum.end_time.reset();
        sum.elapsed_s.reset();
        sum.times_recorded = true;
    }
    if (more.times_recorded == sum.times_recorded) {
        if (const auto start = seconds(more.start_time);
            start && (!seconds(sum.start_time) || *start < *seconds(sum.start_time)))
            sum.start_time = more.start_time;
        if (const auto end = seconds(more.end_time); end && (!seconds(sum.end_time) || *end > *seconds(sum.end_time)))
            sum.end_time = more.end_time;
        if (const auto start = seconds(sum.start_time), end = seconds(sum.end_time); start && end)
            sum.elapsed_s = *end - *start;
    }
    if (more.bounds) {
        if (!sum.bounds) {
            sum.bounds = more.bounds;
        } else {
            sum.bounds->min_lat = std::min(sum.bounds->min_lat, more.bounds->min_lat);
            sum.bounds->min_lon = std::min(sum.bounds->min_lon, more.bounds->min_lon);
            sum.bounds->max_lat = std::max(sum.bounds->max_lat, more.bounds->max_lat);
            sum.bounds->max_lon = std::max(sum.bounds->max_lon, more.bounds->max_lon);
        }
    }
    sum.sensors.Add(more.sensors);
    total.run_count += file.run_count;
    total.runs.clear();
    total.keeps_runs = false;
}

} // namespace plotwise
