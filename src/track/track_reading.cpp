/*
 * Gives readers of track files their common pieces: names collected as markup, numbers turned into
 * decimal text, points handed to a sink, a source's first bytes looked at early, and times queued.
 * NameText gathers pieces until the name is full, and Finish trims and counts a cut one.
 * TrackPoints remembers that a run or segment was begun and marks it on the next point that
 * qualifies, so BeginRun and BeginSegment come before HandOn. HeldTimes packs a time against the
 * one kept before it, so Pop can rebuild the times only in the order of Push.
 */
#include "track/track_reading.h"

#include "values/decimal.h"
#include "values/xml_references.h"

#include <charconv>
#include <cstring>

namespace plotwise {
namespace {

void AppendCount(std::string& out, std::size_t count)
{
    // One byte below 128, else two: the lengths are at most kLongestValue.
    if (count < 0x80) {
        out += static_cast<char>(count);
    } else {
        // The low seven bits go first, with the top bit set to tell ReadCount that a second byte
        // follows: 200 becomes 0xC8, 0x01, read back as 72 + 128.
        out += static_cast<char>(0x80 | (count & 0x7F));
        out += static_cast<char>(count >> 7);
    }
}

std::size_t ReadCount(const std::string& in, std::size_t& at)
{
    const auto first = static_cast<unsigned char>(in[at++]);
    if (first < 0x80)
        return first;
    return (first & 0x7F) | (static_cast<std::size_t>(static_cast<unsigned char>(in[at++])) << 7);
}

} // namespace

std::string MarkupOfText(std::string_view text)
{
    std::string markup;
    markup.reserve(text.size());
    for (const char c : text) {
        if (c == '&')
            markup += "&amp;";
        else if (c == '<')
            markup += "&lt;";
        else if (c == '>')
            markup += "&gt;";
        else
            markup += c;
    }
    return markup;
}

void NameText::AppendPiece(std::string_view piece)
{
    // The piece is short or copied: pad it for AppendPaddedUpTo.
    char padded[64 + kCoordinatePadding];
    while (!piece.empty() && !cut_) {
        const std::size_t count = std::min<std::size_t>(piece.size(), 64);
        std::memcpy(padded, piece.data(), count);
        AppendMarkup(padded, padded + count);
        piece.remove_prefix(count);
    }
}

void NameText::AppendCdata(const char* begin, const char* end)
{
    static constexpr char kAmp[kCoordinatePadding + 1] = "&amp;";
    for (const char* amp;
         (amp = static_cast<const char*>(std::memchr(begin, '&', static_cast<std::size_t>(end - begin)))) != nullptr;
         begin = amp + 1) {
        AppendMarkup(begin, amp);
        AppendMarkup(kAmp, kAmp + 5);
    }
    AppendMarkup(begin, end);
}

void NameText::AppendText(std::string_view text)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size() && !cut_; ++i) {
        const char c = text[i];
        if (c != '&' && c != '<' && c != '>')
            continue;
        // The plain run since the last special character goes in before the reference, which keeps
        // the order: "a&b" gives the run "a", the reference, then the run "b".
        AppendPiece(text.substr(start, i - start));
        AppendPiece(c == '&' ? "&amp;" : c == '<' ? "&lt;" : "&gt;");
        start = i + 1;
    }
    if (!cut_)
        AppendPiece(text.substr(start));
}

std::string_view NameText::Finish(ScanSummary& scan)
{
    // The length limit may have fallen inside a character or reference, so the end is moved here.
    // Clearing cut_ keeps a second call from counting the same name again.
    if (cut_) {
        text_.Resize(CutNameEnd(text_.view()));
        ++scan.names_cut;
        cut_ = false;
    }
    return text_.view();
}

bool PageDecimal::ReadOther(std::string_view text)
{
    char* end = PutDecimal<true>(form_.data(), text, value_);
    // Only a text that failed as written and holds a '&' is worth decoding. On false, form_ keeps
    // its earlier length although its bytes may have been written to, so form() and value() count
    // only after true.
    if (end == nullptr && text.find('&') != std::string_view::npos) {
        references_.Resize(0);
        references_.Append(ReadXmlReferences(text));
        form_.Reserve(references_.view().size() + 1);
        end = PutPaddedDecimal(form_.data(), references_.view(), value_);
    }
    if (end == nullptr)
        return false;
    form_.Resize(static_cast<std::size_t>(end - form_.data()));
    return true;
}

std::string ShortestDecimal(double value)
{
    // The fixed notation's shortest form of a double reaches 330 digits at most.
    char text[400];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    // A failed conversion gives an empty string. 1e-7 gives "0.0000001".
    return std::string(text, result.ec == std::errc{} ? result.ptr : text);
}

void TrackPoints::BeginRun(std::optional<std::string_view> name, std::optional<std::string_view> sport)
{
    run_begun_ = true;
    segment_begun_ = false;
    // Names left from a run that was begun but got no point must not pass to this one. The new
    // ones are copied, so the caller's views need not outlast the call.
    run_name_.reset();
    run_sport_.reset();
    if (name)
        run_name_.emplace(*name);
    if (sport)
        run_sport_.emplace(*sport);
}

