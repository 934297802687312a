#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace plotwise {

/// What a point is in its file: a place of its own, a point a device
/// recorded on a track, or a point of a planned route (as GPX names its
/// elements wpt, trkpt and rtept; every reader hands on the same three).
enum class PointElement : std::uint8_t { Waypoint, TrackPoint, RoutePoint };

/// What the sensors of a device recorded at a point (in GPX, under its
/// <extensions>).
struct PointSensors {
    std::optional<double> heart_rate;  // beats a minute
    std::optional<double> cadence;     // turns or steps a minute
    std::optional<double> power;       // watts
    std::optional<double> temperature; // degrees Celsius
};

/// One point of a track file as its reader hands it on, whatever the file's
/// format, its values read once for every sink. The texts are in the forms
/// a GPX file writes them (the GPX scanner's rules below say how each is
/// read there; other readers write the same forms). The views point into
/// the reader's buffers and stay valid only during the call that receives
/// them.
struct TrackPoint {
    /// The coordinates in their page form (PutDecimal), and their values: a
    /// point is handed on only when both read as decimals on the globe.
    std::string_view lat;
    std::string_view lon;
    double latitude = 0;
    double longitude = 0;
    /// The text of the point's own <name> child as markup: character and
    /// entity references as written, CDATA unwrapped with '&' as "&amp;",
    /// at most kLongestName bytes. None when the point has no <name> child.
    std::optional<std::string_view> name;
    /// The first <ele> child in its page form, when it reads as a decimal.
    std::optional<std::string_view> ele;
    double elevation = 0;
    /// The text of the first <time> child as written, and its seconds since
    /// 1970 when it reads as a time (ParseIsoTime).
    std::optional<std::string_view> time;
    std::optional<double> seconds;
    PointElement element = PointElement::TrackPoint;
    /// A run is a stretch of points of one element kind within one track or
    /// route (segments joined); distances along the track restart at a run's
    /// first point. The file's first point starts a run too.
    bool starts_run = false;
    /// On a track point that begins a later segment of its run (a new
    /// <trkseg>, where a device lost its fix): the step into it is no leg, so
    /// it adds no distance or moving time and no line is drawn across it.
    /// False on a run's first point.
    bool starts_segment = false;
    /// On the first point handed on of a track or route run: the direct
    /// <name> child of its <trk> or <rte> when it comes before the run's
    /// first point, as markup like `name`. None on every other point.
    std::optional<std::string_view> run_name;
    /// On the same point: the run's sport or activity as its file gives it
    /// (the text as written of a GPX <trk>'s or <rte>'s direct <type> child
    /// before its first point, when at most kLongestValue bytes long). None
    /// on every other point.
    std::optional<std::string_view> run_sport;
    /// The readings found under the point's <extensions>, at any depth, each
    /// its first element of a known name (hr or heartrate, cad or cadence,
    /// power, PowerInTrackpoint or watts, atemp, temp or temperature; any
    /// prefix) that reads as a decimal. Null when the point has none.
    const PointSensors* sensors = nullptr;
};

/// Receives the points of a track file in file order, each as soon as it
/// is read, from the reader of whichever format the file is in.
class PointSink {
public:
    virtual ~PointSink() = default;
    virtual void Point(const TrackPoint& point) = 0;
    /// False when the sink takes only coordinates and names: readers then
    /// read no elevations, times, run names, sports or sensors, and hand on
    /// points without them.
    virtual bool WantsValues() const { return true; }
    /// A record that a device made without a position (an indoor activity
    /// has only those): no point, but its time (as points carry it; none
    /// when it has none) and its sensors (null for none) still count for an
    /// activity's figures. The views stay valid only during the call. Sinks
    /// of points alone pass it over.
    virtual void RecordWithoutPosition(std::optional<std::string_view> /*time*/, std::optional<double> /*seconds*/,
                                       const PointSensors* /*sensors*/)
    {
    }
};

/// A point's name is cut to at most this many bytes, at a character and
/// reference boundary, so that memory does not grow with a name's length.
inline constexpr std::size_t kLongestName = 64 * 1024;
/// An elevation or time longer than this reads as none.
inline constexpr std::size_t kLongestValue = 1024;

/// What reading a file found, in any format.
struct ScanSummary {
    std::uint64_t points = 0;   // handed to the sink
    std::uint64_t left_out = 0; // points whose coordinates are no decimals on the globe
    std::uint64_t runs = 0;
    std::uint64_t segments = 0;  // points that start a later segment of their run
    std::uint64_t names_cut = 0; // point and run names longer than kLongestName, cut to it
};

} // namespace plotwise
