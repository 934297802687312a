#include "pages/part_file.h"

#include "io/file_error.h"
#include "pages/packed_runs.h"
#include "stats/figures_json.h"
#include "stats/track_figures.h"
#include "values/iso_time.h"

#include <nlohmann/json.hpp>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <vector>

namespace plotwise {
namespace {

using json = nlohmann::ordered_json;

// The kinds of record, in the order a part holds them: packed runs (any
// number), the file's JSON, the end.
constexpr char kPackedRecord = 'R';
constexpr char kFileRecord = 'F';
constexpr char kEndRecord = 'E';
constexpr std::size_t kRecordHead = 5; // kind, length
constexpr std::size_t kRecordTail = 4; // checksum
// The longest records a reader takes: more than the writer makes, far less
// than would strain memory. A file's JSON holds no names of runs, only the
// figures of at most kKeptRuns runs.
constexpr std::size_t kLongestPackedRecord = 4 * 1024 * 1024;
constexpr std::size_t kLongestFileRecord = 4 * 1024 * 1024;
constexpr std::size_t kEndRecordLength = 8;
// The longest file name a part may give, and the longest time in its figures.
constexpr std::size_t kLongestFileName = 4096;
constexpr std::size_t kLongestTime = 64;
// The longest first line read to learn a part's version.
constexpr std::size_t kLongestFirstLine = 32;

// Why a part is left out of the page.
class DamagedPart : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

void PutLittleEndian(char* at, std::uint64_t value, std::size_t bytes)
{
    for (std::size_t i = 0; i < bytes; ++i)
        at[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint64_t LittleEndian(const char* at, std::size_t bytes)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i)
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(at[i])) << (8 * i);
    return value;
}

std::uint32_t Checksum(std::uint32_t crc, std::string_view bytes)
{
    // Records are at most a few MiB: one call each.
    return static_cast<std::uint32_t>(
        crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// A part's bytes, read in blocks.
class PartReader {
public:
    explicit PartReader(InputFile& file) : file_(file), block_(64 * 1024) {}

    // Reads `size` bytes into `out`; false when the file ends first.
    bool Read(char* out, std::size_t size)
    {
        const std::size_t buffered = std::min(size, end_ - begin_);
        std::copy_n(block_.data() + begin_, buffered, out);
        begin_ += buffered;
        std::size_t got = buffered;
        // Long stretches go straight to `out`.
        while (size - got >= block_.size()) {
            const std::size_t more = file_.Read(out + got, size - got);
            if (more == 0)
                return false;
            got += more;
        }
        while (got < size) {
            if (!Fill())
                return false;
            const std::size_t take = std::min(size - got, end_ - begin_);
            std::copy_n(block_.data() + begin_, take, out + got);
            begin_ += take;
            got += take;
        }
        return true;
    }
    bool AtEnd() { return begin_ == end_ && !Fill(); }
    // The first line, or as much of it as `most` bytes hold.
    std::string FirstLine(std::size_t most)
    {
        std::string line;
        char c = 0;
        while (line.size() < most && Read(&c, 1)) {
            line += c;
            if (c == '\n')
                break;
        }
        return line;
    }

private:
    bool Fill()
    {
        begin_ = 0;
        end_ = file_.Read(block_.data(), block_.size());
        return end_ > 0;
    }

    InputFile& file_;
    std::vector<char> block_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

struct Record {
    char kind = 0;
    std::uint32_t length = 0;
    std::uint32_t checksum = 0;
    bool operator==(const Record&) const = default;
};

// Reads the next record into `payload` and checks its length and checksum;
// none at the end of the file.
std::optional<Record> ReadRecord(PartReader& reader, std::string& payload)
{
    if (reader.AtEnd())
        return std::nullopt;
    char head[kRecordHead];
    if (!reader.Read(head, sizeof head))
        throw DamagedPart("it ends within a record");
    Record record{head[0], static_cast<std::uint32_t>(LittleEndian(head + 1, 4)), 0};
    std::size_t longest = 0;
    switch (record.kind) {
    case kPackedRecord:
        longest = kLongestPackedRecord;
        break;
    case kFileRecord:
        longest = kLongestFileRecord;
        break;
    case kEndRecord:
        longest = kEndRecordLength;
        break;
    default:
        throw DamagedPart("it holds a record of no known kind");
    }
    if (record.length > longest)
        throw DamagedPart("it holds a record longer than any this version writes");
    payload.resize(record.length);
    char tail[kRecordTail];
    if (!reader.Read(payload.data(), payload.size()) || !reader.Read(tail, sizeof tail))
        throw DamagedPart("it ends within a record");
    record.checksum = Checksum(Checksum(0, std::string_view(head, sizeof head)), payload);
    if (record.checksum != LittleEndian(tail, 4))
        throw DamagedPart("a record's checksum is wrong");
    return record;
}

// The packed runs of a part, record by record, until the record after them.
class PackedRecords final : public PackedSource {
public:
    PackedRecords(PartReader& reader, std::vector<Record>& records) : reader_(reader), records_(records) {}

    std::string_view Next() override
    {
        if (after_)
            return {};
        const std::optional<Record> record = ReadRecord(reader_, payload_);
        if (!record)
            throw DamagedPart("it ends before its file's figures");
        records_.push_back(*record);
        if (record->kind != kPackedRecord) {
            after_ = record;
            return {};
        }
        if (payload_.empty())
            throw DamagedPart("it holds an empty record");
        packed_bytes_ += payload_.size();
        return payload_;
    }
    // The record after the runs, with its bytes.
    const std::optional<Record>& After() const { return after_; }
    std::string& Payload() { return payload_; }
    std::uint64_t PackedBytes() const { return packed_bytes_; }

private:
    PartReader& reader_;
    std::vector<Record>& records_;
    std::string payload_;
    std::optional<Record> after_;
    std::uint64_t packed_bytes_ = 0;
};

// The page's figures of a small track with every value, as this version
// writes them: what a part's figures must look like.
const json& FiguresForm()
{
    static const json form = [] {
        TrackStats stats;
        const PointSensors sensors{120, 80, 200, 20};
        constexpr std::string_view kLats[] = {"46.5", "46.501"};
        constexpr std::string_view kElevations[] = {"1000", "1010"};
        constexpr std::string_view kTimes[] = {"2024-05-01T10:00:00Z", "2024-05-01T10:01:00Z"};
        for (std::size_t i = 0; i < 2; ++i) {
            GpxPoint point;
            point.lat = kLats[i];
            point.lon = "7.5";
            point.latitude = i == 0 ? 46.5 : 46.501;
            point.longitude = 7.5;
            point.ele = kElevations[i];
            point.elevation = i == 0 ? 1000 : 1010;
            point.time = kTimes[i];
            point.seconds = ParseIsoTime(kTimes[i]);
            point.starts_run = i == 0;
            point.sensors = &sensors;
            stats.Point(point);
        }
        return json::parse(PageFiguresJson(stats.Result()));
    }();
    return form;
}

void CheckBounds(const json& bounds)
{
    if (bounds.is_null())
        return;
    const auto corner = [](const json& at) {
        if (!at.is_array() || at.size() != 2 || !at[0].is_number() || !at[1].is_number())
            throw DamagedPart("its figures are not of the form this version writes");
        const double lat = at[0].get<double>();
        const double lon = at[1].get<double>();
        if (!(std::abs(lat) <= 90 && std::abs(lon) <= 180))
            throw DamagedPart("its figures have places off the globe");
        return std::array<double, 2>{lat, lon};
    };
    if (!bounds.is_array() || bounds.size() != 2)
        throw DamagedPart("its figures are not of the form this version writes");
    const auto low = corner(bounds[0]);
    const auto high = corner(bounds[1]);
    if (low[0] > high[0] || low[1] > high[1])
        throw DamagedPart("its figures have places off the globe");
}

// Checks that `value` has the form `form` has: the same keys in the same
// order, a number or null where it has one, a time where it has a string,
// and for "runs" a list of runs of the form of its run.
void CheckForm(const json& value, const json& form, std::string_view key)
{
    const auto wrong = [] { throw DamagedPart("its figures are not of the form this version writes"); };
    if (key == "bounds") {
        CheckBounds(value);
        return;
    }
    if (key == "kind") {
        if (!value.is_string() || (value != "track" && value != "route" && value != "waypoints"))
            wrong();
        return;
    }
    switch (form.type()) {
    case json::value_t::object: {
        if (!value.is_object() || value.size() != form.size())
            wrong();
        auto at = value.begin();
        for (auto like = form.begin(); like != form.end(); ++like, ++at) {
            if (at.key() != like.key())
                wrong();
            CheckForm(at.value(), like.value(), like.key());
        }
        return;
    }
    case json::value_t::array:
        if (!value.is_array())
            wrong();
        if (key == "runs" && form.size() == 1) {
            if (value.size() > kKeptRuns)
                wrong();
            for (const json& run : value)
                CheckForm(run, form[0], {});
            return;
        }
        if (value.size() != form.size())
            wrong();
        for (std::size_t i = 0; i < form.size(); ++i)
            CheckForm(value[i], form[i], {});
        return;
    case json::value_t::string:
        if (!value.is_null() && !(value.is_string() && value.get_ref<const std::string&>().size() <= kLongestTime &&
                                  ParseIsoTime(value.get_ref<const std::string&>())))
            wrong();
        return;
    case json::value_t::boolean:
        if (!value.is_boolean())
            wrong();
        return;
    default:
        // Numbers, and null where the form has no value to show.
        if (!value.is_null() && !(value.is_number() && std::isfinite(value.get<double>())))
            wrong();
        return;
    }
}

// An unsigned count that equals `expected`.
bool CountIs(const json& object, const char* key, std::uint64_t expected)
{
    const auto at = object.find(key);
    return at != object.end() && at->is_number_unsigned() && at->get<std::uint64_t>() == expected;
}

struct CheckedFile {
    std::string json; // as FileJson writes it
    std::optional<Bounds> bounds;
};

// Reads the file's JSON of a part whose runs hold `totals`, checks it, and
// writes it again in our own form.
CheckedFile CheckFileJson(std::string_view text, const PackedTotals& totals)
{
    json file = json::parse(text, nullptr, false);
    if (file.is_discarded())
        throw DamagedPart("its file's figures do not read as JSON");
    if (!file.is_object() || file.size() != 4 || !file.contains("name") || !file["name"].is_string() ||
        !file.contains("figures"))
        throw DamagedPart("its file's figures are not of the form this version writes");
    const std::string& name = file["name"].get_ref<const std::string&>();
    if (name.empty() || name.size() > kLongestFileName)
        throw DamagedPart("its file's name is not one a file has");
    const json& figures = file["figures"];
    CheckForm(figures, FiguresForm(), {});
    const json& total = figures["total"];
    if (!CountIs(file, "points", totals.points) || !CountIs(file, "runs", totals.runs) ||
        !CountIs(total, "points", totals.points) || !CountIs(total, "runs", totals.runs) ||
        figures["runs"].size() != std::min<std::uint64_t>(totals.runs, kKeptRuns))
        throw DamagedPart("its counts of points and runs disagree with the points it holds");
    CheckedFile checked;
    checked.json = FileJson(name, totals.points, totals.runs, JsonText(figures));
    if (const json& bounds = total["bounds"]; bounds.is_array())
        checked.bounds = Bounds{bounds[0][0].get<double>(), bounds[0][1].get<double>(), bounds[1][0].get<double>(),
                                bounds[1][1].get<double>()};
    return checked;
}

// What the first pass found: every record, and the file's JSON to write.
struct CheckedPart {
    std::vector<Record> records;
    PackedTotals totals;
    CheckedFile file;
};

CheckedPart CheckPart(PartReader& reader)
{
    CheckedPart part;
    PackedRecords packed(reader, part.records);
    try {
        part.totals = CheckPackedRuns(packed);
    } catch (const PackedRunsError& error) {
        throw DamagedPart(error.what());
    }
    if (part.totals.points == 0)
        throw DamagedPart("it holds no points");
    if (!packed.After() || packed.After()->kind != kFileRecord)
        throw DamagedPart("its records are out of order");
    part.file = CheckFileJson(packed.Payload(), part.totals);
    std::string& payload = packed.Payload();
    const std::optional<Record> end = ReadRecord(reader, payload);
    if (!end)
        throw DamagedPart("it ends before its end record");
    if (end->kind != kEndRecord || payload.size() != kEndRecordLength)
        throw DamagedPart("its records are out of order");
    if (LittleEndian(payload.data(), kEndRecordLength) != packed.PackedBytes())
        throw DamagedPart("its end record disagrees with the records before it");
    part.records.push_back(*end);
    if (!reader.AtEnd())
        throw DamagedPart("bytes follow its end record");
    return part;
}

// The version's message for a first line that is not this version's.
std::string OtherVersion(std::string_view line)
{
    std::string_view number = line.substr(kPartLineStart.size());
    if (!number.ends_with('\n'))
        return "is a damaged part file (its first line is cut short); left out of the page";
    number.remove_suffix(1);
    const std::string_view current =
        kPartFileStart.substr(kPartLineStart.size(), kPartFileStart.size() - 1 - kPartLineStart.size());
    if (number.empty() || number.size() > 9 ||
        !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        (number.size() > 1 && number[0] == '0'))
        return "is a damaged part file (its first line names no version); left out of the page";
    const bool older = number.size() < current.size() || (number.size() == current.size() && number < current);
    return std::string("is a part file of ") + (older ? "an older" : "a later") +
           " version; make it again with this version";
}

void NoteFailure(SectionResult& result, const FileError& error)
{
    result.error = WithFullStop(error.what());
    result.failed_path = error.path();
}

} // namespace

void PartSection::Packed(std::string_view bytes)
{
    pending_ += bytes;
    while (pending_.size() >= PageSection::kChunkBytes) {
        WriteRecord(kPackedRecord, std::string_view(pending_).substr(0, PageSection::kChunkBytes));
        pending_.erase(0, PageSection::kChunkBytes);
    }
}

void PartSection::File(std::string_view json)
{
    if (!pending_.empty())
        WriteRecord(kPackedRecord, pending_);
    pending_.clear();
    WriteRecord(kFileRecord, json);
    char end[kEndRecordLength];
    PutLittleEndian(end, packed_bytes_, sizeof end);
    WriteRecord(kEndRecord, std::string_view(end, sizeof end));
}

void PartSection::WriteRecord(char kind, std::string_view payload)
{
    record_.resize(kRecordHead);
    record_[0] = kind;
    PutLittleEndian(record_.data() + 1, payload.size(), 4);
    const std::uint32_t checksum = Checksum(Checksum(0, record_), payload);
    record_ += payload;
    record_.resize(record_.size() + kRecordTail);
    PutLittleEndian(record_.data() + record_.size() - kRecordTail, checksum, kRecordTail);
    part_.Write(record_);
    if (kind == kPackedRecord)
        packed_bytes_ += payload.size();
    started_ = true;
}

SectionResult JoinPartSection(const std::string& part_path, ByteWriter& page)
{
    SectionResult result;
    result.input = part_path;
    std::optional<InputFile> part;
    CheckedPart checked;
    try {
        part.emplace(part_path);
        PartReader reader(*part);
        const std::string line = reader.FirstLine(kLongestFirstLine);
        if (!line.starts_with(kPartLineStart))
            throw DamagedPart("its first line is not that of a part file");
        if (line != kPartFileStart) {
            result.error = OtherVersion(line);
            return result;
        }
        checked = CheckPart(reader);
        part->Rewind();
    } catch (const DamagedPart& damage) {
        result.error = std::string("is a damaged part file (") + damage.what() + "); left out of the page";
        return result;
    } catch (const FileError& error) {
        NoteFailure(result, error);
        return result;
    }

    // The second pass hands on the bytes the first checked: each record
    // must be as it was then.
    PageSection section(page);
    try {
        PartReader reader(*part);
        std::string payload;
        const bool same_start = reader.FirstLine(kLongestFirstLine) == kPartFileStart;
        for (std::size_t i = 0; same_start && i < checked.records.size(); ++i) {
            std::optional<Record> record;
            try {
                record = ReadRecord(reader, payload);
            } catch (const DamagedPart&) {
            }
            if (!record || *record != checked.records[i])
                break;
            if (record->kind == kPackedRecord)
                section.Packed(payload);
            if (record->kind == kEndRecord) {
                part->Close();
                section.File(checked.file.json);
                result.points = checked.totals.points;
                result.runs = checked.totals.runs;
                result.bounds = checked.file.bounds;
                return result;
            }
        }
    } catch (const FileError& error) {
        if (section.Started())
            throw;
        NoteFailure(result, error);
        return result;
    }
    // Half a section in the page would take the next file's points for its
    // own: the page cannot be made whole.
    if (section.Started())
        throw FileError(ESTALE, part_path);
    result.error = "changed while it was read; left out of the page";
    return result;
}

} // namespace plotwise
