#pragma once

#include "io/files.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plotwise {

/// A field of a CSV file is kept to at most this many bytes, cut at a
/// character's boundary, so that memory does not grow with a line's length.
inline constexpr std::size_t kLongestCsvField = 64 * 1024;
/// Columns beyond this many are read past.
inline constexpr std::size_t kMostCsvColumns = 4096;

/// Reads a CSV file as spreadsheets write it, record by record, in one
/// pass: fields separated by commas, records by CR LF, LF or CR; a field in
/// double quotes may hold commas, line ends and quotes (doubled); a UTF-8
/// byte-order mark at the start is passed over, and text in UTF-16 (with its
/// mark) arrives as UTF-8. Memory is bounded by the columns kept, whatever
/// the lengths of lines and fields.
class CsvReader {
public:
    explicit CsvReader(ByteReader& source);
    ~CsvReader();
    CsvReader(const CsvReader&) = delete;
    CsvReader& operator=(const CsvReader&) = delete;

    /// Reads the next record, passing over lines that are blank; false at
    /// the end. Throws FileError as the source does.
    bool Next();
    /// The fields of the record read last, one a column (up to
    /// kMostCsvColumns); columns not kept are empty.
    const std::vector<std::string>& fields() const noexcept { return fields_; }
    /// From the next record on, keeps only the fields of `columns`.
    void KeepOnly(const std::vector<std::size_t>& columns);
    /// Fields longer than kLongestCsvField, cut to it, so far.
    std::uint64_t fields_cut() const noexcept { return fields_cut_; }
    /// True when the last record ended inside a quoted field at the end of
    /// the file: its quote was never closed.
    bool unclosed_quote() const noexcept { return unclosed_quote_; }

private:
    bool Fill();
    void AppendToField(const char* begin, const char* end);
    void EndField();

    std::unique_ptr<ByteReader> text_; // the source as UTF-8
    std::vector<char> block_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool at_end_ = false;
    bool started_ = false; // the byte-order mark is looked for
    std::vector<std::string> fields_;
    std::vector<bool> kept_; // empty: every column
    std::size_t column_ = 0;
    bool field_cut_ = false;
    std::uint64_t fields_cut_ = 0;
    bool unclosed_quote_ = false;
};

/// What an export's list of activities says of one activity.
struct Activity {
    std::string id;          // "Activity ID"
    std::string name;        // "Activity Name"
    std::string sport;       // "Activity Type": Run, Ride, Hike ...
    std::string gear;        // "Activity Gear"
    std::string description; // "Activity Description"
};

/// At most this many bytes of activities are kept by ReadActivityList; the
/// list of a Strava export of ten thousand activities takes a few MB.
inline constexpr std::size_t kMostActivityListBytes = 32u << 20;

/// Strava's activities.csv, as far as the activities' files are concerned.
struct ActivityList {
    /// Each activity by its file's path within the export, as the list gives
    /// it ("activities/123.fit.gz").
    std::map<std::string, Activity, std::less<>> by_file;
    /// Rows of activities, and those of them with no file (an indoor
    /// workout, entered by hand).
    std::uint64_t activities = 0;
    std::uint64_t without_file = 0;
    /// Rows naming a file that an earlier row named: the first one counts.
    std::uint64_t repeated_files = 0;
    /// Activities beyond kMostActivityListBytes, counted only.
    std::uint64_t left_out = 0;
    std::uint64_t fields_cut = 0;
    /// The columns this program reads that the list does not have; without
    /// "Filename" no activity is matched to its file.
    std::vector<std::string> missing_columns;
};

/// Reads the list of activities of a Strava export in one pass. Columns are
/// found by their names in the first record (the first of a repeated name
/// counts, as Strava's list has two "Distance" columns); a row without a
/// file is counted. Throws FileError as the source does.
ActivityList ReadActivityList(ByteReader& csv);

} // namespace plotwise
