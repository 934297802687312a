/*
 * Packs the points of runs into compact bytes, and reads such bytes back to check them or rebuild
 * the runs. RunPacker gathers points column by column in its Piece; a new run, a full piece or End
 * passes the piece to AppendPiece, which writes it out and clears it. CheckPackedRuns walks the
 * same layout through PackReader, which draws chunks from a PackedSource and throws
 * PackedRunsError at bytes it rejects. Writer and reader must change together, since the order of
 * fields is fixed and only a piece's header bits say which are there.
 */
#include "pages/packed_runs.h"

#include "pages/detail_levels.h"
#include "values/decimal.h"
#include "values/iso_time.h"
#include "values/utf8.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace plotwise {
namespace {

// The most decimals packed: 1 cm of a coordinate, a millimetre of
// elevation, a millisecond, a thousandth of a sensor's unit.
constexpr int kCoordinateDecimals = 7;
constexpr int kValueDecimals = 3;
// The index is the exponent, so it has to stay within 0 to 9.
constexpr std::array<std::int64_t, 10> kPowersOfTen = {1,      10,      100,      1000,      10000,
                                                       100000, 1000000, 10000000, 100000000, 1000000000};

// The bits of a run's header (docs/collection-page.md).
constexpr std::uint8_t kElevationColumn = 1;
constexpr std::uint8_t kTimeColumn = 2;
// Shifted left by the sensor's index, 0 to 3, this gives 4, 8, 16 and 32; a fifth sensor would
// collide with kPointNames. Counted from the lowest bit, elevation, time and the sensors are bits
// 0 to 5, which CheckPackedRuns uses as indexes of its columns.
constexpr std::uint8_t kFirstSensorColumn = 4;
constexpr std::uint8_t kPointNames = 64;
constexpr std::uint8_t kRunName = 128;
constexpr std::uint8_t kContinuesRun = 1;
constexpr std::uint8_t kSegmentStarts = 2;
// The reader refuses a piece with a bit outside this mask, so a new bit of the second header byte
// has to be added here as well.
constexpr std::uint8_t kKnownMoreBits = kContinuesRun | kSegmentStarts;

// The longest varint: 64 bits, 7 a byte.
constexpr std::size_t kLongestVarint = 10;
// The page reads numbers as doubles: beyond this they would not be exact.
constexpr std::uint64_t kLargestExact = std::uint64_t{1} << 53;
// A name made UTF-8 from a set of one to three bytes a character.
constexpr std::size_t kLongestPackedName = 3 * kLongestName + 4;
// Minutes east of UTC that a time can say (ParseIsoTime).
constexpr std::int64_t kFarthestZone = 14 * 60 + 59;

// Writes seven bits a byte, lowest first, with the high bit set on all but the last: 300 becomes
// 0xAC 0x02. The caller provides room for kLongestVarint bytes; the result points just past the
// last one written.
char* PutVarint(char* at, std::uint64_t value)
{
    while (value >= 0x80) {
        *at++ = static_cast<char>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    *at++ = static_cast<char>(value);
    return at;
}

// Zigzag: 0, -1, 1, -2 ... as 0, 1, 2, 3 ...
std::uint64_t Zigzag(std::int64_t value)
{
    // The right shift gives all ones for a negative value and zero otherwise, so the xor flips the
    // doubled value only when it is negative: -3 doubles to -6, which flips to 5.
    return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}

void AppendVarint(std::string& out, std::uint64_t value)
{
    char digits[kLongestVarint];
    out.append(digits, PutVarint(digits, value));
}

void AppendSigned(std::string& out, std::int64_t value)
{
    AppendVarint(out, Zigzag(value));
}

// Text made well-formed UTF-8 as the page's decoder would read it.
void AppendName(std::string& out, Utf8FromCharset& text, std::string_view name, std::string& scratch)
{
    // Only the scratch text is cleared. `out` is appended to, so a caller wanting the name alone
    // has to pass an empty string.
    scratch.clear();
    text.Append(scratch, name);
    if (IsUtf8(scratch))
        out += scratch;
    else
        AppendUtf8Text(out, scratch);
}

// One value a point may have, kept for the piece as whole steps of
// 10^-kMost, with the decimals the piece's values need.
template <int kMost>
struct Column {
    // Holds a value for each present point only, so its size equals the number of bits set in
    // `present`.
    std::vector<std::int64_t> steps;
    std::vector<std::uint8_t> present; // a bit a point, up to the last present
    int decimals = 0;

    // Points must come in rising order and at most once each, because the steps carry no index and
    // are matched to the bits by order alone. A value of 125 with 1 decimal is 12.5, kept as 12500
    // when kMost is 3.
    void Add(std::size_t point, std::int64_t value, int value_decimals)
    {
        if (present.size() <= point / 8)
            present.resize(point / 8 + 1);
        // Point 10 is bit 2 of byte 1; the reader counts bits from the lowest too.
        present[point / 8] = static_cast<std::uint8_t>(present[point / 8] | (1U << (point % 8)));
        steps.push_back(value * kPowersOfTen[static_cast<std::size_t>(kMost - value_decimals)]);
        decimals = std::max(decimals, value_decimals);
    }
    // A reading, kept to kMost decimals, with those it needs.
    void AddReading(std::size_t point, std::optional<double> reading)
    {
        // The comparison is negated so that NaN is dropped as well. Below 1e12, a value scaled to
        // thousandths stays under 1e15, which a double and an int64 both hold.
        if (!reading || !(std::abs(*reading) < 1e12))
            return;
        const double scaled = *reading * static_cast<double>(kPowersOfTen[kMost]);
        // The cast truncates toward zero, so half a step is added away from zero first, to round
        // to the nearest step.
        const auto steps_of = static_cast<std::int64_t>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
        int needed = kMost;
        // Drops a decimal for each trailing zero: 12500 steps of a thousandth divide by 10 and by
        // 100 but not by 1000, which leaves 1 decimal. Zero ends with none.
        while (needed > 0 && steps_of % kPowersOfTen[static_cast<std::size_t>(kMost - needed + 1)] == 0)
            --needed;
        // The division is exact, as the loop has just shown, and Add multiplies the same power
        // back in; what it gains is the count of decimals.
        Add(point, steps_of / kPowersOfTen[static_cast<std::size_t>(kMost - needed)], needed);
    }
    bool Any() const { return !steps.empty(); }
    void AppendTo(std::string& out, std::size_t points)
    {
        // `present` ends at the last point that had a value, while the reader expects a bit for
        // every point of the piece. The resize fills up with zero bytes: 10 points take 2 bytes.
        present.resize((points + 7) / 8);
        out.append(reinterpret_cast<const char*>(present.data()), present.size());
        AppendDeltas(out, steps, decimals);
    }
    // Writes each value as its difference from the one before, the first from 0. Steps of 12500
    // and 12700 at 1 decimal of 3 become 125 and 127, so the differences 125 and 2 are written,
    // zigzagged to 250 and 4.
    static void AppendDeltas(std::string& out, const std::vector<std::int64_t>& steps, int decimals)
    {
        // `decimals` must be no less than any of the values needs; then dividing by the unit loses
        // nothing.
        const std::int64_t unit = kPowersOfTen[static_cast<std::size_t>(kMost - decimals)];
        // Written a block at a time into room that is never cleared.
        constexpr std::size_t kBlock = 256;
        char room[kBlock * kLongestVarint];
        // Declared outside the block loop, so that the first difference of a block follows on from
        // the last value of the block before.
        std::int64_t previous = 0;
        for (std::size_t first = 0; first < steps.size(); first += kBlock) {
            char* at = room;
            for (std::size_t i = first; i < std::min(first + kBlock, steps.size()); ++i) {
                const std::int64_t scaled = steps[i] / unit;
                at = PutVarint(at, Zigzag(scaled - previous));
                previous = scaled;
            }
            out.append(room, at);
        }
    }
    void Clear()
    {
        // Clearing a vector keeps its capacity, so later pieces reuse the room.
        steps.clear();
        present.clear();
        decimals = 0;
    }
};

} // namespace

// The points of one piece of a run, kept until it ends, when its levels of
// detail can be worked out and it is packed.
struct RunPacker::Piece {
    // Set by a run's first point only; later pieces of the run repeat it in their headers.
    PointElement element = PointElement::TrackPoint;
    bool continues = false;        // a piece of the run before
    std::vector<std::int64_t> lat; // in steps of 10^-kCoordinateDecimals
    std::vector<std::int64_t> lon;
    // The most decimals any latitude or longitude of the piece needs; one header byte serves both.
    int coordinate_decimals = 0;
    Column<kValueDecimals> elevation;
    Column<kValueDecimals> time;
    std::array<Column<kValueDecimals>, 4> sensors;
    std::optional<int> offset_minutes; // the run's, kept from piece to piece
    std::optional<std::string> run_name;
    // Already in packed form: for each named point its index step, the name's length in bytes, and
    // the name. Add compares its size with the limit on name bytes.
    std::string names;
    std::uint64_t named = 0;
    // The index the next name's step is counted from; 0 at first, so the first step is the index
    // itself.
    std::size_t last_named = 0;
    std::vector<std::size_t> segment_starts;
    std::string name;
    std::string scratch;
    // Working room of AppendPiece, resized and overwritten for each piece, so Clear need not touch
    // it.
    std::vector<double> x;
    std::vector<double> y;

