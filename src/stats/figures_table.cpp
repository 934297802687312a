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

// Whole seconds as h:mm:ss, and from a day on as "20 d 05:31:12"; the sign
// before either. The keyless page's summary writes them so too.
std::string Clock(const std::optional<double>& seconds)
{
    if (!seconds)
        return kUnknown;
    constexpr long long kDay = 24 * 3600;
    const long long whole = std::llround(std::abs(JsonFigure(*seconds, kSecondsSteps)));
    const char* const sign = *seconds < 0 && whole > 0 ? "-" : "";
    char text[64];
    if (whole >= kDay)
        std::snprintf(text, sizeof text, "%s%lld d %02lld:%02lld:%02lld", sign, whole / kDay, whole / 3600 % 24,
                      whole / 60 % 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%s%lld:%02lld:%02lld", sign, whole / 3600, whole / 60 % 60, whole % 60);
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

// A sensor's lowest, mean and highest reading, from their JSON figures (a
// tenth), converted by `shown`, to `decimals` places.
std::string Readings(const SensorRange& range, const char* unit, int decimals, double (*shown)(double))
{
    const double steps = decimals > 0 ? 10 : 1;
    const auto reading = [&](double value) {
        char text[64];
        std::snprintf(text, sizeof text, "%.*f", decimals, RoundedTo(shown(JsonFigure(value, 10)), steps));
        return std::string(text);
    };
    return "min " + reading(*range.min) + " / avg " + reading(*range.Average()) + " / max " + reading(*range.max) +
           " " + unit;
}

double AsRead(double value)
{
    return value;
}

double Fahrenheit(double celsius)
{
    return celsius * 1.8 + 32;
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
    const bool metric = units == Units::Metric;
    const std::tuple<const char*, const SensorRange&, const char*, int, double (*)(double)> sensors[] = {
        {"Heart rate", total.sensors.heart_rate, "bpm", 0, AsRead},
        {"Cadence", total.sensors.cadence, "rpm", 0, AsRead},
        {"Power", total.sensors.power, "W", 0, AsRead},
        {"Temperature", total.sensors.temperature, metric ? "\u00B0C" : "\u00B0F", 1, metric ? AsRead : Fahrenheit}};
    for (const auto& [label, range, unit, decimals, shown] : sensors)
        if (range.count > 0)
            rows.emplace_back(label, Readings(range, unit, decimals, shown));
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
