#include "track/kml_reader.h"

#include "track/xml_tokens.h"
#include "values/earth.h"
#include "values/iso_time.h"

#include <cstring>

namespace plotwise {
namespace {

template <std::size_t N>
bool Is(std::string_view name, const char (&text)[N])
{
    return name.size() == N - 1 && std::memcmp(name.data(), text, N - 1) == 0;
}

// A tuple of a coordinates list longer than this is no coordinate: it is
// left out, and memory stays bounded however long it is.
constexpr std::size_t kLongestTuple = 256;

const char* SkipSpace(const char* p, const char* end)
{
    while (p < end && IsXmlSpace(*p))
        ++p;
    return p;
}

const char* SkipToSpace(const char* p, const char* end)
{
    while (p < end && !IsXmlSpace(*p))
        ++p;
    return p;
}

class KmlHandler {
public:
    static constexpr bool kEndTagNames = true;

    explicit KmlHandler(PointSink& sink) : points_(sink) {}

    bool Collecting() const { return collect_ != Collect::Nothing; }

    void Text(const char* begin, const char* end)
    {
        switch (collect_) {
        case Collect::Name:
            name_.AppendMarkup(begin, end);
            return;
        case Collect::Line:
            Coordinates(begin, end);
            return;
        case Collect::Nothing:
            return;
        default:
            if (!value_.AppendPaddedUpTo(begin, end, kLongestValue)) {
                // Too long to be a value: it reads as none.
                value_lost_ = true;
                value_.Resize(0);
            }
        }
    }

    void Cdata(const char* begin, const char* end)
    {
        if (collect_ == Collect::Name)
            name_.AppendCdata(begin, end);
        else
            Text(begin, end);
    }

    void Start(std::string_view name, std::string_view /*attributes*/, bool self_closing)
    {
        EndCollecting();
        if (!in_placemark_) {
            if (!self_closing && Is(name, "Placemark"))
                BeginPlacemark();
            return;
        }
        if (!self_closing)
            ++depth_;
        switch (name.size()) {
        case 4:
            if (Is(name, "when")) {
                if (!points_.WantsValues())
                    break;
                if (in_track_)
                    CollectValue(Collect::TrackTime);
                else if (in_time_stamp_)
                    CollectValue(Collect::StampTime);
            } else if (Is(name, "name")) {
                if (depth_ == 1 && !has_name_ && !self_closing) {
                    has_name_ = true;
                    name_.Clear();
                    collect_ = Collect::Name;
                }
            }
            break;
        case 5:
            if (in_track_ && Is(name, "coord"))
                CollectValue(Collect::TrackCoord);
            else if (Is(name, "Point"))
                in_point_ = !self_closing;
            else if (Is(name, "Track"))
                BeginTrack();
            break;
        case 9:
            if (depth_ == 1 && Is(name, "TimeStamp"))
                in_time_stamp_ = !self_closing;
            break;
        case 10:
            if (Is(name, "LineString") || Is(name, "LinearRing"))
                BeginLine();
            break;
        case 11:
            if (!Is(name, "coordinates"))
                break;
            if (in_line_) {
                collect_ = Collect::Line;
                has_carry_ = carry_lost_ = false;
                carry_.Resize(0);
            } else if (in_point_ && !has_point_) {
                CollectValue(Collect::PointCoordinates);
            }
            break;
        default:
            break;
        }
        if (self_closing)
            EndCollecting();
    }

    void End(std::string_view name)
    {
        EndCollecting();
        if (!in_placemark_)
            return;
        if (depth_ == 0) {
            EndPlacemark();
            return;
        }
        --depth_;
        if (Is(name, "Point")) {
            EndPoint();
        } else if (Is(name, "Track")) {
            in_track_ = false;
        } else if (Is(name, "LineString") || Is(name, "LinearRing")) {
            in_line_ = false;
        } else if (Is(name, "TimeStamp")) {
            in_time_stamp_ = false;
        }
    }

    TrackReading Finish(bool cut_off, std::uint64_t offset)
    {
        // What was being read at a cut may be cut short itself: it is dropped.
        if (cut_off) {
            collect_ = Collect::Nothing;
            has_carry_ = false;
        }
        EndCollecting();
        if (in_point_)
            EndPoint();
        if (cut_off)
            points_.Warn(CutOffWarning(offset));
        if (const std::uint64_t dropped = times_.dropped_total(); dropped > 0)
            points_.Warn(std::to_string(dropped) + (dropped == 1 ? " point" : " points") + " without " +
                         (dropped == 1 ? "its time" : "their times") +
                         ": a gx:Track lists more times before its coordinates than are kept (" +
                         std::to_string(HeldTimes::kHeldTimesBytes >> 20) + " MiB)");
        return points_.Finish();
    }

private:
    enum class Collect : std::uint8_t { Nothing, Name, Line, TrackTime, TrackCoord, StampTime, PointCoordinates };

