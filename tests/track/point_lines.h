// What a reader hands on, a line a point, for the tests of the readers.
#pragma once

#include "support/string_io.h"
#include "track/track_reading.h"

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace plotwise::test {

/// Each point as one line: "R" where it starts a run, "S" where it starts a
/// segment, else "."; its element (w, t, r); "lat,lon"; then those of
/// ele=, time= (with its seconds after '@', or "@-" where the text reads as
/// no time), name=, run=, hr=, cad=, pow=, temp= it has.
class PointLines final : public PointSink {
public:
    void Point(const TrackPoint& point) override
    {
        std::ostringstream line;
        line << (point.starts_run       ? 'R'
                 : point.starts_segment ? 'S'
                                        : '.')
             << ' '
             << (point.element == PointElement::Waypoint     ? 'w'
                 : point.element == PointElement::TrackPoint ? 't'
                                                             : 'r')
             << ' ' << point.lat << ',' << point.lon;
        line.precision(17);
        if (point.ele)
            line << " ele=" << *point.ele;
        if (point.time) {
            line << " time=" << *point.time << '@';
            if (point.seconds)
                line << *point.seconds;
            else
                line << '-';
        }
        if (point.name)
            line << " name=" << *point.name;
        if (point.run_name)
            line << " run=" << *point.run_name;
        if (point.sensors != nullptr) {
            const PointSensors& s = *point.sensors;
            if (s.heart_rate)
                line << " hr=" << *s.heart_rate;
            if (s.cadence)
                line << " cad=" << *s.cadence;
            if (s.power)
                line << " pow=" << *s.power;
            if (s.temperature)
                line << " temp=" << *s.temperature;
        }
        lines.push_back(line.str());
    }
    bool WantsValues() const override { return wants_values; }

    bool wants_values = true;
    std::vector<std::string> lines;
};

/// What a reader found in bytes handed to it in blocks of `block_size`.
struct ReaderResult {
    std::vector<std::string> lines;
    TrackReading reading;
};

using Reader = std::function<TrackReading(ByteReader&, PointSink&)>;

inline ReaderResult ReadLines(const Reader& read, std::string_view bytes, std::size_t block_size = 1 << 16,
                              bool wants_values = true)
{
    StringReader source(bytes, block_size);
    PointLines sink;
    sink.wants_values = wants_values;
    ReaderResult result;
    result.reading = read(source, sink);
    result.lines = std::move(sink.lines);
    return result;
}

} // namespace plotwise::test