    // Leaves `element`, `continues` and `offset_minutes` alone, because a following piece of the
    // same run still needs them.
    void Clear()
    {
        lat.clear();
        lon.clear();
        coordinate_decimals = 0;
        elevation.Clear();
        time.Clear();
        for (auto& sensor : sensors)
            sensor.Clear();
        run_name.reset();
        names.clear();
        named = 0;
        last_named = 0;
        segment_starts.clear();
    }
};

RunPacker::RunPacker(Utf8FromCharset& text, const RunPieces& pieces)
    : text_(text), pieces_(pieces), piece_(std::make_unique<Piece>())
{
    // With a limit of 0 the size check in Add would hold even for an empty piece, and a piece of
    // no points, which CheckPackedRuns refuses, could be written.
    pieces_.points = std::max<std::size_t>(pieces_.points, 1);
}

RunPacker::~RunPacker() = default;

bool RunPacker::Empty() const
{
    return piece_->lat.empty();
}

// Bytes reach `out` only when a piece is closed, so the caller has to call End after the last
// point. The limits are tested before the point is stored; the last name of a piece may therefore
// carry it past the limit on name bytes.
void RunPacker::Add(const TrackPoint& point, std::string& out)
{
    Piece& piece = *piece_;
    if (point.starts_run) {
        // The old run has to be packed before its time offset is reset, since its last piece still
        // writes that offset.
        End(out);
        piece.offset_minutes.reset();
    } else if (piece.lat.size() >= pieces_.points || piece.names.size() >= pieces_.name_bytes) {
        AppendPiece(out);
        // Set after the append, because the piece just written may have been the run's first.
        piece.continues = true;
    }
    // Taken after a full piece was closed, so it counts from 0 within the new piece.
    const std::size_t index = piece.lat.size();
    // True for a run's first point only. A continuing piece must not carry a run name; the reader
    // refuses one.
    if (index == 0 && !piece.continues) {
        piece.element = point.element;
        if (point.run_name) {
            piece.run_name.emplace();
            AppendName(*piece.run_name, text_, *point.run_name, piece.scratch);
        }
    }
    // A run's first point starts no segment; a piece's first point may.
    if (point.starts_segment && (index > 0 || piece.continues))
        piece.segment_starts.push_back(index);
    // The scanner hands on coordinates in their page form, at most three
    // digits before the point.
    const ScaledDecimal lat = *ScaleDecimal(point.lat, point.latitude, kCoordinateDecimals);
    const ScaledDecimal lon = *ScaleDecimal(point.lon, point.longitude, kCoordinateDecimals);
    // Brings every coordinate to the same step: 47.5 comes as 475 with 1 decimal and is kept as
    // 475000000.
    piece.lat.push_back(lat.steps * kPowersOfTen[static_cast<std::size_t>(kCoordinateDecimals - lat.decimals)]);
    piece.lon.push_back(lon.steps * kPowersOfTen[static_cast<std::size_t>(kCoordinateDecimals - lon.decimals)]);
    piece.coordinate_decimals = std::max({piece.coordinate_decimals, lat.decimals, lon.decimals});

    // An elevation beyond what thousandths of a metre hold within 2^53, as a
    // reading beyond 1e12, is none: its steps would overflow, and the page
    // reads them as doubles.
    if (point.ele && std::abs(point.elevation) < 1e12)
        if (const auto ele = ScaleDecimal(*point.ele, point.elevation, kValueDecimals))
            piece.elevation.Add(index, ele->steps, ele->decimals);
    // The first offset found holds for the whole run; the times after it are not looked at for
    // another.
    if (point.seconds && !piece.offset_minutes && point.time)
        piece.offset_minutes = IsoTimeOffsetMinutes(*point.time);
    piece.time.AddReading(index, point.seconds);
    // The order here fixes each sensor's header bit and its place in the reader's `values`, after
    // elevation and time.
    if (const PointSensors* sensors = point.sensors) {
        piece.sensors[0].AddReading(index, sensors->heart_rate);
        piece.sensors[1].AddReading(index, sensors->cadence);
        piece.sensors[2].AddReading(index, sensors->power);
        piece.sensors[3].AddReading(index, sensors->temperature);
    }
    if (point.name) {
        // Names on points 3 and 7 are written with the steps 3 and 4.
        AppendVarint(piece.names, index - piece.last_named);
        piece.name.clear();
        AppendName(piece.name, text_, *point.name, piece.scratch);
        // The length counts the bytes after conversion, which is why the name is built apart
        // before it is added.
        AppendVarint(piece.names, piece.name.size());
        piece.names += piece.name;
        piece.last_named = index;
        ++piece.named;
    }
}

// Closes the run. Without points waiting it writes nothing, so a second call does no harm to the
// output.
void RunPacker::End(std::string& out)
{
    if (!Empty())
        AppendPiece(out);
    piece_->continues = false;
}

// Appends the piece as docs/collection-page.md describes, and starts afresh.
void RunPacker::AppendPiece(std::string& out)
{
    Piece& piece = *piece_;
    const std::size_t n = piece.lat.size();
    AppendVarint(out, n);
    out += static_cast<char>(piece.element);
    // A column in which no point of this piece has a value gets no bit, and then neither a
    // decimals byte nor a bitmap, even if other pieces of the run have it.
    std::uint8_t columns = 0;
    if (piece.elevation.Any())
        columns |= kElevationColumn;
    if (piece.time.Any())
        columns |= kTimeColumn;
    for (std::size_t i = 0; i < piece.sensors.size(); ++i)
        if (piece.sensors[i].Any())
            columns = static_cast<std::uint8_t>(columns | (kFirstSensorColumn << i));
    if (piece.named > 0)
        columns |= kPointNames;
    if (piece.run_name)
        columns |= kRunName;
    out += static_cast<char>(columns);
    std::uint8_t more = 0;
    if (piece.continues)
        more |= kContinuesRun;
    if (!piece.segment_starts.empty())
        more |= kSegmentStarts;
    out += static_cast<char>(more);
    out += static_cast<char>(piece.coordinate_decimals);
    if (piece.elevation.Any())
        out += static_cast<char>(piece.elevation.decimals);
    if (piece.time.Any()) {
        out += static_cast<char>(piece.time.decimals);
        // The offset is written only along with a time column, and as 0 when none was found. Two
        // hours east is 120, zigzagged to 240, in the bytes 0xF0 0x01.
        AppendSigned(out, piece.offset_minutes.value_or(0));
    }
    for (const auto& sensor : piece.sensors)
        if (sensor.Any())
            out += static_cast<char>(sensor.decimals);
    if (piece.run_name) {
        AppendVarint(out, piece.run_name->size());
        out += *piece.run_name;
    }

    // Levels, from the coordinates as the page reads them, each segment on
    // its own, so that its ends are drawn at every zoom.
    piece.x.resize(n);
    piece.y.resize(n);
    const double unit = static_cast<double>(kPowersOfTen[kCoordinateDecimals]);
    for (std::size_t i = 0; i < n; ++i) {
        piece.x[i] = MercatorX(static_cast<double>(piece.lon[i]) / unit);
        piece.y[i] = MercatorY(static_cast<double>(piece.lat[i]) / unit);
    }
    std::vector<std::uint8_t> levels;
    if (piece.segment_starts.empty()) {
        levels = DetailLevels(piece.x, piece.y);
    } else {
        levels.reserve(n);
        std::size_t first = 0;
        // Runs once more than there are starts, to take in the last segment: starts 4 and 9 among
        // 12 points give 0 to 4, 4 to 9 and 9 to 12. In a continuing piece a start may be 0, which
        // makes the first span empty.
        for (std::size_t k = 0; k <= piece.segment_starts.size(); ++k) {
            const std::size_t end = k < piece.segment_starts.size() ? piece.segment_starts[k] : n;
            const std::span<const double> x(piece.x);
            const std::span<const double> y(piece.y);
            const std::vector<std::uint8_t> part =
                DetailLevels(x.subspan(first, end - first), y.subspan(first, end - first));
            levels.insert(levels.end(), part.begin(), part.end());
            first = end;
        }
    }
    // The earlier point takes the low half, so levels 3 and 5 make 0x53; a level must fit in four
    // bits. With an odd count the last high half stays 0, as the reader requires.
    for (std::size_t i = 0; i < n; i += 2)
        out += static_cast<char>(levels[i] | (i + 1 < n ? levels[i + 1] << 4 : 0));

    // Both coordinates are present for every point, so they have no bitmap. The differences start
    // from 0 again in each piece, which can thus be decoded without the one before.
    Column<kCoordinateDecimals>::AppendDeltas(out, piece.lat, piece.coordinate_decimals);
    Column<kCoordinateDecimals>::AppendDeltas(out, piece.lon, piece.coordinate_decimals);
    if (piece.elevation.Any())
        piece.elevation.AppendTo(out, n);
    if (piece.time.Any())
        piece.time.AppendTo(out, n);
    for (auto& sensor : piece.sensors)
        if (sensor.Any())
            sensor.AppendTo(out, n);
    if (piece.named > 0) {
        // The entries were packed as the points came in, so only their count is still to be put in
        // front.
        AppendVarint(out, piece.named);
        out += piece.names;
    }
    if (!piece.segment_starts.empty()) {
        AppendVarint(out, piece.segment_starts.size());
        std::size_t previous = 0;
        // Starts are written as steps too: 4 and 9 become 4 and 5.
        for (const std::size_t start : piece.segment_starts) {
            AppendVarint(out, start - previous);
            previous = start;
        }
    }
    piece.Clear();
}

namespace {

// Reads packed bytes as the page does, failing on anything it could not
// read, or would read wrongly.
class PackReader {
public:
    explicit PackReader(PackedSource& source) : source_(source) {}

