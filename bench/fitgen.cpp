// fitgen: writes a deterministic FIT activity as a watch records one, and
// optionally the same track as GPX, for benchmarks of the FIT reader against
// the GPX scanner. The GPX is written from what the FIT reader reads of the
// FIT file, so that both hold the same points, values and texts.
#include "track/fit_reader.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

namespace {

constexpr const char* kUsage =
    "usage: fitgen [--points N] [--seed N] -o FILE.fit [--gpx FILE.gpx]\n"
    "Writes a FIT activity of N records (default 10000) with time, position, distance, altitude, speed,\n"
    "heart rate, cadence and temperature, and with --gpx the same track as GPX 1.1.\n"
    "The same options always give the same bytes.\n";

using namespace plotwise;

// Accepts a number only when from_chars consumes the whole text, so "12x", "" and " 5" are
// refused, as is a value too large for Number. With an unsigned Number a leading minus fails as
// well.
template <typename Number>
bool ParseNumber(std::string_view text, Number& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// Returns the exit status, so that main can leave with `return Usage(...)`.
int Usage(const char* problem)
{
    std::fprintf(stderr, "fitgen: %s\n%s", problem, kUsage);
    return 2;
}

// FIT records, little-endian, in pieces to a file (or only counted, to
// know the data's size for the header before writing it).
class FitOut {
public:
    // With a null file nothing is written, but size and checksum advance just the same; that is
    // how the counting pass works.
    explicit FitOut(FILE* file) : file_(file) {}
    void Byte(unsigned value) { buffer_ += static_cast<char>(value); }
    // Writes the low `bytes` bytes of the value, lowest first: Number(20, 2) gives 14 00 in hex.
    // Higher bits are dropped, so a negative coordinate cast to 32 bits keeps its two's complement
    // form.
    void Number(std::uint64_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            buffer_ += static_cast<char>(value >> (8 * i));
    }
    // Writes a definition message, which tells a reader the layout of the data messages that
    // follow under the same local number. Each field is a triple of field number, size in bytes
    // and base type. Data messages carry no field marks, so Activity must write its values in
    // exactly this order and these sizes.
    void Define(int local, int global, std::initializer_list<std::array<int, 3>> fields)
    {
        Byte(0x40 | static_cast<unsigned>(local));
        // A reserved byte, then the architecture byte, where 0 announces little-endian values,
        // matching what Number writes.
        Byte(0);
        Byte(0);
        Number(static_cast<std::uint64_t>(global), 2);
        Byte(static_cast<unsigned>(fields.size()));
        for (const auto& field : fields)
            for (const int byte : field)
                Byte(static_cast<unsigned>(byte));
    }
    // Must be called before anything else is added, as it replaces the buffer instead of appending
    // to it. The header states the data size up front, so the caller has to know it beforehand.
    void Header(std::uint64_t data_size)
    {
        std::string header(14, '\0');
        header[0] = 14;
        header[1] = 0x20;
        header[2] = static_cast<char>(2132 & 0xFF);
        header[3] = static_cast<char>(2132 >> 8);
        for (int i = 0; i < 4; ++i)
            header[4 + i] = static_cast<char>(data_size >> (8 * i));
        header.replace(8, 4, ".FIT");
        // The header's own checksum covers its first 12 bytes and goes into the last two, so those
        // 12 must be complete by now.
        const std::uint16_t header_crc = FitCrc(0, std::string_view(header).substr(0, 12));
        header[12] = static_cast<char>(header_crc & 0xFF);
        header[13] = static_cast<char>(header_crc >> 8);
        buffer_ = header;
        Flush(true);
        // The header does not count as data, so the size starts again at 0. The running checksum
        // is kept, since the one at the file's end covers the header too.
        size_ = 0;
    }
    // Does nothing below 1 MiB unless forced, so calling it after every record is cheap and keeps
    // the buffer small. Checksum and size are taken here, once for each byte, just before the
    // buffer is emptied.
    void Flush(bool always = false)
    {
        if (buffer_.size() < (1 << 20) && !always)
            return;
        crc_ = FitCrc(crc_, buffer_);
        size_ += buffer_.size();
        // A failed write is remembered: ok_ stays false, later writes are skipped, and Finish
        // reports it.
        if (file_ != nullptr)
            ok_ = ok_ && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) == buffer_.size();
        buffer_.clear();
    }
    // The first flush brings the checksum up to date with all the data, and only then can it be
    // appended. Call it once, at the end, because the second flush runs the checksum's own bytes
    // through crc_ and size_ as well.
    bool Finish()
    {
        Flush(true);
        Number(crc_, 2);
        Flush(true);
        return ok_;
    }
    // Flushed and pending bytes together. Taken before Finish it leaves out the closing checksum,
    // which is what the header's data size needs.
    std::uint64_t size() const { return size_ + buffer_.size(); }

private:
    FILE* file_;
    std::string buffer_;
    std::uint16_t crc_ = 0;
    std::uint64_t size_ = 0;
    bool ok_ = true;
};

// A walk at a hiker's pace with a slowly turning heading, its heart rate
// and cadence drifting; one record a second.
void Activity(FitOut& fit, std::uint64_t points, std::uint64_t seed)
{
    // Adding 1 gives seed 0 the state 1; an xorshift generator that starts at 0 would stay at 0.
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
    const auto uniform = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53, giving a
        // value from 0 up to but not including 1.
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    // FIT counts seconds from 1989-12-31T00:00:00Z, which is 631065600 seconds after the Unix
    // epoch, so start is 1086163200.
    const std::uint32_t start = 1717228800 - 631065600; // 2024-06-01T08:00:00Z
    double lat = 46.512;
    double lon = 7.912;
    double ele = 1200;
    double heading = 0.7;
    double distance = 0;
    double hr = 110;
    double cadence = 85;

    // The file id message comes first in a FIT file: type, manufacturer and creation time. The
    // type written below, 4, marks an activity.
    fit.Define(0, 0, {{{0, 1, 0x00}}, {{1, 2, 0x84}}, {{4, 4, 0x86}}});
    fit.Byte(0);
    fit.Byte(4);
    fit.Number(1, 2);
    fit.Number(start, 4);
    // Event messages, used twice: here for the timer's start and, under the same local number 1,
    // for its stop after the last record.
    fit.Define(1, 21, {{{253, 4, 0x86}}, {{0, 1, 0x00}}, {{1, 1, 0x00}}});
    fit.Byte(1);
    fit.Number(start, 4);
    fit.Byte(0);
    fit.Byte(0);
    // Each record takes 28 bytes: the local number, six four-byte fields and three single bytes.
    // The writes in the loop follow this field order.
    fit.Define(2, 20,
               {{{253, 4, 0x86}},
                {{0, 4, 0x85}},
                {{1, 4, 0x85}},
                {{5, 4, 0x86}},
                {{78, 4, 0x86}},
                {{73, 4, 0x86}},
                {{3, 1, 0x02}},
                {{4, 1, 0x02}},
                {{13, 1, 0x01}}});
    // The order of the uniform() calls is part of the output: moving, adding or removing one
    // changes every later value for the same seed.
    for (std::uint64_t i = 0; i < points; ++i) {
        heading += (uniform() - 0.5) * 0.3;
        const double step = 1.0 + uniform() * 0.8;
        lat += std::cos(heading) * step / 111320.0;
        // A degree of latitude is about 111320 m, but one of longitude shrinks with the cosine of
        // the latitude, to about 76600 m at 46.5 degrees. Without the division the walk would be
        // squeezed from east to west.
        lon += std::sin(heading) * step / (111320.0 * std::cos(lat * 3.14159265358979 / 180));
        ele += (uniform() - 0.5) * 0.6;
        // With one record a second, step is both the metres walked and the speed in metres a
        // second, so distance and speed agree.
        distance += step;
        // The limits hold the drift to a plausible range and let the rounded value fit its single
        // byte.
        hr = std::fmin(175, std::fmax(90, hr + (uniform() - 0.5) * 2));
        cadence = std::fmin(100, std::fmax(70, cadence + (uniform() - 0.5) * 2));
        fit.Byte(2);
        fit.Number(start + i, 4);
        // Positions are in semicircles, 2^31 to 180 degrees, so 46.512 degrees becomes about 554.9
        // million.
        fit.Number(static_cast<std::uint32_t>(std::lround(lat * 2147483648.0 / 180)), 4);
        fit.Number(static_cast<std::uint32_t>(std::lround(lon * 2147483648.0 / 180)), 4);
        fit.Number(static_cast<std::uint32_t>(std::lround(distance * 100)), 4);
        // Altitude is stored with an offset of 500 m in fifths of a metre: 1200 m becomes 8500.
        // Distance above is in centimetres, speed below in millimetres a second.
        fit.Number(static_cast<std::uint32_t>(std::lround((ele + 500) * 5)), 4);
        fit.Number(static_cast<std::uint32_t>(std::lround(step * 1000)), 4);
        fit.Byte(static_cast<unsigned>(std::lround(hr)));
        fit.Byte(static_cast<unsigned>(std::lround(cadence)));
        // The temperature rises one degree an hour from 18 to 22 and then starts again at 18.
        fit.Byte(static_cast<unsigned>(18 + i / 3600 % 5));
        fit.Flush();
    }
    // One second after the last record, whose time is start + points - 1.
    const std::uint32_t end = start + static_cast<std::uint32_t>(points);
    fit.Byte(1);
    fit.Number(end, 4);
    fit.Byte(0);
    fit.Byte(4);
    // The session: its end, start, sport (hiking) and elapsed time.
    fit.Define(3, 18, {{{253, 4, 0x86}}, {{2, 4, 0x86}}, {{5, 1, 0x00}}, {{7, 4, 0x86}}});
    fit.Byte(3);
    fit.Number(end, 4);
    fit.Number(start, 4);
    fit.Byte(17);
    fit.Number(points * 1000, 4);
}

// Writes the points it is handed as a GPX track, in the form of a device's
// export: one element a line, Garmin's extensions for the sensors.
class GpxOut final : public PointSink {
public:
    // The document's opening waits in text_ and goes out with the first flush, so a write error
    // shows up only in Finish.
    explicit GpxOut(FILE* file) : file_(file)
    {
        text_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<gpx version=\"1.1\" creator=\"fitgen\" xmlns=\"http://www.topografix.com/GPX/1/1\" "
                "xmlns:gpxtpx=\"http://www.garmin.com/xmlschemas/TrackPointExtension/v1\">\n"
                " <trk>\n  <name>Generated hike</name>\n  <trkseg>\n";
    }
    // Elevation, time and sensor readings are left out where the point has none. They come in the
    // order the GPX schema asks for, with extensions last.
    void Point(const TrackPoint& point) override
    {
        text_ += "   <trkpt lat=\"";
        text_ += point.lat;
        text_ += "\" lon=\"";
        text_ += point.lon;
        text_ += "\">\n";
        if (point.ele)
            Line("    <ele>", *point.ele, "</ele>\n");
        if (point.time)
            Line("    <time>", *point.time, "</time>\n");
        if (point.sensors != nullptr) {
            text_ += "    <extensions>\n     <gpxtpx:TrackPointExtension>\n";
            Reading("atemp", point.sensors->temperature);
            Reading("hr", point.sensors->heart_rate);
            Reading("cad", point.sensors->cadence);
            text_ += "     </gpxtpx:TrackPointExtension>\n    </extensions>\n";
        }
        text_ += "   </trkpt>\n";
        if (text_.size() >= (1 << 20))
            Flush();
    }
    // Must be called after the last point: it closes the open elements and writes the rest of
    // text_, which may be the whole of a short track.
    bool Finish()
    {
        text_ += "  </trkseg>\n </trk>\n</gpx>\n";
        Flush();
        return ok_;
    }

private:
    void Line(std::string_view open, std::string_view value, std::string_view close)
    {
        text_ += open;
        text_ += value;
        text_ += close;
    }
    void Reading(std::string_view name, const std::optional<double>& value)
    {
        if (!value)
            return;
        char number[32];
        // %g drops trailing zeros, so a heart rate of 142.0 is written as 142.
        std::snprintf(number, sizeof number, "%g", *value);
        text_ += "      <gpxtpx:";
        text_ += name;
        text_ += '>';
        text_ += number;
        text_ += "</gpxtpx:";
        text_ += name;
        text_ += ">\n";
    }
    void Flush()
    {
        ok_ = ok_ && std::fwrite(text_.data(), 1, text_.size(), file_) == text_.size();
        text_.clear();
    }

