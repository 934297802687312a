#pragma once

#include "io/files.h"
#include "track/track_point.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plotwise {

/// File types of FIT's file_id message (FitFileTypeName names more).
namespace fit_file_type {
inline constexpr std::uint8_t kActivity = 4;
inline constexpr std::uint8_t kCourse = 6;
} // namespace fit_file_type

/// FIT's value for "none" in one-byte enumerations such as the sport.
inline constexpr std::uint8_t kFitNone = 0xFF;

/// One session of a FIT activity: its sport and the run of its points.
struct FitSession {
    std::uint8_t sport = kFitNone; // FIT's sport number (FitSportName)
    std::uint8_t sub_sport = kFitNone;
    /// The number of the run (0 for the first run handed on) that the
    /// session's track points form, or none when it has no track point (a
    /// swim, a treadmill).
    std::optional<std::uint64_t> run;
};

/// At most this many sessions, and this many warnings, are kept of a file.
inline constexpr std::size_t kMostFitSessions = 1000;
inline constexpr std::size_t kMostFitWarnings = 20;

/// What reading a FIT file found.
struct FitSummary {
    ScanSummary scan;
    /// The type in the first file_id message (fit_file_type), if any.
    std::optional<std::uint8_t> file_type;
    /// FIT files read, one after another in the same bytes.
    std::uint64_t files = 0;
    /// Record messages read, and those of them without a position, which
    /// give no point (an indoor activity has only those).
    std::uint64_t records = 0;
    std::uint64_t records_without_position = 0;
    /// The sessions in file order (a multisport activity has several); those
    /// beyond kMostFitSessions are counted only.
    std::vector<FitSession> sessions;
    std::uint64_t sessions_left_out = 0;
    /// The file's sport: its first session's, else that of a sport message,
    /// else its course's; none when it gives none.
    std::optional<std::uint8_t> sport;
    /// Where the file is damaged, cut off or fails its checksum, as the user
    /// is told; those beyond kMostFitWarnings are counted only.
    std::vector<std::string> warnings;
    std::uint64_t warnings_left_out = 0;
};

/// True when `head`, the first bytes of a file, begins with a FIT file header.
bool IsFitHeader(std::string_view head);

/// FIT's CRC-16 of `bytes`, continuing from `crc` (0 at a file's start).
std::uint16_t FitCrc(std::uint16_t crc, std::string_view bytes);

/// The name of a FIT sport ("running", "cycling", "hiking"), or none for a
/// number this program does not name.
std::optional<std::string_view> FitSportName(std::uint8_t sport);

/// The name of a FIT file type ("activity", "settings", "monitoring"), or
/// none for a number this program does not name.
std::optional<std::string_view> FitFileTypeName(std::uint8_t type);

/// What the user is told of a FIT file that gave no points: "an activity
/// without positions" (records, none with a position), or that it is no
/// activity ("a FIT file that is no activity (settings)"). None when it gave
/// points, or when neither applies.
std::optional<std::string> FitWithoutPointsNote(const FitSummary& fit);

/// Receives the records that have no position (an indoor activity has only
/// those): they give no points, but their times and sensors still count for
/// an activity's figures.
class FitRecordSink {
public:
    virtual ~FitRecordSink() = default;
    /// The record's time as points carry it (text and seconds since 1970),
    /// none when it has none; its sensors, null when it has none. The views
    /// stay valid only during the call.
    virtual void Record(std::optional<std::string_view> time, std::optional<double> seconds,
                        const PointSensors* sensors) = 0;
};

/// Reads the FIT bytes of `fit` to their end in one pass and hands each point
/// to `sink` as the GPX scanner does: records with a position as track points
/// (route points in a course), course points and locations as named
/// waypoints; a run for each session, a segment after each pause of the
/// timer. Damaged or cut-off bytes give the points before the damage, and a
/// warning. Records without a position go to `positionless`, if given.
/// Memory does not depend on the input.
FitSummary ReadFitPoints(ByteReader& fit, PointSink& sink, FitRecordSink* positionless = nullptr);

/// A FIT file, or standard input for kStandardInput, opened for one reading.
class FitFile {
public:
    /// Opens the file; throws FileError.
    explicit FitFile(const std::string& path) : file_(path) {}

    /// Reads the file, handing each point to `sink` (and each record without
    /// a position to `positionless`), and closes it. Throws FileError.
    FitSummary Read(PointSink& sink, FitRecordSink* positionless = nullptr)
    {
        FitSummary summary = ReadFitPoints(file_, sink, positionless);
        file_.Close();
        return summary;
    }

private:
    InputFile file_;
};

} // namespace plotwise
