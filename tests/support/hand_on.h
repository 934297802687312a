#pragma once

#include "track/track_point.h"
#include "values/decimal.h"
#include "values/earth.h"
#include "values/iso_time.h"

#include <optional>
#include <string>
#include <string_view>

namespace plotwise {

/// The texts of one point, as a test writes them.
struct PointTexts {
    std::string lat = "46.5";
    std::string lon = "7.5";
    std::optional<std::string> name = std::nullopt;
    std::optional<std::string> ele = std::nullopt;
    std::optional<std::string> time = std::nullopt;
    PointElement element = PointElement::TrackPoint;
    bool starts_run = false;
    bool starts_segment = false;
    std::optional<std::string> run_name = std::nullopt;
    std::optional<PointSensors> sensors = std::nullopt;
};

/// Hands `sink` the point as the scanner hands points on: numbers in their
/// page form with their values, the time with its seconds. A point the
/// scanner leaves out is not handed on; returns whether it was.
inline bool HandOn(PointSink& sink, const PointTexts& texts)
{
    TrackPoint point;
    const auto lat = DecimalPageForm(texts.lat);
    const auto lon = DecimalPageForm(texts.lon);
    const auto latitude = DecimalValue(texts.lat);
    const auto longitude = DecimalValue(texts.lon);
    if (!lat || !lon || !IsOnGlobe(*latitude, *longitude))
        return false;
    point.lat = *lat;
    point.lon = *lon;
    point.latitude = *latitude;
    point.longitude = *longitude;
    if (texts.name)
        point.name = *texts.name;
    std::optional<std::string> ele;
    if (texts.ele && (ele = DecimalPageForm(*texts.ele))) {
        point.ele = *ele;
        point.elevation = *DecimalValue(*texts.ele);
    }
    if (texts.time) {
        point.time = *texts.time;
        point.seconds = ParseIsoTime(*texts.time);
    }
    point.element = texts.element;
    point.starts_run = texts.starts_run;
    point.starts_segment = texts.starts_segment;
    if (texts.run_name)
        point.run_name = *texts.run_name;
    if (texts.sensors)
        point.sensors = &*texts.sensors;
    sink.Point(point);
    return true;
}

} // namespace plotwise
