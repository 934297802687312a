#pragma once

#include <QColor>
#include <QPointF>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace plotwise::ui {

/// The lines of the loaded tracks and routes as the window draws them while
/// the map's browser starts: Web Mercator pixels at zoom 0, one line a
/// segment, thinned to some kSketchPoints points (each line keeps its ends).
struct TrackSketch {
    std::vector<std::vector<QPointF>> lines;
    QColor colour;
};

/// About the points a sketch keeps, however long the tracks.
inline constexpr std::size_t kSketchPoints = 16384;

/// The sketch of `files`, its lines in `colour`; none when their bytes
/// pass `byte_budget` (their page then takes long anyway) or none of them
/// can be read.
TrackSketch SketchOf(const QStringList& files, const QColor& colour, std::uint64_t byte_budget);

} // namespace plotwise::ui
