#include "track/tcx_reader.h"

#include "track/xml_tokens.h"
#include "values/decimal.h"
#include "values/earth.h"
#include "values/iso_time.h"
#include "values/utf8.h"
#include "values/xml_references.h"

#include <array>
#include <cstring>

namespace plotwise {
namespace {

// An Activity's Sport as text: UTF-8 as a browser reads it, and control
// characters (a line break, an escape a terminal would act on) as spaces.
std::string SportText(std::string_view attribute)
{
    std::string text;
    AppendUtf8Text(text, ReadXmlReferences(attribute));
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    return text;
}

template <std::size_t N>
bool Is(std::string_view name, const char (&text)[N])
{
    return name.size() == N - 1 && std::memcmp(name.data(), text, N - 1) == 0;
}

// The values a point's children hold, each collected from its text.
enum Value : std::uint8_t { kTime, kLatitude, kLongitude, kAltitude, kHeartRate, kCadence, kPower, kValues };

class TcxHandler {
public:
    // Points and sections end by depth: end tags need no name.
    static constexpr bool kEndTagNames = false;

    explicit TcxHandler(PointSink& sink) : points_(sink) {}

    bool Collecting() const { return collecting_; }

    void Text(const char* begin, const char* end)
    {
        if (value_ != nullptr) {
            if (!value_->AppendPaddedUpTo(begin, end, kLongestValue)) {
                // Too long to be a value: it reads as none.
                lost_ |= 1U << value_index_;
                value_ = nullptr;
                collecting_ = false;
            }
        } else {
            name_.AppendMarkup(begin, end);
        }
    }

    void Cdata(const char* begin, const char* end)
    {
        if (value_ != nullptr)
            Text(begin, end);
        else
            name_.AppendCdata(begin, end);
    }

    void Start(std::string_view name, std::string_view attributes, bool self_closing)
    {
        StopCollecting();
        if (in_point_) {
            ++point_depth_;
            PointChild(name, self_closing);
            if (self_closing)
                --point_depth_;
            return;
        }
        const std::string_view local = name;
        if (section_ != Section::None) {
            ++section_depth_;
            if (Is(local, "Trackpoint")) {
                BeginPoint(section_ == Section::Course ? PointElement::RoutePoint : PointElement::TrackPoint);
            } else if (Is(local, "Track")) {
                // A later Track of the same activity is a later segment.
                if (run_handed_on_)
                    points_.BeginSegment();
            } else if (section_ == Section::Course && section_depth_ == 1 && Is(local, "CoursePoint")) {
                BeginPoint(PointElement::Waypoint);
            } else if (section_depth_ == 1 && !has_run_name_ && !self_closing &&
                       (section_ == Section::Activity ? Is(local, "Id") : Is(local, "Name"))) {
                has_run_name_ = true;
                CollectName();
            }
            if (self_closing) {
                if (in_point_)
                    EndPoint();
                else
                    --section_depth_;
            }
            return;
        }
        if (self_closing)
            return;
        if (Is(local, "Activity")) {
            BeginSection(Section::Activity);
            if (const auto sport = AttributeValue(attributes, "Sport"))
                sport_ = SportText(*sport);
        } else if (Is(local, "Course")) {
            BeginSection(Section::Course);
        }
    }

    void End(std::string_view /*name*/)
    {
        StopCollecting();
        if (in_point_) {
            if (point_depth_ == 0)
                EndPoint();
            else if (--point_depth_ == 0)
                in_position_ = in_heart_rate_ = in_extensions_ = false;
            return;
        }
        if (section_ != Section::None && section_depth_-- == 0)
            section_ = Section::None;
    }

    TrackReading Finish(bool cut_off, std::uint64_t offset)
    {
        // A value being read at a cut may be cut short itself: it reads as none.
        if (cut_off && value_ != nullptr)
            lost_ |= 1U << value_index_;
        StopCollecting();
        if (in_point_)
            EndPoint();
        if (cut_off)
            points_.Warn(CutOffWarning(offset));
        return points_.Finish();
    }

private:
    enum class Section : std::uint8_t { None, Activity, Course };

    void BeginSection(Section section)
    {
        section_ = section;
        section_depth_ = 0;
        run_pending_ = true;
        run_handed_on_ = false;
        has_run_name_ = false;
        run_name_.reset();
        sport_.reset();
        name_.Clear();
    }

    void CollectName()
    {
        name_.Clear();
        collecting_ = true;
        value_ = nullptr;
        name_open_ = true;
    }

    void StopCollecting()
    {
        if (!collecting_)
            return;
        collecting_ = false;
        value_ = nullptr;
        if (name_open_) {
            name_open_ = false;
            if (in_point_)
                point_name_ = std::string(name_.Finish(points_.scan()));
            else
                run_name_ = std::string(name_.Finish(points_.scan()));
        }
    }

    void Collect(Value value, bool self_closing)
    {
        if ((seen_ & (1U << value)) != 0)
            return;
        seen_ |= 1U << value;
        values_[value].Reserve(0); // an empty value too has storage, padded, to read
        values_[value].Resize(0);
        if (self_closing)
            return;
        value_ = &values_[value];
        value_index_ = value;
        collecting_ = true;
    }

