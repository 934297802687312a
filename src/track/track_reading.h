#pragma once

#include "track/gpx_scanner.h"
#include "track/track_point.h"
#include "values/decimal.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plotwise {

/// At most this many warnings, and this many run sports, are kept of a file.
inline constexpr std::size_t kMostTrackWarnings = 20;
inline constexpr std::size_t kMostRunSports = 1000;

/// The sport a file gives a run (a TCX activity's Sport attribute).
struct RunSport {
    std::uint64_t run = 0; // 0 for the first run handed on
    std::string sport;     // as UTF-8 text
};

/// What reading a TCX, KML, GeoJSON or IGC file found.
struct TrackReading {
    ScanSummary scan;
    /// Where the file is cut off or damaged, and what of it was passed over,
    /// as the user is told; those beyond kMostTrackWarnings are counted only.
    std::vector<std::string> warnings;
    std::uint64_t warnings_left_out = 0;
    /// The runs' sports, in run order; those beyond kMostRunSports are
    /// counted only.
    std::vector<RunSport> sports;
    std::uint64_t sports_left_out = 0;
    /// Points the file records without a position (a TCX Trackpoint without
    /// Position, as devices write them while they have no fix, or indoors):
    /// they give no point and are not counted as left out.
    std::uint64_t without_position = 0;
};

/// The bytes of another reader, of which the first (up to `size`) can be
/// looked at before they are read: to tell a file's format or the character
/// set it declares, and then read it whole.
class HeadReader final : public ByteReader {
public:
    explicit HeadReader(ByteReader& source, std::size_t size = 4096) : source_(source), size_(size) {}
    /// The first bytes, fewer only when the source holds fewer; to be asked
    /// before any Read.
    std::string_view Head();
    std::size_t Read(char* buffer, std::size_t size) override;

private:
    ByteReader& source_;
    std::size_t size_;
    std::string head_;
    std::size_t handed_ = 0;
    bool looked_ = false;
};

/// Text that was decoded (JSON's, IGC's) as markup, as the
/// GPX scanner hands names on: '&', '<' and '>' as references.
std::string MarkupOfText(std::string_view text);

/// A point or run name being collected as markup, at most kLongestName bytes:
/// a longer one is cut where no character or reference is split, and counted.
class NameText {
public:
    void Clear()
    {
        text_.Resize(0);
        cut_ = false;
    }
    /// Appends markup (XML text with its references as written); [begin, end)
    /// must have kCoordinatePadding readable bytes after it.
    void AppendMarkup(const char* begin, const char* end)
    {
        if (!cut_ && !text_.AppendPaddedUpTo(begin, end, kLongestName))
            cut_ = true;
    }
    /// Appends CDATA, its '&' as "&amp;", as the scanner does.
    void AppendCdata(const char* begin, const char* end);
    /// Appends decoded text as markup (MarkupOfText).
    void AppendText(std::string_view text);
    /// The name, cut where needed; counts a cut name in `scan`.
    std::string_view Finish(ScanSummary& scan);

private:
    void AppendPiece(std::string_view piece);
    HeldText text_;
    bool cut_ = false;
};

/// A decimal read into its page form, as the scanner reads coordinates: the
/// text kept when it is a plain decimal (PutDecimal), the character
/// references of a rare "&#32;46.5" read first.
class PageDecimal {
public:
    /// Reads `text`, which must have kCoordinatePadding readable bytes after
    /// it. False when it is no decimal. The common number ("46.5120090") is
    /// read where this is called: a call for each cost more than its work.
    [[gnu::always_inline]] bool Read(std::string_view text)
    {
        form_.Reserve(text.size() + 1);
        if (char* const end = decimal_detail::PutCommonDecimal(form_.data(), text.data(), text.size(), value_)) {
            form_.Resize(static_cast<std::size_t>(end - form_.data()));
            return true;
        }
        return ReadOther(text);
    }
    std::string_view form() const { return form_.view(); }
    double value() const { return value_; }

private:
    bool ReadOther(std::string_view text);
    HeldText form_;
    HeldText references_;
    double value_ = 0;
};