    FILE* file_;
    std::string text_;
    bool ok_ = true;
};

// Reads errno, so call it straight after the failing operation, before another library call can
// change it.
int Failed(const char* path)
{
    std::fprintf(stderr, "fitgen: %s: %s\n", path, std::strerror(errno));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    std::uint64_t points = 10000;
    std::uint64_t seed = 1;
    const char* fit_path = nullptr;
    const char* gpx_path = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (i + 1 >= argc)
            return Usage("missing value or unknown option");
        const std::string_view value = argv[++i];
        if (arg == "--points") {
            // The limit keeps the records, 28 bytes each and so 2.8 GB at most, within the
            // header's four-byte data size.
            if (!ParseNumber(value, points) || points > 100'000'000)
                return Usage("--points needs a whole number up to 100,000,000");
        } else if (arg == "--seed") {
            if (!ParseNumber(value, seed))
                return Usage("--seed needs a whole number");
        } else if (arg == "-o") {
            fit_path = argv[i];
        } else if (arg == "--gpx") {
            gpx_path = argv[i];
        } else {
            return Usage("unknown option");
        }
    }
    if (fit_path == nullptr)
        return Usage("-o FILE.fit is needed");

    // Once to count the data's bytes for the header, once to write them.
    FitOut counted(nullptr);
    Activity(counted, points, seed);
    FILE* fit_file = std::fopen(fit_path, "wb");
    if (fit_file == nullptr)
        return Failed(fit_path);
    FitOut fit(fit_file);
    // The size comes from a pass with the same points and seed. Both passes must get equal
    // arguments, or the header would state a wrong length.
    fit.Header(counted.size());
    Activity(fit, points, seed);
    if (!fit.Finish() || std::fclose(fit_file) != 0)
        return Failed(fit_path);

    if (gpx_path != nullptr) {
        FILE* gpx_file = std::fopen(gpx_path, "wb");
        if (gpx_file == nullptr)
            return Failed(gpx_path);
        GpxOut gpx(gpx_file);
        // The FIT file is closed by now, so everything buffered has been handed to the system
        // before it is opened again by path.
        FitFile read(fit_path);
        const FitSummary summary = read.Read(gpx);
        if (!gpx.Finish() || std::fclose(gpx_file) != 0)
            return Failed(gpx_path);
        for (const std::string& warning : summary.warnings)
            std::fprintf(stderr, "fitgen: %s: %s\n", fit_path, warning.c_str());
        // The GPX file is complete at this point; the exit status still tells a script that the
        // reader had complaints.
        if (!summary.warnings.empty())
            return 1;
    }
    return 0;
}