    void PointChild(std::string_view local, bool self_closing)
    {
        if (point_depth_ == 1) {
            in_position_ = in_heart_rate_ = in_extensions_ = false;
            switch (local.size()) {
            case 4:
                if (Is(local, "Time")) {
                    if (points_.WantsValues())
                        Collect(kTime, self_closing);
                } else if (element_ == PointElement::Waypoint && Is(local, "Name") && !has_point_name_) {
                    has_point_name_ = true;
                    if (!self_closing)
                        CollectName();
                }
                return;
            case 8:
                in_position_ = Is(local, "Position");
                return;
            case 14:
                if (Is(local, "AltitudeMeters") && points_.WantsValues())
                    Collect(kAltitude, self_closing);
                return;
            case 12:
                in_heart_rate_ = Is(local, "HeartRateBpm");
                return;
            case 7:
                if (Is(local, "Cadence") && points_.WantsValues())
                    Collect(kCadence, self_closing);
                return;
            case 10:
                in_extensions_ = Is(local, "Extensions");
                return;
            default:
                return;
            }
        }
        if (in_position_ && point_depth_ == 2) {
            if (Is(local, "LatitudeDegrees"))
                Collect(kLatitude, self_closing);
            else if (Is(local, "LongitudeDegrees"))
                Collect(kLongitude, self_closing);
        } else if (!points_.WantsValues()) {
            return;
        } else if (in_heart_rate_ && point_depth_ == 2) {
            if (Is(local, "Value"))
                Collect(kHeartRate, self_closing);
        } else if (in_extensions_) {
            if (Is(local, "Watts"))
                Collect(kPower, self_closing);
            else if (Is(local, "RunCadence"))
                Collect(kCadence, self_closing);
        }
    }

    void BeginPoint(PointElement element)
    {
        in_point_ = true;
        element_ = element;
        point_depth_ = 0;
        seen_ = 0;
        lost_ = 0;
        in_position_ = in_heart_rate_ = in_extensions_ = false;
        has_point_name_ = false;
    }

    bool Has(Value value) const { return (seen_ & ~lost_ & (1U << value)) != 0; }

    void EndPoint()
    {
        in_point_ = false;
        --section_depth_;
        if (!Has(kLatitude) || !Has(kLongitude)) {
            if ((seen_ & ((1U << kLatitude) | (1U << kLongitude))) != 0)
                points_.LeftOut();
            else
                points_.WithoutPosition();
            return;
        }
        if (!lat_.Read(values_[kLatitude].view()) || !lon_.Read(values_[kLongitude].view()) ||
            !IsOnGlobe(lat_.value(), lon_.value())) {
            points_.LeftOut();
            return;
        }
        TrackPoint& point = point_;
        point.lat = lat_.form();
        point.lon = lon_.form();
        point.latitude = lat_.value();
        point.longitude = lon_.value();
        point.element = element_;
        point.name.reset();
        point.ele.reset();
        point.time.reset();
        point.seconds.reset();
        point.sensors = nullptr;
        if (element_ == PointElement::Waypoint) {
            if (has_point_name_)
                point.name = point_name_;
        } else if (run_pending_) {
            run_pending_ = false;
            points_.BeginRun(run_name_, sport_);
        }
        if (Has(kAltitude) && ele_.Read(values_[kAltitude].view())) {
            point.ele = ele_.form();
            point.elevation = ele_.value();
        }
        if (Has(kTime)) {
            point.time = values_[kTime].view();
            point.seconds = times_.Read(values_[kTime].view());
        }
        if ((seen_ & ((1U << kHeartRate) | (1U << kCadence) | (1U << kPower))) != 0) [[unlikely]] {
            sensors_.heart_rate = Has(kHeartRate) ? DecimalValue(values_[kHeartRate].view()) : std::nullopt;
            sensors_.cadence = Has(kCadence) ? DecimalValue(values_[kCadence].view()) : std::nullopt;
            sensors_.power = Has(kPower) ? DecimalValue(values_[kPower].view()) : std::nullopt;
            sensors_.temperature.reset();
            point.sensors = &sensors_;
        }
        points_.HandOn(point);
        if (element_ != PointElement::Waypoint)
            run_handed_on_ = true;
        else
            run_pending_ = true; // route points after course points are a run of their own
    }

    TrackPoints points_;
    Section section_ = Section::None;
    int section_depth_ = 0; // elements open inside the Activity or Course
    bool run_pending_ = false;
    bool run_handed_on_ = false;
    bool has_run_name_ = false;
    std::optional<std::string> run_name_;
    std::optional<std::string> sport_;

    bool collecting_ = false;
    bool name_open_ = false;
    HeldText* value_ = nullptr;
    std::uint8_t value_index_ = 0;
    NameText name_;

    bool in_point_ = false;
    PointElement element_ = PointElement::TrackPoint;
    int point_depth_ = 0; // elements open inside the point
    bool in_position_ = false;
    bool in_heart_rate_ = false;
    bool in_extensions_ = false;
    bool has_point_name_ = false;
    std::string point_name_;
    unsigned seen_ = 0; // a bit for each value found
    unsigned lost_ = 0; // a bit for each value longer than kLongestValue
    std::array<HeldText, kValues> values_;
    PageDecimal lat_;
    PageDecimal lon_;
    PageDecimal ele_;
    IsoTimeReader times_;
    PointSensors sensors_;
    TrackPoint point_;
};

} // namespace

TrackReading ReadTcxPoints(ByteReader& tcx, PointSink& sink)
{
    TcxHandler handler(sink);
    XmlTokens<TcxHandler> tokens(tcx, handler);
    tokens.Run();
    return handler.Finish(tokens.CutOff(), tokens.Offset());
}

} // namespace plotwise
