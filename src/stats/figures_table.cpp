#include "stats/figures_table.h"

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

std::string Metres(const std::optional<double>& metres)
{
    return metres ? Format("%.0f m", *metres) : kUnknown;
}

std::string Clock(const std::optional<double>& seconds)
{
    if (!seconds)
        return kUnknown;
    const long long whole = std::llround(std::abs(*seconds));
    char text[64];
    std::snprintf(text, sizeof text, "%s%lld:%02lld:%02lld", *seconds < 0 ? "-" : "", whole / 3600, whole / 60 % 60,
                  whole % 60);
    return text;
}

std::string Speed(const std::optional<double>& metres_per_second)
{
    return metres_per_second ? Format("%.1f km/h", *metres_per_second * 3.6) : kUnknown;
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

std::string FiguresTable(std::string_view file, const TrackFigures& figures)
{
    const Figures& total = figures.total;
    std::vector<std::pair<const char*, std::string>> rows = {
        {"Points", std::to_string(total.points)},
        {"Runs", RunCount(figures)},
        {"Distance", Format("%.3f km", total.distance_m / 1000)},
        {"Ascent", Metres(total.ascent_m)},
        {"Descent", Metres(total.descent_m)},
        {"Lowest", Metres(total.min_ele_m)},
        {"Highest", Metres(total.max_ele_m)},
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
