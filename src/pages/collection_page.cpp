/*
 * Makes one page out of many track files, and also single part files that such a page can take in
 * later. Several threads each take the next input and turn it into a section, while an
 * InOrderWriter puts the sections into the page in the order given. An input that cannot be used
 * is noted in its SectionResult and the others go on, whereas a failure to write is thrown to the
 * caller. Once all threads have ended, the results are added up, the offline map's tiles are
 * written for the area found, and the settings JSON closes the page.
 */
#include "pages/collection_page.h"

#include "io/file_error.h"
#include "io/in_order_writer.h"
#include "io/threads.h"
#include "pages/basemap.h"
#include "pages/collection_sections.h"
#include "pages/keyless_page.h"
#include "pages/page_writer.h"
#include "pages/part_file.h"
#include "stats/figures_json.h"
#include "track/track_file.h"
#include "values/charset.h"

#include <algorithm>
#include <atomic>
#include <new>

namespace plotwise {
namespace {

// A track file's section of a collection page, written a piece of a run at
// a time.
class FileSection final : public PointSink {
public:
    FileSection(SectionOutput& out, std::string_view encoding, const RunPieces& pieces)
        : out_(out), text_(encoding), packer_(text_, pieces)
    {
    }

    void Point(const TrackPoint& point) override
    {
        // Figures are gathered from the same points that are packed, so the file is read only
        // once.
        figures_.Point(point);
        packer_.Add(point, packed_);
        PassOn();
        runs_ += point.starts_run ? 1 : 0;
        ++points_;
    }

    // Ends the section with its file's figures, named `name`; returns where
    // its points lie.
    std::optional<Bounds> Finish(std::string_view name)
    {
        // End() gives out what the packer still holds; it has to be passed on before File(), which
        // closes the section with its name, counts and figures.
        packer_.End(packed_);
        PassOn();
        const TrackFigures figures = figures_.Result();
        out_.File(FileJson(name, points_, runs_, PageFiguresJson(figures)));
        return figures.total.bounds;
    }

    // The counts grow with each point handed in, even while the packer has given out nothing and
    // Started() is still false.
    std::uint64_t Points() const { return points_; }
    std::uint64_t Runs() const { return runs_; }
    // Whether any of the section has gone out yet.
    bool Started() const { return out_.Started(); }

private:
    void PassOn()
    {
        // A point need not complete a piece, and nothing is sent on until there are bytes to send.
        if (packed_.empty())
            return;
        out_.Packed(packed_);
        packed_.clear();
    }

