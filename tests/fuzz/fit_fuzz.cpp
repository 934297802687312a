// libFuzzer entry: any bytes as a FIT file, through the FIT reader, checked
// as the pages need its points: coordinates in their page form on the
// globe, a whole number of semicircles; times that read as they are handed
// on; the same points and warnings whatever blocks the bytes arrive in. A
// failed check aborts like a crash.
#include "track/fit_reader.h"
#include "values/decimal.h"
#include "values/iso_time.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace plotwise;

class BlockReader final : public ByteReader {
public:
    BlockReader(std::string_view bytes, std::size_t block) : bytes_(bytes), block_(block) {}
    std::size_t Read(char* buffer, std::size_t size) override
    {
        const std::size_t count = std::min({size, block_, bytes_.size()});
        std::memcpy(buffer, bytes_.data(), count);
        bytes_.remove_prefix(count);
        return count;
    }

private:
    std::string_view bytes_;
    std::size_t block_;
};

[[noreturn]] void Fail(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "fit oracle: %s: %s\n", what, detail.c_str());
    std::abort();
}

void CheckCoordinate(std::string_view text, double value, double limit)
{
    const auto form = DecimalPageForm(text);
    if (!form || *form != text || DecimalValue(text) != value || std::fabs(value) > limit)
        Fail("coordinate", std::string(text));
    // The C library's correctly rounded decimal of the semicircles' exact
    // value (a double holds it) with as many digits, and none shorter that
    // reads back as them.
    const double semicircles = std::nearbyint(value * 2147483648.0 / 180.0);
    const double exact = semicircles * 180.0 / 2147483648.0;
    const auto point = text.find('.');
    const int digits = point == std::string_view::npos ? 0 : static_cast<int>(text.size() - point - 1);
    char decimal[64];
    std::snprintf(decimal, sizeof decimal, "%.*f", digits, exact);
    if (text != (std::string_view(decimal) == "-0" ? "0" : decimal))
        Fail("coordinate not the decimal of its semicircles", std::string(text));
    if (digits > 0) {
        std::snprintf(decimal, sizeof decimal, "%.*f", digits - 1, exact);
        if (std::nearbyint(std::strtod(decimal, nullptr) * 2147483648.0 / 180.0) == semicircles)
            Fail("coordinate longer than the shortest decimal of its semicircles", std::string(text));
    }
}

struct CheckingSink final : PointSink {
    explicit CheckingSink(bool values) : values(values) {}
    void Point(const TrackPoint& point) override
    {
        CheckCoordinate(point.lat, point.latitude, 90);
        CheckCoordinate(point.lon, point.longitude, 180);
        if (point.ele && DecimalValue(*point.ele) != point.elevation)
            Fail("elevation", std::string(*point.ele));
        if (point.time && ParseIsoTime(*point.time) != point.seconds)
            Fail("time", std::string(*point.time));
        if (!values && (point.ele || point.time || point.sensors != nullptr || point.run_name))
            Fail("values", "handed to a sink that wants none");
        if (point.starts_run && point.starts_segment)
            Fail("run", "a run's first point starts a segment");
        std::string line(point.lat);
        line += ',';
        line += point.lon;
        if (point.name)
            line += " " + std::string(*point.name);
        lines.push_back(std::move(line));
    }
    bool WantsValues() const override { return values; }
    bool values;
    std::vector<std::string> lines;
};

struct CheckingRecords final : FitRecordSink {
    void Record(std::optional<std::string_view> time, std::optional<double> seconds, const PointSensors*) override
    {
        if (time.has_value() != seconds.has_value() || (time && ParseIsoTime(*time) != seconds))
            Fail("record time", std::string(time.value_or("")));
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view fit(reinterpret_cast<const char*>(data), size);
    // The block size comes from the input, so block edges fall everywhere.
    const std::size_t small_block = size == 0 ? 1 : 1 + data[size / 2] % 13;

    CheckingSink whole(true);
    BlockReader whole_reader(fit, 1 << 20);
    CheckingRecords records;
    const FitSummary summary = ReadFitPoints(whole_reader, whole, &records);
    CheckingSink pieces(false);
    BlockReader pieces_reader(fit, small_block);
    const FitSummary pieces_summary = ReadFitPoints(pieces_reader, pieces);

    if (summary.scan.points != whole.lines.size())
        Fail("points", "counted otherwise than handed on");
    if (whole.lines != pieces.lines || summary.warnings != pieces_summary.warnings ||
        summary.scan.runs != pieces_summary.scan.runs)
        Fail("blocks", "other points or warnings in blocks of " + std::to_string(small_block));
    if (summary.warnings.size() > kMostFitWarnings || summary.sessions.size() > kMostFitSessions)
        Fail("bounds", "more warnings or sessions kept than the bound");
    if (summary.records_without_position > summary.records)
        Fail("records", "more without a position than read");
    return 0;
}
