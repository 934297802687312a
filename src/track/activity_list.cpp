/*
 * Turns CSV bytes into records with a small state machine, then builds from them a map from file
 * path to activity. Next() drives the reading: it calls Fill() when the block is used up, hands
 * pieces of text to AppendToField() and closes each column with EndField(). The state, the column
 * and the partly built field all outlast a block, so a field may span several. ReadActivityList()
 * takes the first record as the header, and only then narrows the reader to the columns it found.
 */
#include "track/activity_list.h"

#include "io/utf16_reader.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace plotwise {
namespace {

constexpr std::size_t kBlock = 1 << 16;

enum State : unsigned char {
    kFieldStart, // nothing of the field read yet
    kUnquoted,   // in a field that did not start with a quote, or after a closing quote
    kQuoted,     // inside quotes
    kQuoteSeen,  // a quote inside quotes: the end of the quotes, or the first of two
};

// The length of `text` without a character cut short at its end.
std::size_t WholeCharacters(std::string_view text)
{
    const std::size_t size = text.size();
    // Looks back for the last lead byte, at most four bytes as UTF-8 characters are no longer. For
    // "ab" followed by E2 82, the lead E2 is found at back = 2 but announces three bytes, so the
    // length returned is 2.
    for (std::size_t back = 1; back <= std::min<std::size_t>(4, size); ++back) {
        const auto byte = static_cast<unsigned char>(text[size - back]);
        if ((byte & 0xC0) == 0x80)
            continue; // a continuation byte
        const std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? size - back : size;
    }
    // Four continuation bytes in a row, or nothing but such bytes, are no cut character: the text
    // stays as it is.
    return size;
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b)
{
    // The sizes must be compared first, as std::equal reads as many characters of b as a has. Only
    // ASCII letters are folded.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

} // namespace

CsvReader::CsvReader(ByteReader& source) : text_(std::make_unique<Utf16Reader>(source)), block_(kBlock)
{
}

CsvReader::~CsvReader() = default;

// Overwrites the block, so it may be called only once pos_ has reached end_.
bool CsvReader::Fill()
{
    if (at_end_)
        return false;
    pos_ = 0;
    end_ = text_->Read(block_.data(), block_.size());
    if (!started_) {
        started_ = true;
        // The mark may come a byte at a time, from a pipe.
        while (end_ > 0 && end_ < 3) {
            const std::size_t more = text_->Read(block_.data() + end_, block_.size() - end_);
            if (more == 0)
                break;
            end_ += more;
        }
        if (end_ >= 3 && std::memcmp(block_.data(), "\xEF\xBB\xBF", 3) == 0)
            pos_ = 3;
    }
    if (end_ == 0)
        at_end_ = true;
    // A block holding nothing but the mark leaves pos_ == end_ == 3, so the text after it is read
    // at once. This happens once at most, since started_ is set by then.
    return pos_ < end_ || (!at_end_ && Fill());
}

void CsvReader::KeepOnly(const std::vector<std::size_t>& columns)
{
    // Sized even when `columns` is empty: an empty kept_ would mean every column, not none.
    kept_.assign(kMostCsvColumns, false);
    for (const std::size_t column : columns)
        if (column < kMostCsvColumns)
            kept_[column] = true;
}

void CsvReader::AppendToField(const char* begin, const char* end)
{
    if (column_ >= kMostCsvColumns || (!kept_.empty() && !kept_[column_]) || begin == end)
        return;
    if (fields_.size() <= column_)
        fields_.resize(column_ + 1);
    std::string& field = fields_[column_];
    // A cut may leave a few bytes of room where a character was dropped; without this test, later
    // text would be joined on after the gap.
    if (field_cut_)
        return;
    const auto count = static_cast<std::size_t>(end - begin);
    // Cannot wrap around, as a field never grows past kLongestCsvField.
    const std::size_t room = kLongestCsvField - field.size();
    if (count <= room) {
        field.append(begin, count);
        return;
    }
    field.append(begin, room);
    field.resize(WholeCharacters(field));
    field_cut_ = true;
}

void CsvReader::EndField()
{
    // Empty and unkept columns get their place too, so that an index into fields_ stays the
    // column's number.
    if (column_ < kMostCsvColumns && fields_.size() <= column_)
        fields_.resize(column_ + 1);
    if (field_cut_)
        ++fields_cut_;
    field_cut_ = false;
}

bool CsvReader::Next()
{
    fields_.clear();
    unclosed_quote_ = false;
    column_ = 0;
    State state = kFieldStart;
    bool quoted = false; // the current field began with a quote
    for (;;) {
        if (pos_ == end_ && !Fill()) {
            // The last record needs no line end. After "a," the state is kFieldStart but column_
            // is 1, so a record of two fields is still returned.
            if (state == kFieldStart && column_ == 0)
                return false;
            unclosed_quote_ = state == kQuoted;
            EndField();
            return true;
        }
        const char* const at = block_.data() + pos_;
        const char* const end = block_.data() + end_;
        switch (state) {
        case kFieldStart:
            quoted = *at == '"';
            // An unquoted first byte is not consumed here: it may be a comma or line end, which
            // kUnquoted must see.
            state = quoted ? kQuoted : kUnquoted;
            if (quoted)
                ++pos_;
            break;
        case kQuoted: {
            const auto* quote = static_cast<const char*>(std::memchr(at, '"', static_cast<std::size_t>(end - at)));
            AppendToField(at, quote != nullptr ? quote : end);
            pos_ = quote != nullptr ? static_cast<std::size_t>(quote + 1 - block_.data()) : end_;
            if (quote != nullptr)
                state = kQuoteSeen;
            break;
        }
        // Being a state of its own, this works when the two quotes fall in different blocks.
        // "a""b" in quotes gives a"b, and "a"b gives ab.
        case kQuoteSeen:
            // Two quotes are one; anything else after a closing quote is
            // kept as it is written, as spreadsheets do.
            if (*at == '"') {
                AppendToField(at, at + 1);
                ++pos_;
                state = kQuoted;
            } else {
                state = kUnquoted;
            }
            break;
        case kUnquoted: {
            const char* stop = at;
            while (stop != end && *stop != ',' && *stop != '\n' && *stop != '\r')
                ++stop;
            AppendToField(at, stop);
            pos_ = static_cast<std::size_t>(stop - block_.data());
            // The block ran out, not the field: the state stays and the next block continues it.
            if (stop == end)
                break;
            ++pos_;
            if (*stop == ',') {
                EndField();
                ++column_;
                state = kFieldStart;
                break;
            }
            // CR LF ends a record and a blank line, which is passed over.
            const bool blank = column_ == 0 && !quoted && (fields_.empty() || fields_[0].empty());
            EndField();
            // CR alone ends the record; the LF of a CR LF is met by the next call as a blank line
            // and passed over.
            if (!blank)
                return true;
            fields_.clear();
            state = kFieldStart;
            break;
        }
        }
    }
}

ActivityList ReadActivityList(ByteReader& csv)
{
    // The columns read, in the order of the fields of Activity, then the file.
    static constexpr std::array<std::string_view, 6> kColumns{
        "Activity ID", "Activity Name", "Activity Type", "Activity Gear", "Activity Description", "Filename",
    };
    constexpr std::size_t kNoColumn = static_cast<std::size_t>(-1);
    ActivityList list;
    CsvReader reader(csv);
    std::array<std::size_t, kColumns.size()> columns;
    // The largest index is beyond any record, so field() below gives empty text for a missing
    // column without a test of its own.
    columns.fill(kNoColumn);
    if (reader.Next()) {
        const std::vector<std::string>& header = reader.fields();
        for (std::size_t i = 0; i < kColumns.size(); ++i)
            for (std::size_t column = 0; column < header.size() && columns[i] == kNoColumn; ++column)
                if (SameNameIgnoringCase(Trimmed(header[column]), kColumns[i]))
                    columns[i] = column;
    }
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < kColumns.size(); ++i) {
        if (columns[i] == kNoColumn)
            list.missing_columns.emplace_back(kColumns[i]);
        else
            kept.push_back(columns[i]);
    }
    // Must follow the header's reading, which needs every column. It also holds when no column was
    // found: all rows then read as empty and none is counted.
    reader.KeepOnly(kept);
    std::size_t kept_bytes = 0;
    while (reader.Next()) {
        const std::vector<std::string>& fields = reader.fields();
        const auto field = [&](std::size_t i) {
            // A row may be shorter than the header; its missing fields read as empty.
            return columns[i] < fields.size() ? std::string_view(fields[columns[i]]) : std::string_view();
        };
        bool empty = true;
        for (std::size_t i = 0; i < kColumns.size(); ++i)
            empty = empty && Trimmed(field(i)).empty();
        if (empty)
            continue;
        ++list.activities;
        const std::string_view file = Trimmed(field(5));
        if (file.empty()) {
            ++list.without_file;
            continue;
        }
        // Only files in the map count as repeated: one left out for size is weighed again if a
        // later row names it.
        if (list.by_file.find(file) != list.by_file.end()) {
            ++list.repeated_files;
            continue;
        }
        // The map's own share of an entry, besides the text.
        constexpr std::size_t kEntryBytes = 256;
        std::size_t bytes = kEntryBytes + file.size();
        for (std::size_t i = 0; i < 5; ++i)
            bytes += field(i).size();
        if (kept_bytes + bytes > kMostActivityListBytes) {
            ++list.left_out;
            // Goes on rather than stopping, so the counts cover the whole list and a smaller
            // activity may still fit.
            continue;
        }
        kept_bytes += bytes;
        // The texts are copied, as the views point into the reader's fields, which the next Next()
        // clears.
        list.by_file.emplace(std::string(file),
                             Activity{std::string(field(0)), std::string(field(1)), std::string(field(2)),
                                      std::string(field(3)), std::string(field(4))});
    }
    list.fields_cut = reader.fields_cut();
    return list;
}

} // namespace plotwise