/// The page form of a value that has no decimal text of its own (a JSON
/// number with an exponent, an IGC coordinate worked out from minutes): the
/// shortest decimal without an exponent that reads back as `value`.
std::string ShortestDecimal(double value);

/// Hands points to a sink as the GPX scanner does and counts what it found:
/// a point starts a run where a run was begun since the last point handed on
/// or its element differs from that point's; a track point starts a segment
/// where a segment was begun since, unless it starts a run.
class TrackPoints {
public:
    explicit TrackPoints(PointSink& sink) : sink_(sink), wants_values_(sink.WantsValues()) {}

    bool WantsValues() const { return wants_values_; }
    /// The next point handed on starts a run, named `name` (markup) when
    /// given, of the sport `sport` when given.
    void BeginRun(std::optional<std::string_view> name = std::nullopt,
                  std::optional<std::string_view> sport = std::nullopt);
    /// The next track point handed on, unless it starts a run, starts a
    /// segment.
    void BeginSegment() { segment_begun_ = true; }
    /// Sets the point's run and segment starts (and its run name) and hands
    /// it on.
    void HandOn(TrackPoint& point);
    /// A point without coordinates on the globe: counted, and passed over.
    void LeftOut() { ++reading_.scan.left_out; }
    /// A point recorded without a position: counted apart.
    void WithoutPosition() { ++reading_.without_position; }
    ScanSummary& scan() { return reading_.scan; }
    /// Adds a warning for the user (kept up to kMostTrackWarnings).
    void Warn(std::string warning);
    TrackReading Finish() { return std::move(reading_); }

private:
    PointSink& sink_;
    bool wants_values_;
    TrackReading reading_;
    bool run_begun_ = false;
    bool segment_begun_ = false;
    std::optional<std::string> run_name_;
    std::optional<std::string> run_sport_;
    PointElement last_element_ = static_cast<PointElement>(0xFF);
};

/// "cut off at byte N: the points before the cut are read".
std::string CutOffWarning(std::uint64_t offset);

/// Times kept in file order until the points they belong to arrive (a
/// gx:Track lists its times before its coordinates; a GeoJSON feature's
/// properties may come before its geometry), in memory that stays within
/// kHeldTimesBytes: each time is kept as the bytes in which it differs from
/// the one before, about 4 bytes for a track's times. Times beyond the bound
/// are dropped and counted. The storage is set aside whole when the first
/// time comes, so that growing it never holds two copies; memory is taken
/// only as it fills.
class HeldTimes {
public:
    /// Bytes the kept times may take.
    static constexpr std::size_t kHeldTimesBytes = std::size_t{6} << 20;

    void Clear();
    /// Keeps `time` (its text as written, at most kLongestValue bytes, else
    /// it is kept as an empty text) after the others, or drops it when the
    /// bound is reached or a time was dropped before; once one is dropped,
    /// later ones are dropped too, so that each time kept still pairs with
    /// its point.
    void Push(std::string_view time);
    /// The text of the first time kept, taken away; none when none is kept.
    std::optional<std::string_view> Pop();
    /// Times dropped since the last Clear, less those whose points have
    /// asked for them (Pop on empty) since.
    std::uint64_t dropped() const { return dropped_; }
    std::uint64_t dropped_total() const { return dropped_total_; }
    bool empty() const { return head_ == bytes_.size(); }

private:
    std::string bytes_; // entries: shared prefix length, suffix length, suffix
    std::size_t head_ = 0;
    std::string pushed_; // the last time pushed
    std::string popped_; // the last time popped
    std::uint64_t dropped_ = 0;
    std::uint64_t dropped_total_ = 0;
};

} // namespace plotwise
