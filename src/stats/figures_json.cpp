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

// A JSON object's text, written member by member with `object[key] =
// value`, each value as the JSON library writes it. Only text is built: an
// object or array of the library takes memory to be destroyed, and the
// program would end where memory ran out while one was being built.
class ObjectText {
public:
    explicit ObjectText(std::string& text) : text_(text) { text_ += '{'; }
    ~ObjectText() = default;
    ObjectText(const ObjectText&) = delete;
    ObjectText& operator=(const ObjectText&) = delete;

    class Member {
    public:
        explicit Member(std::string& text) : text_(text) {}
        void operator=(const json& scalar) { text_ += JsonText(scalar); }
        template <typename Value>
        void operator=(const Value& value)
        {
            *this = json(value);
        }
        // Text made already, such as an array.
        void SetText(std::string_view text) { text_ += text; }

    private:
        std::string& text_;
    };

    Member operator[](std::string_view key)
    {
        if (text_.back() != '{')
            text_ += ',';
        text_ += '"';
        text_ += key;
        text_ += "\":";
        return Member(text_);
    }
    void Close() { text_ += '}'; }

private:
    std::string& text_;
};

// The keys shared by a file's figures and a run's, in the order printed.
template <typename Object>
void AddFigures(Object& object, const Figures& figures)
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
    const std::pair<const char*, const SensorRange*> sensors[] = {{"hr_%s_bpm", &figures.sensors.heart_rate},
                                                                  {"cadence_%s_rpm", &figures.sensors.cadence},
                                                                  {"power_%s_w", &figures.sensors.power},
                                                                  {"temp_%s_c", &figures.sensors.temperature}};
    for (const auto& [pattern, range] : sensors) {
        const std::string_view key(pattern);
        const std::size_t at = key.find("%s");
        const auto name = [&](std::string_view which) {
            return std::string(key.substr(0, at)).append(which).append(key.substr(at + 2));
        };
        object[name("min")] = Number(range->min, 10);
        object[name("avg")] = Number(range->Average(), 10);
        object[name("max")] = Number(range->max, 10);
    }
}

json BoundsJson(const std::optional<Bounds>& bounds)
{
    if (!bounds)
        return nullptr;
    return json::array(
        {json::array({bounds->min_lat, bounds->min_lon}), json::array({bounds->max_lat, bounds->max_lon})});
}

// BoundsJson's text.
std::string BoundsText(const std::optional<Bounds>& bounds)
{
    if (!bounds)
        return "null";
    const auto number = [](double value) { return JsonText(json(value)); };
    return "[[" + number(bounds->min_lat) + "," + number(bounds->min_lon) + "],[" + number(bounds->max_lat) + "," +
           number(bounds->max_lon) + "]]";
}

template <typename Object>
void AddFileMembers(Object& object, const TrackFigures& figures)
{
    object["points"] = figures.total.points;
    object["runs"] = figures.run_count;
    object["runs_folded"] = figures.FoldedRuns();
    AddFigures(object, figures.total);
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
    object["sport"] = Text(figures.sport);
    AddFileMembers(object, figures);
    return object;
}

std::string FileFiguresJsonText(std::optional<std::string_view> file, const TrackFigures& figures)
{
    std::string text;
    ObjectText object(text);
    object["file"] = file ? json(std::string(*file)) : json(nullptr);
    object["sport"] = Text(figures.sport);
    AddFileMembers(object, figures);
    object.Close();
    return text;
}

nlohmann::ordered_json RunsFiguresJson(const TrackFigures& figures)
{
    json runs = json::array();
    for (std::size_t i = 0; i < figures.runs.size(); ++i) {
        const RunFigures& run = figures.runs[i];
        json object = json::object();
        object["run"] = i + 1;
        object["kind"] = KindName(run.element);
        object["name"] = Text(run.name);
        object["sport"] = Text(run.sport);
        object["points"] = run.points;
        AddFigures(object, run);
        object["bounds"] = BoundsJson(run.bounds);
        runs.push_back(std::move(object));
    }
    return runs;
}

std::string PageFiguresJson(const TrackFigures& figures)
{
    std::string text = R"({"total":)";
    ObjectText total(text);
    AddFileMembers(total, figures);
    total["bounds"].SetText(BoundsText(figures.total.bounds));
    total.Close();
    // A page may be in another character set than UTF-8, where a name would
    // read wrongly: the page takes the runs' names from its points instead.
    text += R"(,"runs":[)";
    for (std::size_t i = 0; i < figures.runs.size(); ++i) {
        const RunFigures& run = figures.runs[i];
        if (i > 0)
            text += ',';
        ObjectText object(text);
        object["run"] = i + 1;
        object["kind"] = KindName(run.element);
        object["points"] = run.points;
        AddFigures(object, run);
        object["bounds"].SetText(BoundsText(run.bounds));
        object.Close();
    }
    text += "]}";
    return text;
}

std::string JsonText(const nlohmann::ordered_json& value)
{
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace plotwise