    void BeginPlacemark()
    {
        in_placemark_ = true;
        depth_ = 0;
        has_name_ = false;
        name_.Clear();
        placemark_name_.reset();
        stamp_time_.reset();
        in_point_ = in_line_ = in_track_ = in_time_stamp_ = false;
        lines_ = 0;
    }

    void EndPlacemark()
    {
        if (in_point_)
            EndPoint();
        in_placemark_ = false;
        in_line_ = in_track_ = false;
    }

    void CollectValue(Collect what)
    {
        collect_ = what;
        value_.Reserve(0); // an empty value too has storage, padded, to read
        value_.Resize(0);
        value_lost_ = false;
    }

    void EndCollecting()
    {
        const Collect what = collect_;
        if (what == Collect::Nothing)
            return;
        collect_ = Collect::Nothing;
        switch (what) {
        case Collect::Name:
            placemark_name_ = std::string(name_.Finish(points_.scan()));
            return;
        case Collect::Line:
            if (has_carry_)
                EndCarriedTuple();
            return;
        case Collect::TrackTime:
            times_.Push(value_lost_ ? std::string_view() : value_.view());
            return;
        case Collect::StampTime:
            if (!value_lost_)
                stamp_time_ = std::string(value_.view());
            return;
        case Collect::TrackCoord:
            TrackCoord();
            return;
        case Collect::PointCoordinates:
            if (!value_lost_) {
                has_point_ = true;
                point_coordinates_.AssignPadded(value_.view());
            }
            return;
        case Collect::Nothing:
            return;
        }
    }

    // Each line of a placemark after its first is a later segment of its run.
    void BeginLine()
    {
        in_line_ = true;
        if (lines_++ == 0)
            points_.BeginRun(placemark_name_);
        else
            points_.BeginSegment();
    }

    void BeginTrack()
    {
        in_track_ = true;
        times_.Clear();
        if (lines_++ == 0)
            points_.BeginRun(placemark_name_);
        else
            points_.BeginSegment();
    }

    // The coordinates of a LineString as they stream by: each tuple as soon
    // as the white space after it is seen; one cut by the end of a piece is
    // carried to the next.
    void Coordinates(const char* begin, const char* end)
    {
        const char* p = begin;
        if (has_carry_) {
            const char* const stop = SkipToSpace(p, end);
            if (!carry_lost_ && !carry_.AppendPaddedUpTo(p, stop, kLongestTuple))
                carry_lost_ = true;
            if (stop == end)
                return;
            EndCarriedTuple();
            p = stop;
        }
        for (;;) {
            p = SkipSpace(p, end);
            if (p == end)
                return;
            const char* const stop = SkipToSpace(p, end);
            if (stop == end) {
                has_carry_ = true;
                carry_lost_ = !carry_.AppendPaddedUpTo(p, stop, kLongestTuple);
                return;
            }
            Tuple(p, stop);
            p = stop;
        }
    }

    void EndCarriedTuple()
    {
        has_carry_ = false;
        if (carry_lost_)
            points_.LeftOut();
        else
            Tuple(carry_.data(), carry_.data() + carry_.view().size());
        carry_.Resize(0);
        carry_lost_ = false;
    }

    // "lon,lat[,alt]", which has kCoordinatePadding readable bytes after it.
    void Tuple(const char* begin, const char* end)
    {
        const auto* comma = static_cast<const char*>(std::memchr(begin, ',', static_cast<std::size_t>(end - begin)));
        if (comma == nullptr) {
            points_.LeftOut();
            return;
        }
        const char* const lat_begin = comma + 1;
        const auto* second =
            static_cast<const char*>(std::memchr(lat_begin, ',', static_cast<std::size_t>(end - lat_begin)));
        const char* const lat_end = second != nullptr ? second : end;
        std::string_view alt;
        if (second != nullptr) {
            const auto* third =
                static_cast<const char*>(std::memchr(second + 1, ',', static_cast<std::size_t>(end - second - 1)));
            alt = std::string_view(second + 1, static_cast<std::size_t>((third != nullptr ? third : end) - second - 1));
        }
        HandOn(PointElement::TrackPoint, std::string_view(begin, static_cast<std::size_t>(comma - begin)),
               std::string_view(lat_begin, static_cast<std::size_t>(lat_end - lat_begin)), alt, std::nullopt);
    }

