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
#include <new>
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
// The packed bytes of a record as the writer makes them, and the longest
// records a reader takes: more than the writer makes, far less than would
// strain memory. A file's JSON holds no names of runs, only the figures of
// at most kKeptRuns runs.
constexpr std::size_t kPackedRecordBytes = 64 * 1024;
constexpr std::size_t kLongestPackedRecord = 1024 * 1024;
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

// What a value of a part's JSON must be, as this version writes it.
struct Form {
    enum class Kind { Object, List, Pair, Number, Count, Name, Time, Element, Latitude, Longitude };
    // A member's key and form; a pair of a Form, which is not complete here,
    // is one that clang's library refuses.
    struct Member;
    Kind kind = Kind::Number;
    bool nullable = false;
    std::vector<Member> members; // an object's, in order
    std::vector<Form> element;   // a list's one form of item, a pair's of each
};

struct Form::Member {
    Member(std::string key, Form value) : first(std::move(key)), second(std::move(value)) {}
    std::string first;
    Form second;
};

Form FormOf(Form::Kind kind, bool nullable = false)
{
    Form form;
    form.kind = kind;
    form.nullable = nullable;
    return form;
}

// Where a value is, for the counts and places that joining takes from it.
enum class Place { Other, File, Figures, Total, TotalBounds };

