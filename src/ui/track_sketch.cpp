#include "ui/track_sketch.h"

#include "pages/detail_levels.h"
#include "track/track_file.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <exception>

namespace plotwise::ui {
namespace {

// Keeps every stride-th point of each line, and its last; when the points
// kept pass the limit, every other one goes and the stride doubles, so that
// memory stays bounded in one pass over files of any length.
class SketchSink final : public PointSink {
public:
    explicit SketchSink(std::vector<std::vector<QPointF>>& lines) : lines_(lines) {}

    bool WantsValues() const override { return false; }

    void Point(const TrackPoint& point) override
    {
        // Waypoints are places, drawn by no line.
        if (point.element == PointElement::Waypoint) {
            EndLine();
            return;
        }
        if (!inLine_ || point.starts_run || point.starts_segment) {
            EndLine();
            // Past as many lines as points, a sketch has no room for more.
            if (lines_.size() >= kSketchPoints)
                return;
            lines_.emplace_back();
            inLine_ = true;
            index_ = 0;
        }
        const QPointF at(MercatorX(point.longitude), MercatorY(point.latitude));
        if (index_++ % stride_ != 0) {
            tail_ = at;
            hasTail_ = true;
            return;
        }
        lines_.back().push_back(at);
        hasTail_ = false;
        if (++kept_ > limit_)
            Thin();
    }

    /// Ends the line being read, at its last point.
    void EndLine()
    {
        if (inLine_ && hasTail_)
            lines_.back().push_back(tail_);
        inLine_ = false;
        hasTail_ = false;
    }

private:
    void Thin()
    {
        kept_ = 0;
        for (std::vector<QPointF>& line : lines_) {
            const bool keepLast = line.size() % 2 == 0;
            std::size_t to = 0;
            for (std::size_t from = 0; from < line.size(); from += 2)
                line[to++] = line[from];
            if (keepLast)
                line[to++] = line.back();
            line.resize(to);
            kept_ += to;
        }
        stride_ *= 2;
        // Lines keep their ends: many short ones are thinned again only
        // once they have doubled, not at every point.
        limit_ = std::max(kSketchPoints, 2 * kept_);
    }

    std::vector<std::vector<QPointF>>& lines_;
    std::size_t stride_ = 1;
    std::size_t index_ = 0;
    std::size_t kept_ = 0;
    std::size_t limit_ = kSketchPoints;
    bool inLine_ = false;
    QPointF tail_;
    bool hasTail_ = false;
};

} // namespace

TrackSketch SketchOf(const QStringList& files, const QColor& colour, std::uint64_t byte_budget)
{
    TrackSketch sketch;
    sketch.colour = colour;
    std::uint64_t bytes = 0;
    for (const QString& file : files) {
        bytes += static_cast<std::uint64_t>(QFileInfo(file).size());
        if (bytes > byte_budget)
            return {};
    }
    SketchSink sink(sketch.lines);
    for (const QString& file : files) {
        // A file that cannot be read is reported by the map; the sketch goes without it.
        try {
            TrackFile(QFile::encodeName(file).toStdString()).Scan(sink);
        } catch (const std::exception&) {
        }
        sink.EndLine();
    }
    return sketch;
}

} // namespace plotwise::ui
