#include "pages/collection_page.h"

#include "io/file_error.h"
#include "io/in_order_writer.h"
#include "io/threads.h"
#include "pages/base64.h"
#include "pages/basemap.h"
#include "pages/detail_levels.h"
#include "pages/keyless_page.h"
#include "pages/page_writer.h"
#include "stats/figures_json.h"
#include "track/gpx_file.h"
#include "track/scan_warnings.h"
#include "values/charset.h"
#include "values/decimal.h"
#include "values/iso_time.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <new>

namespace plotwise {
namespace {

// Packed bytes go into the page in script elements of this many bytes (4 MiB
// of base64), a multiple of 3 so that each decodes alone.
constexpr std::size_t kChunkBytes = 3 * 1024 * 1024;
constexpr std::string_view kChunkStart = R"~(<script type="application/octet-stream" class="plotwise-pack">)~";
constexpr std::string_view kFileStart = R"~(<script type="application/json" class="plotwise-file">)~";
constexpr std::string_view kScriptEnd = "</script>\r\n";

// The most decimals packed: 1 cm of a coordinate, a millimetre of
// elevation, a millisecond, a thousandth of a sensor's unit.
constexpr int kCoordinateDecimals = 7;
constexpr int kValueDecimals = 3;
constexpr std::array<std::int64_t, 10> kPowersOfTen = {1,      10,      100,      1000,      10000,
                                                       100000, 1000000, 10000000, 100000000, 1000000000};

// The longest varint: 64 bits, 7 a byte.
constexpr std::size_t kLongestVarint = 10;

char* PutVarint(char* at, std::uint64_t value)
{
    while (value >= 0x80) {
        *at++ = static_cast<char>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    *at++ = static_cast<char>(value);
    return at;
}

// Zigzag: 0, -1, 1, -2 ... as 0, 1, 2, 3 ...
std::uint64_t Zigzag(std::int64_t value)
{
    return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}

void AppendVarint(std::string& out, std::uint64_t value)
{
    char digits[kLongestVarint];
    out.append(digits, PutVarint(digits, value));
}

void AppendSigned(std::string& out, std::int64_t value)
{
    AppendVarint(out, Zigzag(value));
}

// One value a point may have, kept for the run as whole steps of
// 10^-kMost, with the decimals the run's values need.
template <int kMost>
struct Column {
    std::vector<std::int64_t> steps;
    std::vector<std::uint8_t> present; // a bit a point, up to the last present
    int decimals = 0;

    void Add(std::size_t point, std::int64_t value, int value_decimals)
    {
        if (present.size() <= point / 8)
            present.resize(point / 8 + 1);
        present[point / 8] = static_cast<std::uint8_t>(present[point / 8] | (1U << (point % 8)));
        steps.push_back(value * kPowersOfTen[static_cast<std::size_t>(kMost - value_decimals)]);
        decimals = std::max(decimals, value_decimals);
    }
    // A reading, kept to kMost decimals, with those it needs.
    void AddReading(std::size_t point, std::optional<double> reading)
    {
        if (!reading || !(std::abs(*reading) < 1e12))
            return;
        const double scaled = *reading * static_cast<double>(kPowersOfTen[kMost]);
        const auto steps_of = static_cast<std::int64_t>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
        int needed = kMost;
        while (needed > 0 && steps_of % kPowersOfTen[static_cast<std::size_t>(kMost - needed + 1)] == 0)
            --needed;
        Add(point, steps_of / kPowersOfTen[static_cast<std::size_t>(kMost - needed)], needed);
    }
    bool Any() const { return !steps.empty(); }
    void AppendTo(std::string& out, std::size_t points)
    {
        present.resize((points + 7) / 8);
        out.append(reinterpret_cast<const char*>(present.data()), present.size());
        AppendDeltas(out, steps, decimals);
    }
    static void AppendDeltas(std::string& out, const std::vector<std::int64_t>& steps, int decimals)
    {
        const std::int64_t unit = kPowersOfTen[static_cast<std::size_t>(kMost - decimals)];
        // Written a block at a time into room that is never cleared.
        constexpr std::size_t kBlock = 256;
        char room[kBlock * kLongestVarint];
        std::int64_t previous = 0;
        for (std::size_t first = 0; first < steps.size(); first += kBlock) {
            char* at = room;
            for (std::size_t i = first; i < std::min(first + kBlock, steps.size()); ++i) {
                const std::int64_t scaled = steps[i] / unit;
                at = PutVarint(at, Zigzag(scaled - previous));
                previous = scaled;
            }
            out.append(room, at);
        }
    }
    void Clear()
    {
        steps.clear();
        present.clear();
        decimals = 0;
    }
};

// The points of one run, kept until it ends, when its levels of detail can be
// worked out and it is packed.
class RunPacker {
public:
    explicit RunPacker(Utf8FromCharset& text) : text_(text) {}

    bool Empty() const { return lat_.empty(); }

    void Add(const GpxPoint& point)
    {
        const std::size_t index = lat_.size();
        if (index == 0) {
            element_ = point.element;
            if (point.run_name) {
                run_name_.emplace();
                text_.Append(*run_name_, *point.run_name);
            }
        }
        // The scanner hands on coordinates in their page form, at most three
        // digits before the point.
        const ScaledDecimal lat = *ScaleDecimal(point.lat, point.latitude, kCoordinateDecimals);
        const ScaledDecimal lon = *ScaleDecimal(point.lon, point.longitude, kCoordinateDecimals);
        lat_.push_back(lat.steps * kPowersOfTen[static_cast<std::size_t>(kCoordinateDecimals - lat.decimals)]);
        lon_.push_back(lon.steps * kPowersOfTen[static_cast<std::size_t>(kCoordinateDecimals - lon.decimals)]);
        coordinate_decimals_ = std::max({coordinate_decimals_, lat.decimals, lon.decimals});

        if (point.ele)
            if (const auto ele = ScaleDecimal(*point.ele, point.elevation, kValueDecimals))
                elevation_.Add(index, ele->steps, ele->decimals);
        if (point.seconds && !offset_minutes_ && point.time)
            offset_minutes_ = IsoTimeOffsetMinutes(*point.time);
        time_.AddReading(index, point.seconds);
        if (const PointSensors* sensors = point.sensors) {
            sensors_[0].AddReading(index, sensors->heart_rate);
            sensors_[1].AddReading(index, sensors->cadence);
            sensors_[2].AddReading(index, sensors->power);
            sensors_[3].AddReading(index, sensors->temperature);
        }
        if (point.name) {
            AppendVarint(names_, index - last_named_);
            scratch_.clear();
            text_.Append(scratch_, *point.name);
            AppendVarint(names_, scratch_.size());
            names_ += scratch_;
            last_named_ = index;
            ++named_;
        }
    }

    // Appends the run as docs/collection-page.md describes, and starts afresh.
    void AppendTo(std::string& out)
    {
        const std::size_t n = lat_.size();
        AppendVarint(out, n);
        out += static_cast<char>(element_);
        std::uint8_t columns = 0;
        if (elevation_.Any())
            columns |= 1U;
        if (time_.Any())
            columns |= 2U;
        for (std::size_t i = 0; i < sensors_.size(); ++i)
            if (sensors_[i].Any())
                columns = static_cast<std::uint8_t>(columns | (4U << i));
        if (named_ > 0)
            columns |= 64U;
        if (run_name_)
            columns |= 128U;
        out += static_cast<char>(columns);
        out += static_cast<char>(coordinate_decimals_);
        if (elevation_.Any())
            out += static_cast<char>(elevation_.decimals);
        if (time_.Any()) {
            out += static_cast<char>(time_.decimals);
            AppendSigned(out, offset_minutes_.value_or(0));
        }
        for (const auto& sensor : sensors_)
            if (sensor.Any())
                out += static_cast<char>(sensor.decimals);
        if (run_name_) {
            AppendVarint(out, run_name_->size());
            out += *run_name_;
        }

        // Levels, from the coordinates as the page reads them.
        x_.resize(n);
        y_.resize(n);
        const double unit = static_cast<double>(kPowersOfTen[kCoordinateDecimals]);
        for (std::size_t i = 0; i < n; ++i) {
            x_[i] = MercatorX(static_cast<double>(lon_[i]) / unit);
            y_[i] = MercatorY(static_cast<double>(lat_[i]) / unit);
        }
        const std::vector<std::uint8_t> levels = DetailLevels(x_, y_);
        for (std::size_t i = 0; i < n; i += 2)
            out += static_cast<char>(levels[i] | (i + 1 < n ? levels[i + 1] << 4 : 0));

        Column<kCoordinateDecimals>::AppendDeltas(out, lat_, coordinate_decimals_);
        Column<kCoordinateDecimals>::AppendDeltas(out, lon_, coordinate_decimals_);
        if (elevation_.Any())
            elevation_.AppendTo(out, n);
        if (time_.Any())
            time_.AppendTo(out, n);
        for (auto& sensor : sensors_)
            if (sensor.Any())
                sensor.AppendTo(out, n);
        if (named_ > 0) {
            AppendVarint(out, named_);
            out += names_;
        }
        Clear();
    }

private:
    void Clear()
    {
        lat_.clear();
        lon_.clear();
        coordinate_decimals_ = 0;
        elevation_.Clear();
        time_.Clear();
        for (auto& sensor : sensors_)
            sensor.Clear();
        offset_minutes_.reset();
        run_name_.reset();
        names_.clear();
        named_ = 0;
        last_named_ = 0;
    }

    Utf8FromCharset& text_; // names as UTF-8, whatever the file's set
    PointElement element_ = PointElement::TrackPoint;
    std::vector<std::int64_t> lat_; // in steps of 10^-kCoordinateDecimals
    std::vector<std::int64_t> lon_;
    int coordinate_decimals_ = 0;
    Column<kValueDecimals> elevation_;
    Column<kValueDecimals> time_;
    std::array<Column<kValueDecimals>, 4> sensors_;
    std::optional<int> offset_minutes_;
    std::optional<std::string> run_name_;
    std::string names_;
    std::uint64_t named_ = 0;
    std::size_t last_named_ = 0;
    std::string scratch_;
    std::vector<double> x_;
    std::vector<double> y_;
};

// A GPX file's section of a collection page, written as its runs end.
class FileSection final : public PointSink {
public:
    FileSection(ByteWriter& page, std::string_view encoding) : page_(page), text_(encoding), run_(text_) {}

    void Point(const GpxPoint& point) override
    {
        figures_.Point(point);
        if (point.starts_run)
            EndRun();
        run_.Add(point);
        ++points_;
    }

    // Ends the section with its file's figures, named `name`; returns where
    // its points lie.
    std::optional<Bounds> Finish(std::string_view name)
    {
        EndRun();
        if (!packed_.empty())
            WriteChunk(packed_.size());
        nlohmann::ordered_json file;
        file["name"] = std::string(name);
        file["points"] = points_;
        file["runs"] = runs_;
        std::string json = file.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        json.pop_back();
        const TrackFigures figures = figures_.Result();
        json += R"~(,"figures":)~";
        json += PageFiguresJson(figures);
        json += '}';
        page_.Write(kFileStart);
        page_.Write(PageJsonText(json));
        page_.Write(kScriptEnd);
        return figures.total.bounds;
    }

    std::uint64_t Points() const { return points_; }
    std::uint64_t Runs() const { return runs_; }
    // Whether any of the section is in the page yet.
    bool Started() const { return started_; }

private:
    void EndRun()
    {
        if (run_.Empty())
            return;
        run_.AppendTo(packed_);
        ++runs_;
        while (packed_.size() >= kChunkBytes)
            WriteChunk(kChunkBytes);
    }

    void WriteChunk(std::size_t bytes)
    {
        chunk_.assign(kChunkStart);
        AppendBase64(chunk_, std::string_view(packed_).substr(0, bytes));
        chunk_ += kScriptEnd;
        page_.Write(chunk_);
        packed_.erase(0, bytes);
        started_ = true;
    }

    ByteWriter& page_;
    Utf8FromCharset text_;
    RunPacker run_;
    TrackStats figures_;
    std::string packed_;
    std::string chunk_;
    std::uint64_t points_ = 0;
    std::uint64_t runs_ = 0;
    bool started_ = false;
};

void NoteFailure(SectionResult& result, const FileError& error)
{
    result.error = WithFullStop(error.what());
    result.failed_path = error.path();
}

// Writes the section of the GPX file `gpx_path` to `page`. A file that
// cannot be read, or holds no points, writes nothing.
SectionResult WriteGpxSection(const std::string& gpx_path, ByteWriter& page)
{
    SectionResult result;
    result.input = gpx_path;
    std::optional<FileSection> section;
    try {
        GpxFile gpx(gpx_path);
        section.emplace(page, gpx.Encoding());
        const ScanSummary summary = gpx.Scan(*section);
        result.left_out = summary.left_out;
        result.warnings = ScanWarnings(summary);
    } catch (const FileError& error) {
        NoteFailure(result, error);
    } catch (const std::bad_alloc&) {
        result.error = "out of memory";
    }
    if (!section || section->Points() == 0 || (!result.error.empty() && !section->Started())) {
        if (result.error.empty())
            result.error = "holds no points; left out of the page";
        return result;
    }
    // What was read before a failure, once part of it is in the page, ends there.
    result.partly = !result.error.empty();
    result.bounds = section->Finish(GpxNameOf(gpx_path));
    result.points = section->Points();
    result.runs = section->Runs();
    return result;
}

// Copies the section a part file holds to `page`.
SectionResult CopyPartSection(const std::string& part_path, ByteWriter& page)
{
    SectionResult result;
    result.input = part_path;
    try {
        InputFile part(part_path);
        std::string block(512 * 1024, '\0');
        std::string start;
        while (start.size() < kPartFileStart.size()) {
            const std::size_t got = part.Read(block.data(), kPartFileStart.size() - start.size());
            if (got == 0)
                break;
            start.append(block.data(), got);
        }
        if (start != kPartFileStart) {
            result.error = "is not a part file (its first line is not \"plotwise-part 1\")";
            return result;
        }
        // The section's last element says what it holds; its head is near the
        // end, within what the figures of a thousand runs take.
        constexpr std::size_t kKeptTail = 2 * 1024 * 1024;
        std::string tail;
        while (const std::size_t got = part.Read(block.data(), block.size())) {
            page.Write(std::string_view(block.data(), got));
            tail.append(block.data(), got);
            if (tail.size() > 2 * kKeptTail)
                tail.erase(0, tail.size() - kKeptTail);
        }
        part.Close();
        const std::size_t file = tail.rfind(kFileStart);
        nlohmann::json counts;
        if (file != std::string::npos) {
            const std::size_t begin = file + kFileStart.size();
            const std::size_t end = tail.rfind("</script>");
            counts = nlohmann::json::parse(tail.substr(begin, end - begin), nullptr, false);
        }
        if (!counts.is_object() || !counts["points"].is_number_unsigned() || !counts["runs"].is_number_unsigned()) {
            result.error = "is a damaged part file";
            result.partly = true;
            return result;
        }
        result.points = counts["points"].get<std::uint64_t>();
        result.runs = counts["runs"].get<std::uint64_t>();
        const nlohmann::json bounds = counts["figures"]["total"]["bounds"];
        if (bounds.is_array() && bounds.size() == 2 && bounds[0].size() == 2 && bounds[1].size() == 2)
            result.bounds = Bounds{bounds[0][0].get<double>(), bounds[0][1].get<double>(), bounds[1][0].get<double>(),
                                   bounds[1][1].get<double>()};
    } catch (const FileError& error) {
        NoteFailure(result, error);
    }
    return result;
}

} // namespace

bool CollectionResult::AllWhole() const
{
    return std::all_of(inputs.begin(), inputs.end(), [](const SectionResult& input) { return input.error.empty(); });
}

bool IsPartFile(const std::string& path)
{
    try {
        InputFile file(path);
        std::string start(kPartFileStart.size(), '\0');
        std::size_t got = 0;
        while (got < start.size()) {
            const std::size_t more = file.Read(start.data() + got, start.size() - got);
            if (more == 0)
                break;
            got += more;
        }
        return got == start.size() && start == kPartFileStart;
    } catch (const FileError&) {
        return false;
    }
}

CollectionResult WriteCollectionPage(const PageRequest& request, const std::vector<std::string>& inputs,
                                     std::string_view title, ByteWriter& page, const SectionThreads& threads)
{
    CollectionResult result;
    // Opened first, so that a file that is no map fails at once.
    std::optional<MbtilesFile> basemap;
    if (!request.basemap_path.empty())
        basemap.emplace(request.basemap_path);
    WriteKeylessHead(page, "utf-8", title);

    // Each input's section is made by whichever thread takes it next, and
    // reaches the page in the order given.
    result.inputs.resize(inputs.size());
    InOrderWriter sections(page, threads.held_bytes);
    std::atomic<std::size_t> next_input = 0;
    const auto make_sections = [&] {
        try {
            for (std::size_t i; (i = next_input++) < inputs.size();) {
                InOrderWriter::Piece section(sections, i);
                const std::string& input = inputs[i];
                result.inputs[i] = input != kStandardInput && IsPartFile(input) ? CopyPartSection(input, section)
                                                                                : WriteGpxSection(input, section);
                section.Finish();
            }
        } catch (const SinkFailed&) {
        } catch (...) {
            sections.Fail(std::current_exception());
        }
    };
    // This thread is one of them.
    std::vector<std::jthread> helpers =
        StartThreads(std::max<std::size_t>(ThreadCount(threads.count, inputs.size()), 1) - 1, make_sections);
    make_sections();
    helpers.clear();
    if (const std::exception_ptr failure = sections.FirstFailure())
        std::rethrow_exception(failure);

    std::optional<Bounds> area;
    for (const SectionResult& section : result.inputs) {
        if (section.points > 0) {
            ++result.files;
            result.points += section.points;
        }
        if (const auto& box = section.bounds; box && section.error.empty())
            area = !area ? *box
                         : Bounds{std::min(area->min_lat, box->min_lat), std::min(area->min_lon, box->min_lon),
                                  std::max(area->max_lat, box->max_lat), std::max(area->max_lon, box->max_lon)};
    }
    std::string json = R"~({"collection":true,)~" + KeylessSettingsMembers(request);
    if (basemap) {
        EmbeddedBasemap embedded = WriteBasemapTiles(page, *basemap, area, request.basemap_budget, "the tracks");
        json += R"~(,"basemap":)~" + embedded.json;
        if (!embedded.warning.empty())
            result.warnings.push_back(std::move(embedded.warning));
    }
    json += R"~(,"files":)~" + std::to_string(result.files);
    json += R"~(,"points":)~" + std::to_string(result.points);
    json += R"~(,"leadBytes":false})~";
    WriteKeylessTail(page, json);
    return result;
}

CollectionResult MakeCollectionPage(const PageRequest& request, const std::vector<std::string>& inputs,
                                    const std::string& page_path)
{
    AtomicFile page(page_path, 0666, Replacing::Quickly);
    std::string title = FileNameOf(page_path);
    if (title.size() > 4 && title.ends_with(".htm"))
        title.resize(title.size() - 4);
    CollectionResult result = WriteCollectionPage(request, inputs, title, page);
    page.Commit();
    result.page_path = page_path;
    return result;
}

SectionResult MakePartFile(const std::string& gpx_path, const std::string& part_path)
{
    AtomicFile part(part_path, 0666, Replacing::Quickly);
    part.Write(kPartFileStart);
    SectionResult result = WriteGpxSection(gpx_path, part);
    // A file left out leaves no part, as it leaves nothing in a page.
    if (result.points > 0 && !result.partly)
        part.Commit();
    return result;
}

} // namespace plotwise
