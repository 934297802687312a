#pragma once

#include "stats/track_figures.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace plotwise {

/// How finely the JSON gives each kind of figure, in steps a unit: a tenth of
/// a metre of distance or climb, a centimetre of elevation, a millisecond, a
/// millimetre a second.
inline constexpr double kDistanceSteps = 10;
inline constexpr double kElevationSteps = 100;
inline constexpr double kSecondsSteps = 1000;
inline constexpr double kSpeedSteps = 1000;

/// `value` as the JSON gives it: to the nearest of `steps` a unit, halves
/// away from zero. The table and the keyless page show these, so the three
/// agree to the last digit shown.
double JsonFigure(double value, double steps);

/// The figures of a file as one object with exactly the keys file, sport (as
/// its file gives it), points,
/// runs, runs_folded (runs beyond kKeptRuns, in the total only), distance_m, ascent_m, descent_m, min_ele_m, max_ele_m,
/// start_time, end_time, duration_s (the runs' own time spans, summed), elapsed_s (earliest to
/// latest), moving_time_s, avg_speed_mps, moving_speed_mps, points_without_time,
/// points_without_ele, then the lowest, mean and highest reading of each
/// sensor on track and route points (hr_*_bpm, cadence_*_rpm, power_*_w,
/// temp_*_c, each min, avg, max); null where unknown.
nlohmann::ordered_json FileFiguresJson(std::string_view file, const TrackFigures& figures);

/// The text of FileFiguresJson as JsonText writes it, with "file" null for
/// none, built as text alone: nothing of the JSON library is left to destroy
/// when memory runs out while it is built.
std::string FileFiguresJsonText(std::optional<std::string_view> file, const TrackFigures& figures);

/// One object per kept run, in file order: run (counted from 1), kind ("track",
/// "route" or "waypoints"), name (the track's or route's, or null), sport (or
/// null), the figures of FileFiguresJson but file, sport and runs,
/// and bounds ([[min_lat, min_lon], [max_lat, max_lon]]).
nlohmann::ordered_json RunsFiguresJson(const TrackFigures& figures);

/// {"total": {...}, "runs": [...]} for a page: the total has the figures of
/// FileFiguresJson but file and sport, and bounds; the runs have no name. Compact; its only strings are kinds
/// and times that read as times, so it holds no '<' and may go into a page's
/// script as it is. Built as text alone, as FileFiguresJsonText is.
std::string PageFiguresJson(const TrackFigures& figures);

/// `value` as one line of JSON text; bytes that are not UTF-8 become U+FFFD.
std::string JsonText(const nlohmann::ordered_json& value);

} // namespace plotwise
