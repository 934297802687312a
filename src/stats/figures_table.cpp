#include "stats/figures_table.h"

#include "stats/figures_json.h"

#include <cmath>
#include <cstdio>
#include <tuple>
#include <utility>
#include <vector>

namespace plotwise {
namespace {

constexpr const char* kUnknown = "-";

std::string Format(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Each figure is shown from its value in the JSON, rounded once more to the
// digits shown, halves away from zero (std::round): the keyless page does the
// same with the same numbers, so page, table and JSON never tell two stories.
double RoundedTo(double value, double steps)
{
    return std::round(value * steps) / steps;
}

std::string Distance(double metres, Units units)
{
    const double json = JsonFigure(metres, kDistanceSteps);
    // Whole metres first, as km / 1000 * 1000 would not give them back.
    if (units == Units::Metric)
        return Format("%.3f km", std::round(json) / 1000);
    return Format("%.3f mi", RoundedTo(json / kMetresPerMile, 1000));
}

std::string Height(const std::optional<double>& metres, double steps, Units units)
{
    if (!metres)
        return kUnknown;
    const double json = JsonFigure(*metres, steps);
    if (units == Units::Metric)
        return std::to_string(std::llround(json)) + " m";
    return std::to_string(std::llround(json / kMetresPerFoot)) + " ft";
}

std::string Clock(const std::optional<double>& seconds)
{
    if (!seconds)
        return kUnknown;
    const long long whole = std::llround(std::abs(JsonFigure(*seconds, kSecondsSteps)));
    char text[64];
    std::snprintf(text, sizeof text, "%s%lld:%02lld:%02lld", *seconds < 0 && whole > 0 ? "-" : "", whole / 3600,
                  whole / 60 % 60, whole % 60);
    return text;
}

std::string Speed(const std::optional<double>& metres_per_second, Units units)
{
    if (!metres_per_second)
        return kUnknown;
    const double json = JsonFigure(*metres_per_second, kSpeedSteps);
    if (units == Units::Metric)
        return Format("%.1f km/h", RoundedTo(json * 3.6, 10));
    return Format("%.1f mph", RoundedTo(json / kMetresPerSecondPerMph, 10));
}

std::string Readings(const SensorRange& range, const char* unit)
{
    return Format("min %.0f", *range.min) + Format(" / avg %.0f", *range.Average()) +
           Format(" / max %.0f ", *range.max) + unit;
}

std::string Count(std::uint64_t count, std::uint64_t of)
{
    return std::to_string(count) + " of " + std::to_string(of);
}

std::string RunCount(const TrackFigures& figures)
{
    std::string text = std::to_string(figures.run_count);
    if (figures.FoldedRuns() > 0)
        text += " (" + std::to_string(figures.FoldedRuns()) + " beyond the first " + std::to_string(kKeptRuns) +
                " in the total only)";
    return text;
}

} // namespace

std::string FiguresTable(std::string_view file, const TrackFigures& figures, Units units)
{
    const Figures& total = figures.total;
    std::vector<std::pair<const char*, std::string>> rows = {
        {"Points", std::to_string(total.points)},
        {"Runs", RunCount(figures)},
        {"Distance", Distance(total.distance_m, units)},
        {"Ascent", Height(total.ascent_m, kDistanceSteps, units)},
        {"Descent", Height(total.descent_m, kDistanceSteps, units)},
        {"Lowest", Height(total.min_ele_m, kElevationSteps, units)},
        {"Highest", Height(total.max_ele_m, kElevationSteps, units)},
        {"Start", total.start_time.value_or(kUnknown)},
        {"End", total.end_time.value_or(kUnknown)},
        {"Duration", Clock(total.duration_s)},
        {"Elapsed", Clock(total.elapsed_s)},
        {"Moving time", Clock(total.moving_time_s)},
        {"Average speed", Speed(total.avg_speed_mps, units)},
        {"Moving speed", Speed(total.moving_speed_mps, units)},
        {"Without time", Count(total.points_without_time, total.points)},
        {"Without elevation", Count(total.points_without_ele, total.points)},
    };
    // Sensors only where the file has them.
    const std::tuple<const char*, const SensorRange&, const char*> sensors[] = {
        {"Heart rate", total.sensors.heart_rate, "bpm"},
        {"Cadence", total.sensors.cadence, "rpm"},
        {"Power", total.sensors.power, "W"},
        {"Temperature", total.sensors.temperature, "\u00B0C"}};
    for (const auto& [label, range, unit] : sensors)
        if (range.count > 0)
            rows.emplace_back(label, Readings(range, unit));
    std::string table(file);
    table += '\n';
    for (const auto& [label, value] : rows) {
        std::string line = "  ";
        line += label;
        line.resize(22, ' ');
        table += line + value + '\n';
    }
    return table;
}

} // namespace plotwise