    // A gx:coord, "lon lat [alt]", paired with the first time waiting.
    void TrackCoord()
    {
        std::optional<std::string_view> time;
        if (points_.WantsValues())
            time = times_.Pop();
        const char* const data = value_.data();
        const char* const end = data + value_.view().size();
        const char* const lon = SkipSpace(data, end);
        if (lon == end && !value_lost_)
            return; // an empty gx:coord, as some apps write at a pause: no point
        const char* const lon_end = SkipToSpace(lon, end);
        const char* const lat = SkipSpace(lon_end, end);
        const char* const lat_end = SkipToSpace(lat, end);
        const char* const alt = SkipSpace(lat_end, end);
        const char* const alt_end = SkipToSpace(alt, end);
        if (value_lost_ || lat == end) {
            points_.LeftOut();
            return;
        }
        // The time's text is copied: the next Pop reuses its storage.
        if (time) {
            time_.Resize(0);
            time_.Append(*time);
        }
        HandOn(PointElement::TrackPoint, std::string_view(lon, static_cast<std::size_t>(lon_end - lon)),
               std::string_view(lat, static_cast<std::size_t>(lat_end - lat)),
               std::string_view(alt, static_cast<std::size_t>(alt_end - alt)),
               time ? std::optional<std::string_view>(time_.view()) : std::nullopt);
    }

    void EndPoint()
    {
        in_point_ = false;
        if (!has_point_)
            return;
        has_point_ = false;
        // The first tuple of the Point's coordinates.
        const char* const data = point_coordinates_.data();
        const char* const end = data + point_coordinates_.view().size();
        const char* const begin = SkipSpace(data, end);
        const char* const stop = SkipToSpace(begin, end);
        const auto* comma = static_cast<const char*>(std::memchr(begin, ',', static_cast<std::size_t>(stop - begin)));
        if (comma == nullptr) {
            points_.LeftOut();
            return;
        }
        const auto* second =
            static_cast<const char*>(std::memchr(comma + 1, ',', static_cast<std::size_t>(stop - comma - 1)));
        std::string_view alt;
        if (second != nullptr) {
            const auto* third =
                static_cast<const char*>(std::memchr(second + 1, ',', static_cast<std::size_t>(stop - second - 1)));
            alt =
                std::string_view(second + 1, static_cast<std::size_t>((third != nullptr ? third : stop) - second - 1));
        }
        HandOn(PointElement::Waypoint, std::string_view(begin, static_cast<std::size_t>(comma - begin)),
               std::string_view(comma + 1, static_cast<std::size_t>((second != nullptr ? second : stop) - comma - 1)),
               alt, stamp_time_);
    }

    void HandOn(PointElement element, std::string_view lon, std::string_view lat, std::string_view alt,
                std::optional<std::string_view> time)
    {
        if (!lat_.Read(lat) || !lon_.Read(lon) || !IsOnGlobe(lat_.value(), lon_.value())) {
            points_.LeftOut();
            return;
        }
        TrackPoint& point = point_;
        point.lat = lat_.form();
        point.lon = lon_.form();
        point.latitude = lat_.value();
        point.longitude = lon_.value();
        point.element = element;
        point.name.reset();
        point.ele.reset();
        point.time.reset();
        point.seconds.reset();
        if (element == PointElement::Waypoint && placemark_name_)
            point.name = *placemark_name_;
        if (points_.WantsValues()) {
            if (!alt.empty() && ele_.Read(alt)) {
                point.ele = ele_.form();
                point.elevation = ele_.value();
            }
            if (time) {
                point.time = *time;
                point.seconds = times_reader_.Read(*time);
            }
        }
        points_.HandOn(point);
    }

    TrackPoints points_;
    Collect collect_ = Collect::Nothing;
    HeldText value_;
    bool value_lost_ = false;
    NameText name_;

    bool in_placemark_ = false;
    int depth_ = 0; // elements open inside the Placemark
    bool has_name_ = false;
    std::optional<std::string> placemark_name_;
    bool in_time_stamp_ = false;
    std::optional<std::string> stamp_time_;
    int lines_ = 0; // lines and tracks of the Placemark begun
    bool in_point_ = false;
    bool has_point_ = false;
    HeldText point_coordinates_;
    bool in_line_ = false;
    bool has_carry_ = false;
    bool carry_lost_ = false;
    HeldText carry_;
    bool in_track_ = false;
    HeldTimes times_;
    HeldText time_;

    PageDecimal lat_;
    PageDecimal lon_;
    PageDecimal ele_;
    IsoTimeReader times_reader_;
    TrackPoint point_;
};

} // namespace

TrackReading ReadKmlPoints(ByteReader& kml, PointSink& sink)
{
    KmlHandler handler(sink);
    XmlTokens<KmlHandler> tokens(kml, handler);
    tokens.Run();
    return handler.Finish(tokens.CutOff(), tokens.Offset());
}

} // namespace plotwise
