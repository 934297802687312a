#include "stats/figures_table.h"

#include "stats/figures_json.h"

#include <cmath>
#include <cstdio>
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
// digits shown, halves away from zero: the keyless page does the same with
// the same numbers, so page, table and JSON never tell two stories.
std::string Kilometres(double metres)
{
    return Format("%.3f km", std::round(JsonFigure(metres, kDistanceSteps)) / 1000);
}

std::string Metres(const std::optional<double>& metres, double steps)
{
    return metres ? std::to_string(std::llround(JsonFigure(*metres, steps))) + " m" : kUnknown;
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

std::string Speed(const std::optional<double>& metres_per_second)
{
    return metres_per_second
               ? Format("%.1f km/h", std::round(JsonFigure(*metres_per_second, kSpeedSteps) * 3.6 * 10) / 10)
               : kUnknown;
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

std::string FiguresTable(std::string_view file, const TrackFigures& figures)
{
    const Figures& total = figures.total;
    const std::vector<std::pair<const char*, std::string>> rows = {
        {"Points", std::to_string(total.points)},
        {"Runs", RunCount(figures)},
        {"Distance", Kilometres(total.distance_m)},
        {"Ascent", Metres(total.ascent_m, kDistanceSteps)},
        {"Descent", Metres(total.descent_m, kDistanceSteps)},
        {"Lowest", Metres(total.min_ele_m, kElevationSteps)},
        {"Highest", Metres(total.max_ele_m, kElevationSteps)},
        {"Start", total.start_time.value_or(kUnknown)},
        {"End", total.end_time.value_or(kUnknown)},
        {"Duration", Clock(total.duration_s)},
        {"Elapsed", Clock(total.elapsed_s)},
        {"Moving time", Clock(total.moving_time_s)},
        {"Average speed", Speed(total.avg_speed_mps)},
        {"Moving speed", Speed(total.moving_speed_mps)},
        {"Without time", Count(total.points_without_time, total.points)},
        {"Without elevation", Count(total.points_without_ele, total.points)},
    };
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