void TrackPoints::HandOn(TrackPoint& point)
{
    // last_element_ starts as 0xFF, so the first point starts a run even without BeginRun.
    const bool starts_run = run_begun_ || point.element != last_element_;
    point.starts_run = starts_run;
    point.starts_segment = segment_begun_ && !starts_run && point.element == PointElement::TrackPoint;
    last_element_ = point.element;
    if (starts_run && run_begun_ && wants_values_) {
        if (run_name_)
            point.run_name = *run_name_;
        if (run_sport_) {
            point.run_sport = *run_sport_;
            // scan.runs is raised only further down, so here it is still this run's index: 0 for
            // the first run.
            if (reading_.sports.size() < kMostRunSports)
                reading_.sports.push_back({reading_.scan.runs, *run_sport_});
            else
                ++reading_.sports_left_out;
        }
    }
    run_begun_ = false;
    // Points of another element leave a begun segment waiting for the next track point.
    if (point.element == PointElement::TrackPoint)
        segment_begun_ = false;
    sink_.Point(point);
    // The caller may hand on the same point object again, and the next point must not repeat this
    // run's name or sport.
    point.run_name.reset();
    point.run_sport.reset();
    ++reading_.scan.points;
    reading_.scan.runs += starts_run ? 1 : 0;
    reading_.scan.segments += point.starts_segment ? 1 : 0;
    if (starts_run) {
        run_name_.reset();
        run_sport_.reset();
    }
}

void TrackPoints::Warn(std::string warning)
{
    if (reading_.warnings.size() < kMostTrackWarnings)
        reading_.warnings.push_back(std::move(warning));
    else
        ++reading_.warnings_left_out;
}

std::string_view HeadReader::Head()
{
    if (!looked_) {
        looked_ = true;
        head_.resize(size_);
        std::size_t got = 0;
        // A source may return fewer bytes than asked for, so reading goes on until the head is
        // full or a read gives 0.
        while (got < size_) {
            const std::size_t count = source_.Read(head_.data() + got, size_ - got);
            if (count == 0)
                break;
            got += count;
        }
        head_.resize(got);
    }
    return head_;
}

std::size_t HeadReader::Read(char* buffer, std::size_t size)
{
    // Stops a later Head from taking bytes out of the middle of the source.
    looked_ = true;
    if (handed_ < head_.size()) {
        const std::size_t count = std::min(size, head_.size() - handed_);
        std::memcpy(buffer, head_.data() + handed_, count);
        handed_ += count;
        return count;
    }
    return source_.Read(buffer, size);
}

std::string CutOffWarning(std::uint64_t offset)
{
    return "cut off at byte " + std::to_string(offset) + ": the points before the cut are read";
}

void HeldTimes::Clear()
{
    // pushed_ and popped_ are the bases for shared prefixes and must be reset together.
    // dropped_total_ runs on across calls.
    bytes_.clear();
    head_ = 0;
    pushed_.clear();
    popped_.clear();
    dropped_ = 0;
}

void HeldTimes::Push(std::string_view time)
{
    if (time.size() > kLongestValue)
        time = {};
    // Only what differs from the last kept time is stored: after "10:00:01Z", "10:00:02Z" shares 7
    // bytes and is kept as 7, 2, "2Z", 4 bytes in place of 9.
    std::size_t shared = 0;
    const std::size_t most = std::min(time.size(), pushed_.size());
    while (shared < most && time[shared] == pushed_[shared])
        ++shared;
    const std::size_t suffix = time.size() - shared;
    // Four bytes are the most that the two counts can take.
    const std::size_t entry = suffix + 4;
    // A dropped time leaves pushed_ alone, so it still matches the last entry in bytes_.
    if (dropped_ > 0 || bytes_.size() - head_ + entry > kHeldTimesBytes) {
        ++dropped_;
        ++dropped_total_;
        return;
    }
    // Waiting until half the bytes are used up means an erase moves no more bytes than were
    // popped.
    if (head_ > 0 && head_ >= bytes_.size() / 2) {
        bytes_.erase(0, head_);
        head_ = 0;
    }
    if (bytes_.capacity() < kHeldTimesBytes + 8)
        bytes_.reserve(kHeldTimesBytes + 8);
    AppendCount(bytes_, shared);
    AppendCount(bytes_, suffix);
    bytes_.append(time.substr(shared));
    pushed_.assign(time);
}

std::optional<std::string_view> HeldTimes::Pop()
{
    if (empty()) {
        // This point's time was one of those dropped. When the count is back at 0, Push keeps
        // times again, and they pair with the points that follow.
        if (dropped_ > 0)
            --dropped_;
        return std::nullopt;
    }
    const std::size_t shared = ReadCount(bytes_, head_);
    const std::size_t suffix = ReadCount(bytes_, head_);
    // popped_ still holds the time before, whose first bytes this entry shares.
    popped_.resize(std::min(shared, popped_.size()));
    popped_.append(bytes_, head_, suffix);
    head_ += suffix;
    // popped_ stays as it is, since the next Push still measures its prefix against the same time
    // in pushed_.
    if (empty()) {
        bytes_.clear();
        head_ = 0;
    }
    return std::string_view(popped_);
}

} // namespace plotwise