// Value text as our own JSON writer gives it, so that a joined page is the
// page written in one run. JSON values of one scalar each: destroying them
// allocates nothing, whatever memory is left.
std::string ScalarText(const json& value)
{
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Reads JSON events without keeping a tree (nlohmann-json's SAX interface).
// The base handles what no form here takes.
struct Events {
    bool binary(json::binary_t&) { return false; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

// Makes the form of the page's figures from the figures this version writes
// for a small track with every value: its keys in order, numbers, times,
// kinds, places, and runs of the form of its one run.
class FormMaker final : public Events {
public:
    Form form;

    bool null() { return Scalar(Form::Kind::Number); }
    bool boolean(bool) { return false; }
    bool number_integer(json::number_integer_t) { return Scalar(Form::Kind::Number); }
    bool number_unsigned(json::number_unsigned_t) { return Scalar(Form::Kind::Number); }
    bool number_float(json::number_float_t, const std::string&) { return Scalar(Form::Kind::Number); }
    bool string(std::string&) { return Scalar(key_ == "kind" ? Form::Kind::Element : Form::Kind::Time); }
    bool key(std::string& key)
    {
        key_ = key;
        return true;
    }
    bool start_object(std::size_t)
    {
        if (skipped_ > 0 || key_ == "bounds")
            return Skip();
        Form* made = Add(FormOf(Form::Kind::Object));
        if (made == nullptr)
            return Skip();
        open_.push_back(made);
        return true;
    }
    bool end_object() { return End(); }
    bool start_array(std::size_t)
    {
        if (skipped_ > 0)
            return Skip();
        if (key_ == "bounds") {
            // [[min lat, min lon], [max lat, max lon]], or null.
            Form corner = FormOf(Form::Kind::Pair);
            corner.element.push_back(FormOf(Form::Kind::Latitude));
            corner.element.push_back(FormOf(Form::Kind::Longitude));
            Form bounds = FormOf(Form::Kind::Pair, true);
            bounds.element.push_back(corner);
            Add(std::move(bounds));
            return Skip();
        }
        Form* made = Add(FormOf(Form::Kind::List));
        if (made == nullptr)
            return Skip();
        open_.push_back(made);
        return true;
    }
    bool end_array() { return End(); }

private:
    // Adds `made` where the next value goes: none past a list's first item.
    Form* Add(Form made)
    {
        if (open_.empty()) {
            form = std::move(made);
            return &form;
        }
        Form& parent = *open_.back();
        if (parent.kind == Form::Kind::List) {
            if (!parent.element.empty())
                return nullptr;
            parent.element.push_back(std::move(made));
            return &parent.element.back();
        }
        parent.members.emplace_back(key_, std::move(made));
        return &parent.members.back().second;
    }
    bool Scalar(Form::Kind kind)
    {
        if (skipped_ == 0)
            Add(FormOf(kind, true));
        return true;
    }
    bool Skip()
    {
        ++skipped_;
        return true;
    }
    bool End()
    {
        if (skipped_ > 0)
            --skipped_;
        else
            open_.pop_back();
        return true;
    }

    std::vector<Form*> open_;
    std::string key_;
    int skipped_ = 0;
};

// The form of a part's JSON: name, points, runs, and the page's figures as
// this version writes them. Made once, and kept to the end, so that no
// destructor runs when memory may be short.
const Form& FileForm()
{
    static const Form& form = *[] {
        TrackStats stats;
        const PointSensors sensors{120, 80, 200, 20};
        constexpr std::string_view kLats[] = {"46.5", "46.501"};
        constexpr std::string_view kElevations[] = {"1000", "1010"};
        constexpr std::string_view kTimes[] = {"2024-05-01T10:00:00Z", "2024-05-01T10:01:00Z"};
        for (std::size_t i = 0; i < 2; ++i) {
            TrackPoint point;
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
        FormMaker figures;
        json::sax_parse(PageFiguresJson(stats.Result()), &figures);
        auto* file = new Form(FormOf(Form::Kind::Object));
        file->members.emplace_back("name", FormOf(Form::Kind::Name));
        file->members.emplace_back("points", FormOf(Form::Kind::Count));
        file->members.emplace_back("runs", FormOf(Form::Kind::Count));
        file->members.emplace_back("figures", std::move(figures.form));
        return file;
    }();
    return form;
}

// What a part's JSON says that joining uses.
struct CheckedFile {
    std::string json; // written again by our own writer, as FileJson writes it
    std::uint64_t points = 0;
    std::uint64_t runs = 0;
    std::optional<std::uint64_t> total_points;
    std::optional<std::uint64_t> total_runs;
    std::size_t listed_runs = 0;
    std::optional<Bounds> bounds;
};

// Checks a part's JSON against FileForm() as it is read, and writes it again
// as it goes; keeps no tree, so memory is the text's and the output's.
class FileCheck final : public Events {
public:
    explicit FileCheck(CheckedFile& file) : file_(file) { open_.reserve(8); }

    bool null()
    {
        const Form* form = Next();
        if (form == nullptr || !form->nullable)
            return false;
        file_.json += "null";
        return true;
    }
    bool boolean(bool) { return false; }
    bool number_integer(json::number_integer_t value) { return Number(static_cast<double>(value), ScalarText(value)); }
    bool number_unsigned(json::number_unsigned_t value)
    {
        const Form* form = Peek();
        if (form != nullptr && form->kind == Form::Kind::Count)
            (key_ == "points" ? file_.points : file_.runs) = value;
        if (place_ == Place::Total && key_ == "points")
            file_.total_points = value;
        if (place_ == Place::Total && key_ == "runs")
            file_.total_runs = value;
        return Number(static_cast<double>(value), std::to_string(value), true);
    }
    bool number_float(json::number_float_t value, const std::string&)
    {
        return std::isfinite(value) && Number(value, ScalarText(value));
    }
    bool string(std::string& text)
    {
        const Form* form = Next();
        if (form == nullptr)
            return false;
        switch (form->kind) {
        case Form::Kind::Name:
            if (text.empty() || text.size() > kLongestFileName)
                return false;
            break;
        case Form::Kind::Time:
            if (text.size() > kLongestTime || !ParseIsoTime(text))
                return false;
            break;
        case Form::Kind::Element:
            if (text != "track" && text != "route" && text != "waypoints")
                return false;
            break;
        default:
            return false;
        }
        file_.json += ScalarText(text);
        return true;
    }
    bool start_object(std::size_t)
    {
        const Form* form = Next();
        if (form == nullptr || form->kind != Form::Kind::Object)
            return false;
        Open(form);
        file_.json += '{';
        return true;
    }
    bool key(std::string& key)
    {
        Frame& frame = open_.back();
        if (frame.next >= frame.form->members.size() || frame.form->members[frame.next].first != key)
            return false;
        key_ = key;
        pending_ = &frame.form->members[frame.next].second;
        if (frame.next++ > 0)
            file_.json += ',';
        file_.json += ScalarText(key);
        file_.json += ':';
        return true;
    }
    bool end_object()
    {
        if (open_.back().next != open_.back().form->members.size())
            return false;
        Close();
        file_.json += '}';
        return true;
    }
    bool start_array(std::size_t)
    {
        const Form* form = Next();
        if (form == nullptr || (form->kind != Form::Kind::List && form->kind != Form::Kind::Pair))
            return false;
        Open(form);
        file_.json += '[';
        return true;
    }
    bool end_array()
    {
        const Frame& frame = open_.back();
        if (frame.form->kind == Form::Kind::Pair && frame.count != 2)
            return false;
        if (frame.form->kind == Form::Kind::List && frame.place == Place::Figures && frame.key == "runs")
            file_.listed_runs = frame.count;
        Close();
        file_.json += ']';
        return true;
    }

private:
    struct Frame {
        const Form* form;
        std::size_t next = 0;  // of an object's members
        std::size_t count = 0; // of a list's or a pair's items
        Place place;           // of the value around it
        std::string key;       // that the value around it gave it
    };

    // The form of the next value, without taking it.
    const Form* Peek() const
    {
        if (open_.empty())
            return done_ ? nullptr : &FileForm();
        const Frame& frame = open_.back();
        if (frame.form->kind == Form::Kind::Object)
            return pending_;
        const std::size_t most = frame.form->kind == Form::Kind::Pair ? 2 : kKeptRuns;
        if (frame.count >= most || frame.form->element.empty())
            return nullptr;
        // A pair's items may differ (a latitude, then a longitude).
        return &frame.form->element[std::min(frame.count, frame.form->element.size() - 1)];
    }
    // The form of the next value, taken.
    const Form* Next()
    {
        const Form* form = Peek();
        if (form == nullptr)
            return nullptr;
        if (open_.empty()) {
            done_ = true;
        } else if (open_.back().form->kind == Form::Kind::Object) {
            pending_ = nullptr;
        } else if (open_.back().count++ > 0) {
            file_.json += ',';
        }
        return form;
    }
    bool Number(double value, const std::string& text, bool unsigned_count = false)
    {
        const Form* form = Next();
        if (form == nullptr)
            return false;
        switch (form->kind) {
        case Form::Kind::Count:
            if (!unsigned_count)
                return false;
            break;
        case Form::Kind::Number:
            break;
        case Form::Kind::Latitude:
        case Form::Kind::Longitude:
            if (!(std::abs(value) <= (form->kind == Form::Kind::Latitude ? 90 : 180)))
                return false;
            if (place_ == Place::TotalBounds && corners_ < corner_.size())
                corner_[corners_++] = value;
            break;
        default:
            return false;
        }
        file_.json += text;
        return true;
    }
    void Open(const Form* form)
    {
        Place place = Place::Other;
        if (open_.empty())
            place = Place::File;
        else if (place_ == Place::File && key_ == "figures")
            place = Place::Figures;
        else if (place_ == Place::Figures && key_ == "total")
            place = Place::Total;
        else if ((place_ == Place::Total && key_ == "bounds") || place_ == Place::TotalBounds)
            place = Place::TotalBounds;
        open_.push_back({form, 0, 0, place_, key_});
        place_ = place;
    }
    void Close()
    {
        place_ = open_.back().place;
        key_.swap(open_.back().key);
        open_.pop_back();
        if (open_.empty() && corners_ == corner_.size())
            file_.bounds = Bounds{corner_[0], corner_[1], corner_[2], corner_[3]};
    }

    CheckedFile& file_;
    std::vector<Frame> open_;
    const Form* pending_ = nullptr; // the next member's form
    std::string key_;               // the last key read
    Place place_ = Place::Other;
    bool done_ = false;
    std::array<double, 4> corner_{};
    std::size_t corners_ = 0;
};

// Reads the file's JSON of a part whose runs hold `totals`, checks it, and
// writes it again in our own form.
CheckedFile CheckFileJson(std::string_view text, const PackedTotals& totals)
{
    CheckedFile file;
    FileCheck check(file);
    if (!json::sax_parse(text, &check))
        throw DamagedPart(json::accept(text) ? "its file's figures are not of the form this version writes"
                                             : "its file's figures do not read as JSON");
    if (file.points != totals.points || file.runs != totals.runs || file.total_points != totals.points ||
        file.total_runs != totals.runs || file.listed_runs != std::min<std::uint64_t>(totals.runs, kKeptRuns))
        throw DamagedPart("its counts of points and runs disagree with the points it holds");
    return file;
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
    result.left_out_as = LeftOutAs::Unreadable;
}

} // namespace

void PartSection::Packed(std::string_view bytes)
{
    while (!bytes.empty()) {
        const std::size_t take = std::min(kPackedRecordBytes - pending_.size(), bytes.size());
        pending_ += bytes.substr(0, take);
        bytes.remove_prefix(take);
        if (pending_.size() == kPackedRecordBytes) {
            WriteRecord(kPackedRecord, pending_);
            pending_.clear();
        }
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
            result.left_out_as = LeftOutAs::OtherVersion;
            return result;
        }
        checked = CheckPart(reader);
        part->Rewind();
    } catch (const DamagedPart& damage) {
        result.error = std::string("is a damaged part file (") + damage.what() + "); left out of the page";
        result.left_out_as = LeftOutAs::Damaged;
        return result;
    } catch (const FileError& error) {
        NoteFailure(result, error);
        return result;
    } catch (const std::bad_alloc&) {
        result.error = "out of memory";
        result.left_out_as = LeftOutAs::OutOfMemory;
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
    } catch (const std::bad_alloc&) {
        if (section.Started())
            throw;
        result.error = "out of memory";
        result.left_out_as = LeftOutAs::OutOfMemory;
        return result;
    }
    // Half a section in the page would take the next file's points for its
    // own: the page cannot be made whole.
    if (section.Started())
        throw FileError(ESTALE, part_path);
    result.error = "changed while it was read; left out of the page";
    result.left_out_as = LeftOutAs::Unreadable;
    return result;
}

} // namespace plotwise