    // Also fetches the next chunk, so every read has to call it before touching `bytes_`. An empty
    // chunk marks the end for good, and the source is not asked again.
    bool AtEnd()
    {
        while (at_ == bytes_.size()) {
            if (ended_)
                return true;
            bytes_ = source_.Next();
            at_ = 0;
            ended_ = bytes_.empty();
        }
        return false;
    }
    std::uint8_t Byte()
    {
        if (AtEnd())
            throw PackedRunsError("the packed points end within a run");
        return static_cast<std::uint8_t>(bytes_[at_++]);
    }
    // An unsigned varint the page reads exactly.
    std::uint64_t Varint()
    {
        std::uint64_t value = 0;
        for (int shift = 0;; shift += 7) {
            const std::uint8_t byte = Byte();
            const std::uint64_t bits = byte & 0x7F;
            // Refuses 2^53 and above before the bits are merged. The eighth byte, at shift 49, may
            // use its low 4 bits only, as 49 + 4 = 53; a ninth has to be zero and the last, which
            // also keeps the shift below 64.
            if (shift >= 53 ? bits != 0 || byte >= 0x80 : (bits >> (53 - shift)) != 0)
                throw PackedRunsError("a number in the packed points is too large");
            value |= bits << shift;
            if (byte < 0x80)
                return value;
        }
    }
    std::int64_t Signed()
    {
        const std::uint64_t v = Varint();
        // Undoes the zigzag: 5 gives -3 and 4 gives 2. Varint keeps v under 2^53, so v + 1 cannot
        // overflow.
        return (v & 1) != 0 ? -static_cast<std::int64_t>((v + 1) / 2) : static_cast<std::int64_t>(v / 2);
    }
    // A count of at most `most`.
    std::uint64_t Count(std::uint64_t most, const char* what)
    {
        const std::uint64_t count = Varint();
        if (count > most)
            throw PackedRunsError(std::string("the packed points have too many ") + what);
        return count;
    }
    std::uint8_t Decimals(int most)
    {
        // The limit also keeps the later lookups in kPowersOfTen within the table.
        const std::uint8_t decimals = Byte();
        if (decimals > most)
            throw PackedRunsError("the packed points have a wrong number of decimals");
        return decimals;
    }
    // `length` bytes into `out`.
    void Bytes(std::uint64_t length, std::string& out)
    {
        // Replaces what `out` held. The loop is needed because a name may be split over several
        // chunks, and the string grows only as bytes arrive.
        out.clear();
        while (out.size() < length) {
            if (AtEnd())
                throw PackedRunsError("the packed points end within a name");
            const std::size_t take = std::min<std::size_t>(length - out.size(), bytes_.size() - at_);
            out.append(bytes_.substr(at_, take));
            at_ += take;
        }
    }
    // A name: its length, then that many bytes of UTF-8.
    void Name(std::string& out)
    {
        Bytes(Count(kLongestPackedName, "bytes in a name"), out);
        if (!IsUtf8(out))
            throw PackedRunsError("a name in the packed points is not UTF-8");
    }
    // A presence bitmap of `n` points, with nothing marked past them;
    // returns how many it marks present, and adds each point's mark to
    // `marks` when given.
    std::uint64_t Presence(std::uint64_t n, std::vector<bool>* marks)
    {
        std::uint64_t present = 0;
        for (std::uint64_t i = 0; i < n; i += 8) {
            const std::uint8_t byte = Byte();
            // Of 10 points the second byte covers 2, so its upper six bits have to be zero.
            if (n - i < 8 && (byte >> (n - i)) != 0)
                throw PackedRunsError("the packed points mark values past the end of a run");
            present += static_cast<std::uint64_t>(std::popcount(byte));
            if (marks != nullptr)
                for (std::uint64_t bit = 0; bit < 8 && i + bit < n; ++bit)
                    marks->push_back(((byte >> bit) & 1) != 0);
        }
        return present;
    }
    // `count` differences that sum, from 0, to values within `bound` at
    // every step; each value, over `divisor`, to `into` when given.
    void Deltas(std::uint64_t count, std::int64_t bound, double divisor, std::vector<double>* into)
    {
        // Starts at 0 on each call, matching `previous` in AppendDeltas.
        std::int64_t value = 0;
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::int64_t delta = Signed();
            // Both are within 2^53, so the sum cannot overflow.
            value += delta;
            if (value > bound || value < -bound)
                throw PackedRunsError("a value in the packed points is out of range");
            if (into != nullptr)
                into->push_back(static_cast<double>(value) / divisor);
        }
    }

private:
    PackedSource& source_;
    // A view into the source's current chunk, which has to stay valid until Next is called again.
    std::string_view bytes_;
    std::size_t at_ = 0;
    bool ended_ = false;
};

} // namespace

