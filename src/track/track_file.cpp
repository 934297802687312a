#include "track/track_file.h"

#include "io/file_error.h"
#include "io/gzip_source.h"
#include "track/fit_reader.h"
#include "track/geojson_reader.h"
#include "track/igc_reader.h"
#include "track/kml_reader.h"
#include "track/scan_warnings.h"
#include "track/tcx_reader.h"
#include "values/xml_space.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace plotwise {
namespace {

// The formats read, in the order the user is told them.
constexpr TrackFormat kReadFormats[] = {TrackFormat::Gpx,     TrackFormat::Tcx, TrackFormat::Kml,
                                        TrackFormat::GeoJson, TrackFormat::Igc, TrackFormat::Fit};

// "neither GPX nor FIT", "none of GPX, TCX, KML, GeoJSON, IGC or FIT".
std::string FormatsRead()
{
    std::vector<std::string_view> names;
    for (const TrackFormat format : kReadFormats)
        names.push_back(TrackFormatName(format));
    if (names.size() == 1)
        return "not " + std::string(names.front());
    if (names.size() == 2)
        return "neither " + std::string(names[0]) + " nor " + std::string(names[1]);
    std::string text = "none of ";
    for (std::size_t i = 0; i < names.size(); ++i)
        text += std::string(i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + std::string(names[i]);
    return text;
}

// The format a file is read as: markup of no other format is read as GPX,
// as the scanner reads any markup, and so is a file of nothing at all.
TrackFormat FormatReadAs(std::string_view head)
{
    const TrackFormat format = TrackFormatOf(head);
    if (format == TrackFormat::OtherXml)
        return TrackFormat::Gpx;
    if (format == TrackFormat::Unknown && std::all_of(head.begin(), head.end(), IsXmlSpace))
        return TrackFormat::Gpx;
    return format;
}

FileError NotTrackFileError(const std::string& path, TrackFormat format)
{
    if (format != TrackFormat::Unknown) {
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

// The reading of a TCX, KML, GeoJSON or IGC file as every format's.
void TakeTrackReading(TrackReading&& reading, TrackFileSummary& summary)
{
    summary.scan = reading.scan;
    summary.warnings = std::move(reading.warnings);
    if (reading.warnings_left_out > 0)
        summary.warnings.push_back(Counted(reading.warnings_left_out, "more warning", "more warnings") +
                                   " about the same file left out");
    if (reading.scan.points == 0 && reading.scan.left_out == 0 && reading.without_position > 0)
        summary.no_points_note = "an activity without positions";
    if (!reading.sports.empty())
        summary.sport = std::move(reading.sports.front().sport);
}

// A FileError that ended gzip data early, as a warning: the points before
// it are in the page.
std::string CutWarning(const FileError& error)
{
    std::string warning = error.what();
    if (!warning.empty() && warning[0] >= 'A' && warning[0] <= 'Z')
        warning[0] = static_cast<char>(warning[0] - 'A' + 'a');
    return warning + "; the points before are read";
}

} // namespace

bool IsReadTrackFormat(TrackFormat format)
{
    return std::find(std::begin(kReadFormats), std::end(kReadFormats), format) != std::end(kReadFormats);
}

// A layer of gzip data: unpacked, read up to any error it ends with, and its
// first bytes looked at.
struct TrackFile::Unpacked {
    Unpacked(ByteReader& packed, const std::string& name, int depth)
        : gzip(packed, name, depth), ending(gzip), head(ending, kTrackFormatHead)
    {
    }
    GzipReader gzip;
    ReaderEndingAtError ending;
    HeadReader head;
};

TrackFile::TrackFile(const std::string& path) : file_(path), head_(file_, kTrackFormatHead)
{
}

TrackFile::~TrackFile() = default;

ByteReader& TrackFile::Content()
{
    return layers_.empty() ? static_cast<ByteReader&>(head_) : layers_.back()->head;
}

TrackFormat TrackFile::Format()
{
    if (!format_) {
        TrackFormat format = FormatReadAs(head_.Head());
        // Each layer deeper is counted: data that unpacks to itself ends at
        // the bound of layers.
        while (format == TrackFormat::Gzip) {
            layers_.push_back(std::make_unique<Unpacked>(Content(), path(), static_cast<int>(layers_.size()) + 1));
            Unpacked& layer = *layers_.back();
            // Data damaged before any content holds nothing to tell.
            format = layer.head.Head().empty() && layer.ending.error() != nullptr ? TrackFormat::Unknown
                                                                                  : FormatReadAs(layer.head.Head());
        }
        format_ = format;
    }
    return *format_;
}

void TrackFile::RequireReadFormat()
{
    if (!IsReadTrackFormat(Format())) {
        // Data unpacked so far that stopped at damage is what is wrong with it.
        for (const auto& layer : layers_)
            if (const FileError* error = layer->ending.error())
                throw *error;
        throw NotTrackFileError(path(), Format());
    }
}

GpxScanner& TrackFile::Gpx()
{
    if (!scanner_) {
        text_.emplace(Content());
        scanner_.emplace(*text_);
    }
    return *scanner_;
}

// The text of a TCX or KML file, UTF-16 as UTF-8, its first bytes looked at
// for the character set it declares.
HeadReader& TrackFile::XmlText()
{
    if (!text_head_) {
        text_.emplace(Content());
        text_head_.emplace(*text_, kTrackFormatHead);
    }
    return *text_head_;
}

std::string TrackFile::Encoding()
{
    RequireReadFormat();
    switch (Format()) {
    case TrackFormat::Gpx: {
        std::string declared = Gpx().DeclaredEncoding();
        return text_->IsUtf16() ? "utf-8" : declared;
    }
    case TrackFormat::Tcx:
    case TrackFormat::Kml: {
        std::string declared = EncodingOfDeclaration(XmlText().Head());
        return text_->IsUtf16() ? "utf-8" : declared;
    }
    default:
        return "utf-8";
    }
}

TrackFileSummary TrackFile::Scan(PointSink& sink)
{
    RequireReadFormat();
    TrackFileSummary summary;
    summary.format = Format();
    switch (summary.format) {
    case TrackFormat::Fit: {
        RecordsWithoutPosition records(sink);
        TakeFitSummary(ReadFitPoints(Content(), sink, &records), summary);
        break;
    }
    case TrackFormat::Tcx:
        TakeTrackReading(ReadTcxPoints(XmlText(), sink), summary);
        break;
    case TrackFormat::Kml:
        TakeTrackReading(ReadKmlPoints(XmlText(), sink), summary);
        break;
    case TrackFormat::GeoJson:
        TakeTrackReading(ReadGeoJsonPoints(Content(), sink), summary);
        break;
    case TrackFormat::Igc:
        TakeTrackReading(ReadIgcPoints(Content(), sink), summary);
        break;
    default:
        summary.scan = Gpx().Scan(sink);
        break;
    }
    for (const auto& layer : layers_)
        if (const FileError* error = layer->ending.error())
            summary.warnings.push_back(CutWarning(*error));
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