    SectionOutput& out_;
    // packer_ is constructed with text_, and members are built in the order declared, so text_
    // must stay above it.
    Utf8FromCharset text_;
    RunPacker packer_;
    TrackStats figures_;
    std::string packed_;
    std::uint64_t points_ = 0;
    std::uint64_t runs_ = 0;
};

void NoteFailure(SectionResult& result, const FileError& error)
{
    result.error = WithFullStop(error.what());
    result.failed_path = error.path();
}

// Writes the section of the track file `track_path` to `out`. A file that
// cannot be read, or holds no points, writes nothing.
SectionResult WriteTrackSection(const std::string& track_path, SectionOutput& out, const RunPieces& pieces)
{
    SectionResult result;
    result.input = track_path;
    // Both live outside the try block, so that after a failure the code below can still see how
    // far the reading got.
    std::optional<FileSection> section;
    std::optional<TrackFileSummary> summary;
    try {
        TrackFile track(track_path);
        result.format = track.Format();
        // The reason is set before the scan, so that if the scan then fails, the handler finds it
        // and does not replace it with Unreadable.
        if (!IsReadTrackFormat(*result.format))
            result.left_out_as =
                *result.format == TrackFormat::Unknown ? LeftOutAs::NotTrackFile : LeftOutAs::FormatNotRead;
        section.emplace(out, track.Encoding(), pieces);
        summary = track.Scan(*section);
        result.left_out = summary->scan.left_out;
        if (summary->holds_no_track) {
            // Set before the throw for the same reason: the FileError handler fills in a reason
            // only where there is none.
            result.left_out_as = LeftOutAs::NoActivity;
            throw NoTrackError(track.path(), *summary);
        }
        result.warnings = TrackFileWarnings(*summary);
    } catch (const FileError& error) {
        NoteFailure(result, error);
        if (result.left_out_as == LeftOutAs::None)
            result.left_out_as = LeftOutAs::Unreadable;
    } catch (const std::bad_alloc&) {
        result.error = "out of memory";
        result.left_out_as = LeftOutAs::OutOfMemory;
    }
    // An input is left out when its file never opened, when it gave no points, or when it failed
    // before any of its section had gone out. Points read but still held by the packer are dropped
    // in that last case.
    if (!section || section->Points() == 0 || (!result.error.empty() && !section->Started())) {
        // An empty error means the try block ran to its end, so both section and summary hold
        // values here.
        if (result.error.empty()) {
            // The error says what the warning of a file without points would.
            const std::string said =
                summary->no_points_note ? "is " + *summary->no_points_note : std::string("holds no points");
            // Warnings that would only repeat the error are removed.
            std::erase_if(result.warnings,
                          [&](const std::string& warning) { return warning == "no points found" || warning == said; });
            result.error = said + "; left out of the page";
            // Damage before any point leaves a file out as damaged, not as empty.
            result.left_out_as = !summary->warnings.empty() ? LeftOutAs::Damaged : LeftOutAs::NoPoints;
        }
        // points stays 0 on this path even if some were read, and that is how the callers
        // recognise an input that was left out.
        return result;
    }
    // A failure after output had begun has set a reason above; it is cleared because the input is
    // in the page after all.
    result.left_out_as = LeftOutAs::None;
    // What was read before a failure, once part of it is in the page, ends there.
    result.partly = !result.error.empty();
    // Finish() also runs after a failure: a file that breaks off after 500 points, with some of
    // them already out, gets a complete section of those 500 and is marked partly.
    result.bounds = section->Finish(GpxNameOf(track_path));
    result.points = section->Points();
    result.runs = section->Runs();
    return result;
}

} // namespace

bool CollectionResult::AllWhole() const
{
    // An input that is there only in part counts as not whole, since its error is set. Without
    // inputs the answer is true.
    return std::all_of(inputs.begin(), inputs.end(), [](const SectionResult& input) { return input.error.empty(); });
}

namespace {

// A count and what it counts, named in the singular or the plural.
struct Tally {
    std::string_view one;
    std::string_view many;
    std::uint64_t count = 0;
};

// "180 FIT, 30 GPX, 2 TCX": the tallies that count anything, the largest
// first, those of one count in the order given.
std::string TallyText(std::vector<Tally> tallies)
{
    // The sort is stable, so GPX 2, FIT 5, TCX 2 gives "5 FIT, 2 GPX, 2 TCX", with GPX still ahead
    // of TCX.
    std::stable_sort(tallies.begin(), tallies.end(), [](const Tally& a, const Tally& b) { return a.count > b.count; });
    std::string text;
    for (const Tally& tally : tallies) {
        if (tally.count == 0)
            continue;
        text += text.empty() ? "" : ", ";
        text += std::to_string(tally.count) + " " + std::string(tally.count == 1 ? tally.one : tally.many);
    }
    return text;
}

} // namespace

std::string CollectionSummary(const CollectionResult& result)
{
    // The formats read, then part files.
    constexpr TrackFormat kFormats[] = {TrackFormat::Gpx, TrackFormat::Fit,     TrackFormat::Tcx,
                                        TrackFormat::Kml, TrackFormat::GeoJson, TrackFormat::Igc};
    std::vector<Tally> formats;
    for (const TrackFormat format : kFormats)
        formats.push_back({TrackFormatName(format), TrackFormatName(format)});
    // This entry has to stay last: part files are counted through formats.back(), and the entries
    // before it share their positions with kFormats.
    formats.push_back({"part file", "part files"});
    // The order must follow LeftOutAs without None, because a reason's value less one is its
    // index: Damaged is 5 and counts in reasons[4]. A new enumerator needs an entry at the same
    // place.
    std::vector<Tally> reasons = {
        {"not a track file", "not track files"},
        {"in a format not read yet", "in formats not read yet"},
        {"not an activity", "not activities"},
        {"without points", "without points"},
        {"damaged", "damaged"},
        {"a part file of another version", "part files of another version"},
        {"unreadable", "unreadable"},
        {"out of memory", "out of memory"},
    };
    std::uint64_t read = 0;
    std::uint64_t left_out = 0;
    for (const SectionResult& input : result.inputs) {
        // Files read only in part have points and count as read.
        if (input.points > 0) {
            ++read;
            if (input.part)
                ++formats.back().count;
            else if (const auto* at = input.format ? std::find(std::begin(kFormats), std::end(kFormats), *input.format)
                                                   : std::end(kFormats);
                     at != std::end(kFormats))
                ++formats[static_cast<std::size_t>(at - std::begin(kFormats))].count;
            continue;
        }
        ++left_out;
        // None would give an index below zero, so an input with neither points nor a reason counts
        // as one without points.
        const LeftOutAs why = input.left_out_as == LeftOutAs::None ? LeftOutAs::NoPoints : input.left_out_as;
        ++reasons[static_cast<std::size_t>(why) - 1].count;
    }
    std::string text = std::to_string(read) + (read == 1 ? " file read" : " files read");
    if (read > 0)
        text += ": " + TallyText(std::move(formats));
    // Each half of the line appears only when it has something to count, as in "0 files read; 1
    // left out: 1 unreadable".
    if (left_out > 0)
        text += "; " + std::to_string(left_out) + " left out: " + TallyText(std::move(reasons));
    return text;
}

bool IsPartFile(const std::string& path)
{
    try {
        InputFile file(path);
        std::string start(kPartLineStart.size(), '\0');
        std::size_t got = 0;
        // A read may return fewer bytes than asked for, so it is repeated until the start is full
        // or the file ends; a file shorter than the mark is no part file.
        while (got < start.size()) {
            const std::size_t more = file.Read(start.data() + got, start.size() - got);
            if (more == 0)
                break;
            got += more;
        }
        return got == start.size() && start == kPartLineStart;
    } catch (const FileError&) {
        // A file that cannot be read is not reported here; it is then taken as a track file, and
        // WriteTrackSection records the failure.
        return false;
    }
}

CollectionResult WriteCollectionPage(const PageRequest& request, const std::vector<std::string>& inputs,
                                     std::string_view title, ByteWriter& page, const SectionThreads& threads,
                                     const RunPieces& pieces)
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
    // Each increment hands an index to exactly one thread. As result.inputs already has its full
    // size, the threads write to different elements of a vector that does not move, and need no
    // lock for it.
    std::atomic<std::size_t> next_input = 0;
    const auto make_sections = [&] {
        try {
            for (std::size_t i; (i = next_input++) < inputs.size();) {
                InOrderWriter::Piece section(sections, i);
                const std::string& input = inputs[i];
                // Standard input is not probed, because IsPartFile would look for a file of that
                // name.
                if (input != kStandardInput && IsPartFile(input)) {
                    result.inputs[i] = JoinPartSection(input, section);
                    // Set after the call, since the assignment above replaces the whole result.
                    result.inputs[i].part = true;
                } else {
                    PageSection out(section);
                    result.inputs[i] = WriteTrackSection(input, out, pieces);
                }
                section.Finish();
            }
        } catch (const SinkFailed&) {
        } catch (...) {
            // An exception that left a helper's function would end the program, so it is kept here
            // and thrown again on the calling thread.
            sections.Fail(std::current_exception());
        }
    };
    // This thread is one of them.
    std::vector<std::jthread> helpers =
        StartThreads(std::max<std::size_t>(ThreadCount(threads.count, inputs.size()), 1) - 1, make_sections);
    // A thread count of 4 starts 3 helpers and this call is the fourth worker. The count is raised
    // to at least 1 before the subtraction, so that 0 cannot wrap around to a huge number.
    make_sections();
    // Destroying a jthread joins it, so all sections are finished before the failure and the
    // results are looked at.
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
    // The object opened here is closed by the last member below. The members added in between
    // bring their own leading comma.
    std::string json = R"~({"collection":true,)~" + KeylessSettingsMembers(request);
    if (basemap) {
        // The tiles go into the page at once, ahead of the tail, and the call returns the JSON
        // that describes them for the settings.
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
    // "tour.htm" gives the title "tour", while a name that is nothing but ".htm" is kept so that
    // the title is not empty.
    if (title.size() > 4 && title.ends_with(".htm"))
        title.resize(title.size() - 4);
    CollectionResult result = WriteCollectionPage(request, inputs, title, page);
    // An exception from the writing skips this call, so a page that was not finished is never
    // committed.
    page.Commit();
    result.page_path = page_path;
    return result;
}

SectionResult MakePartFile(const std::string& gpx_path, const std::string& part_path, const RunPieces& pieces)
{
    AtomicFile part(part_path, 0666, Replacing::Quickly);
    part.Write(kPartFileStart);
    PartSection out(part);
    // This is the function that makes a page's sections too; only the output differs, here
    // PartSection in place of PageSection.
    SectionResult result = WriteTrackSection(gpx_path, out, pieces);
    // A file left out leaves no part, as it leaves nothing in a page.
    if (result.points > 0 && !result.partly)
        part.Commit();
    // For a file read only in part the result has points and partly set although no part was
    // committed, so points alone do not tell that a part exists.
    return result;
}

} // namespace plotwise