// Without `into` it only checks and counts; with it, runs are appended, and the pieces of one run
// are joined in one PackedRun. When it throws, what was read so far stays in `into`.
PackedTotals CheckPackedRuns(PackedSource& source, std::vector<PackedRun>* into)
{
    PackReader reader(source);
    PackedTotals totals;
    std::optional<PointElement> last_element;
    std::string name;
    std::vector<bool> marks;
    while (!reader.AtEnd()) {
        const std::uint64_t n = reader.Varint();
        if (n == 0)
            throw PackedRunsError("a run in the packed points has no points");
        const std::uint8_t element = reader.Byte();
        if (element > static_cast<std::uint8_t>(PointElement::RoutePoint))
            throw PackedRunsError("a run in the packed points is of no known kind");
        const std::uint8_t columns = reader.Byte();
        const std::uint8_t more = reader.Byte();
        if ((more & ~kKnownMoreBits) != 0)
            throw PackedRunsError("a run in the packed points has columns of no known kind");
        const bool continues = (more & kContinuesRun) != 0;
        // An empty `last_element` compares unequal to any kind, so the very first piece cannot
        // claim to continue a run. That also guarantees that into->back() below exists.
        if (continues && (last_element != static_cast<PointElement>(element) || (columns & kRunName) != 0))
            throw PackedRunsError("a piece of the packed points continues no run of its kind");
        last_element = static_cast<PointElement>(element);
        ++totals.pieces;
        if (!continues)
            ++totals.runs;
        totals.points += n;
        PackedRun* run = nullptr;
        if (into != nullptr) {
            if (!continues) {
                into->emplace_back();
                into->back().element = static_cast<PointElement>(element);
            }
            run = &into->back();
            ++run->pieces;
        }
        // The number of points the run had before this piece. Names and segment starts are packed
        // relative to their piece, and adding this makes them indexes into the whole run.
        const std::size_t base = run != nullptr ? run->lat.size() : 0;

        const int coordinate_decimals = reader.Decimals(kCoordinateDecimals);
        // Indexed like the column bits: elevation, time, then the four sensors; absent columns
        // stay 0.
        std::array<int, 6> decimals{};
        if ((columns & kElevationColumn) != 0)
            decimals[0] = reader.Decimals(kValueDecimals);
        if ((columns & kTimeColumn) != 0) {
            decimals[1] = reader.Decimals(kValueDecimals);
            // Checked but not kept: nothing of it is put into the run.
            const std::int64_t zone = reader.Signed();
            if (zone > kFarthestZone || zone < -kFarthestZone)
                throw PackedRunsError("a run in the packed points has no time zone on earth");
        }
        for (std::size_t s = 0; s < 4; ++s)
            if ((columns & (kFirstSensorColumn << s)) != 0)
                decimals[2 + s] = reader.Decimals(kValueDecimals);
        if ((columns & kRunName) != 0) {
            reader.Name(name);
            if (run != nullptr)
                run->name = name;
        }

        // Levels: two points a byte, nothing in the half past the last.
        for (std::uint64_t i = 0; i < n; i += 2) {
            const std::uint8_t pair = reader.Byte();
            if (i + 1 == n && (pair >> 4) != 0)
                throw PackedRunsError("the packed points have a level past the end of a run");
            if (run != nullptr) {
                run->levels.push_back(pair & 15);
                if (i + 1 < n)
                    run->levels.push_back(static_cast<std::uint8_t>(pair >> 4));
            }
        }
        const double unit = static_cast<double>(kPowersOfTen[static_cast<std::size_t>(coordinate_decimals)]);
        const auto degrees = static_cast<std::int64_t>(kPowersOfTen[static_cast<std::size_t>(coordinate_decimals)]);
        // The bound is in steps as well: with 5 decimals a latitude may reach 9000000 either way.
        reader.Deltas(n, 90 * degrees, unit, run != nullptr ? &run->lat : nullptr);
        reader.Deltas(n, 180 * degrees, unit, run != nullptr ? &run->lon : nullptr);
        for (std::size_t c = 0; c < 6; ++c) {
            std::vector<double>* values = run != nullptr ? &run->values[c] : nullptr;
            if ((columns & (1U << c)) == 0) {
                // Filled with NaN so that each column stays as long as `lat`. By now the levels
                // and both coordinates of all n points have been read, so n is borne out by actual
                // bytes before it sizes anything.
                if (values != nullptr)
                    values->resize(base + n, std::numeric_limits<double>::quiet_NaN());
                continue;
            }
            marks.clear();
            const std::uint64_t present = reader.Presence(n, values != nullptr ? &marks : nullptr);
            std::vector<double> read;
            reader.Deltas(present, static_cast<std::int64_t>(kLargestExact),
                          static_cast<double>(kPowersOfTen[static_cast<std::size_t>(decimals[c])]),
                          values != nullptr ? &read : nullptr);
            if (values != nullptr) {
                // Spreads the values read over the marked points: marks 1, 0, 1 with values 5 and
                // 7 give 5, NaN, 7.
                std::size_t next = 0;
                for (const bool mark : marks)
                    values->push_back(mark ? read[next++] : std::numeric_limits<double>::quiet_NaN());
            }
        }
        if ((columns & kPointNames) != 0) {
            const std::uint64_t named = reader.Count(n, "names");
            std::uint64_t index = 0;
            for (std::uint64_t k = 0; k < named; ++k) {
                const std::uint64_t step = reader.Varint();
                // The first step may be 0, for point 0; a later 0 would name the same point twice.
                // `index` stays below n, so n - index never wraps: with n 5 and index 3, a step of
                // 1 passes and 2 is refused.
                if ((k > 0 && step == 0) || step >= n - index)
                    throw PackedRunsError("a name in the packed points is of no point of its run");
                index += step;
                reader.Name(name);
                if (run != nullptr)
                    run->names.emplace_back(base + index, name);
            }
        }
        if ((more & kSegmentStarts) != 0) {
            const std::uint64_t starts = reader.Count(n, "segments");
            std::uint64_t index = 0;
            for (std::uint64_t k = 0; k < starts; ++k) {
                const std::uint64_t step = reader.Varint();
                // A run's first point starts no segment; a later piece's may.
                if ((step == 0 && (k > 0 || !continues)) || step >= n - index)
                    throw PackedRunsError("a segment in the packed points starts at no point of its run");
                index += step;
                if (run != nullptr)
                    run->segment_starts.push_back(base + index);
            }
        }
    }
    return totals;
}

} // namespace plotwise
