#include "track/track_file.h"

#include "io/file_error.h"
#include "track/fit_reader.h"
#include "track/scan_warnings.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace plotwise {
namespace {

// "neither GPX nor FIT", "none of GPX, FIT or TCX": the formats read.
std::string FormatsRead()
{
    std::vector<std::string_view> names;
    for (int format = 0; format < static_cast<int>(TrackFormat::None); ++format)
        if (IsReadTrackFormat(static_cast<TrackFormat>(format)))
            names.push_back(TrackFormatName(static_cast<TrackFormat>(format)));
    if (names.size() == 1)
        return "not " + std::string(names.front());
    if (names.size() == 2)
        return "neither " + std::string(names[0]) + " nor " + std::string(names[1]);
    std::string text = "none of ";
    for (std::size_t i = 0; i < names.size(); ++i)
        text += std::string(i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + std::string(names[i]);
    return text;
}

FileError NotTrackFileError(const std::string& path, TrackFormat format)
{
    if (format != TrackFormat::None) {
        const std::string name(TrackFormatName(format));
        const bool vowel = std::string_view("AEIOU").find(name.front()) != std::string_view::npos;
        return FileError(EINVAL, path, (vowel ? "is an " : "is a ") + name + " file, a format not read yet");
    }
    return FileError(EINVAL, path, "is not a track file: it is " + FormatsRead());
}

// The FIT reader's records without a position, to the sink of every format.
class RecordsWithoutPosition final : public FitRecordSink {
public:
    explicit RecordsWithoutPosition(PointSink& sink) : sink_(sink) {}
    void Record(std::optional<std::string_view> time, std::optional<double> seconds,
                const PointSensors* sensors) override
    {
        sink_.RecordWithoutPosition(time, seconds, sensors);
    }

private:
    PointSink& sink_;
};

std::string Counted(std::uint64_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// A FIT file's reading as every format's: its warnings, what it says of a
// file without points, its sport.
void TakeFitSummary(FitSummary&& fit, TrackFileSummary& summary)
{
    summary.scan = fit.scan;
    summary.warnings = std::move(fit.warnings);
    if (fit.warnings_left_out > 0)
        summary.warnings.push_back(Counted(fit.warnings_left_out, "more warning", "more warnings") +
                                   " about the same file left out");
    summary.no_points_note = FitWithoutPointsNote(fit);
    // As FitWithoutPointsNote tells them: a file type other than an
    // activity's or a course's holds no track.
    summary.holds_no_track = summary.no_points_note && fit.file_type && *fit.file_type != fit_file_type::kActivity &&
                             *fit.file_type != fit_file_type::kCourse;
    if (fit.sport)
        if (const auto name = FitSportName(*fit.sport))
            summary.sport = std::string(*name);
}

} // namespace

std::string_view LookAheadReader::Head()
{
    if (!looked_) {
        looked_ = true;
        head_.resize(kTrackFormatHead);
        std::size_t got = 0;
        while (got < head_.size()) {
            const std::size_t more = source_.Read(head_.data() + got, head_.size() - got);
            if (more == 0)
                break;
            got += more;
        }
        head_.resize(got);
    }
    return head_;
}

std::size_t LookAheadReader::Read(char* buffer, std::size_t size)
{
    if (handed_ < head_.size()) {
        const std::size_t count = std::min(size, head_.size() - handed_);
        std::memcpy(buffer, head_.data() + handed_, count);
        handed_ += count;
        // The rest of the block from the source, so that a reader's first
        // block is as full as it would be without the look ahead.
        return count == size ? count : count + source_.Read(buffer + count, size - count);
    }
    looked_ = true;
    return source_.Read(buffer, size);
}

TrackFile::TrackFile(const std::string& path) : file_(path), head_(file_)
{
}

TrackFormat TrackFile::Format()
{
    if (!format_)
        format_ = TrackFormatOf(head_.Head());
    return *format_;
}

void TrackFile::RequireReadFormat()
{
    if (!IsReadTrackFormat(Format()))
        throw NotTrackFileError(path(), Format());
}

GpxScanner& TrackFile::Gpx()
{
    if (!scanner_) {
        text_.emplace(head_);
        scanner_.emplace(*text_);
    }
    return *scanner_;
}

std::string TrackFile::Encoding()
{
    RequireReadFormat();
    if (Format() != TrackFormat::Gpx)
        return "utf-8";
    std::string declared = Gpx().DeclaredEncoding();
    return text_->IsUtf16() ? "utf-8" : declared;
}

TrackFileSummary TrackFile::Scan(PointSink& sink)
{
    RequireReadFormat();
    TrackFileSummary summary;
    summary.format = Format();
    if (summary.format == TrackFormat::Fit) {
        RecordsWithoutPosition records(sink);
        TakeFitSummary(ReadFitPoints(head_, sink, &records), summary);
    } else {
        summary.scan = Gpx().Scan(sink);
    }
    file_.Close();
    return summary;
}

FileError NoTrackError(const std::string& path, const TrackFileSummary& summary)
{
    return FileError(EINVAL, path, "is " + summary.no_points_note.value_or("a file that holds no track"));
}

std::vector<std::string> TrackFileWarnings(const TrackFileSummary& summary)
{
    std::vector<std::string> warnings = summary.warnings;
    const bool noted = summary.no_points_note && summary.scan.points == 0;
    if (noted)
        warnings.push_back("is " + *summary.no_points_note);
    for (std::string& warning : ScanWarnings(summary.scan))
        if (!noted || warning != "no points found")
            warnings.push_back(std::move(warning));
    return warnings;
}

} // namespace plotwise
