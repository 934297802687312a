#include "stats/figures_json.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace plotwise {
namespace {

using json = nlohmann::ordered_json;

json Number(const std::optional<double>& value, double steps)
{
    return value ? json(JsonFigure(*value, steps)) : json(nullptr);
}

json Text(const std::optional<std::string>& value)
{
    return value ? json(*value) : json(nullptr);
}

// The keys shared by a file's figures and a run's, in the order printed.
void AddFigures(json& object, const Figures& figures)
{
    object["distance_m"] = JsonFigure(figures.distance_m, kDistanceSteps);
    object["ascent_m"] = JsonFigure(figures.ascent_m, kDistanceSteps);
    object["descent_m"] = JsonFigure(figures.descent_m, kDistanceSteps);
    object["min_ele_m"] = Number(figures.min_ele_m, kElevationSteps);
    object["max_ele_m"] = Number(figures.max_ele_m, kElevationSteps);
    object["start_time"] = Text(figures.start_time);
    object["end_time"] = Text(figures.end_time);
    object["duration_s"] = Number(figures.duration_s, kSecondsSteps);
    object["elapsed_s"] = Number(figures.elapsed_s, kSecondsSteps);
    object["moving_time_s"] = Number(figures.moving_time_s, kSecondsSteps);
    object["avg_speed_mps"] = Number(figures.avg_speed_mps, kSpeedSteps);
    object["moving_speed_mps"] = Number(figures.moving_speed_mps, kSpeedSteps);
    object["points_without_time"] = figures.points_without_time;
    object["points_without_ele"] = figures.points_without_ele;
}

json BoundsJson(const std::optional<Bounds>& bounds)
{
    if (!bounds)
        return nullptr;
    return json::array(
        {json::array({bounds->min_lat, bounds->min_lon}), json::array({bounds->max_lat, bounds->max_lon})});
}

const char* KindName(PointElement element)
{
    switch (element) {
    case PointElement::Waypoint:
        return "waypoints";
    case PointElement::RoutePoint:
        return "route";
    case PointElement::TrackPoint:
        break;
    }
    return "track";
}

} // namespace

// Figures carry no more digits than they mean.
double JsonFigure(double value, double steps)
{
    return std::round(value * steps) / steps;
}

nlohmann::ordered_json FileFiguresJson(std::string_view file, const TrackFigures& figures)
{
    json object = json::object();
    object["file"] = file;
    object["points"] = figures.total.points;
    object["runs"] = figures.run_count;
    object["runs_folded"] = figures.FoldedRuns();
    AddFigures(object, figures.total);
    return object;
}

nlohmann::ordered_json RunsFiguresJson(const TrackFigures& figures)
{
    json runs = json::array();
    for (std::size_t i = 0; i < figures.runs.size(); ++i) {
        const RunFigures& run = figures.runs[i];
        json object = json::object();
        object["run"] = i + 1;
        object["kind"] = KindName(run.element);
        object["points"] = run.points;
        AddFigures(object, run);
        object["bounds"] = BoundsJson(run.bounds);
        runs.push_back(std::move(object));
    }
    return runs;
}

std::string PageFiguresJson(const TrackFigures& figures)
{
    json total = json::object();
    total["points"] = figures.total.points;
    total["runs"] = figures.run_count;
    total["runs_folded"] = figures.FoldedRuns();
    AddFigures(total, figures.total);
    total["bounds"] = BoundsJson(figures.total.bounds);
    return JsonText(json{{"total", std::move(total)}, {"runs", RunsFiguresJson(figures)}});
}

std::string JsonText(const nlohmann::ordered_json& value)
{
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace plotwise
