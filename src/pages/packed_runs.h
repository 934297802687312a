#pragma once

#include "track/track_point.h"
#include "values/charset.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace plotwise {

/// How a run is cut into pieces as it is packed, so that memory holds one
/// piece, however long the run: a piece ends once it has this many points,
/// or names of this many bytes. The page joins the pieces into one run.
struct RunPieces {
    std::size_t points = 16384;
    std::size_t name_bytes = 1 << 20;
};

/// Packs the points of a file as docs/collection-page.md describes, a piece
/// of a run at a time.
class RunPacker {
public:
    RunPacker(Utf8FromCharset& text, const RunPieces& pieces);
    ~RunPacker();
    RunPacker(const RunPacker&) = delete;
    RunPacker& operator=(const RunPacker&) = delete;

    /// Takes the next point; first appends to `out` the piece held when the
    /// point starts a run or the piece is full.
    void Add(const TrackPoint& point, std::string& out);
    /// Appends the piece held, if any, to `out`: the file ends.
    void End(std::string& out);
    /// Whether no point is held.
    bool Empty() const;

private:
    struct Piece;
    void AppendPiece(std::string& out);

    Utf8FromCharset& text_; // names as UTF-8, whatever the file's set
    RunPieces pieces_;
    std::unique_ptr<Piece> piece_;
};

/// Packed bytes, handed out a stretch at a time.
class PackedSource {
public:
    virtual ~PackedSource() = default;
    /// The next bytes; empty at the end. Valid until the next call.
    virtual std::string_view Next() = 0;
};

/// Packed bytes that are not as docs/collection-page.md says.
class PackedRunsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A run as the page reads it, pieces joined: for tests, which compare what
/// different pieces give.
struct PackedRun {
    PointElement element = PointElement::TrackPoint;
    std::optional<std::string> name;
    std::vector<double> lat;
    std::vector<double> lon;
    std::vector<std::uint8_t> levels;
    /// By column (elevation, time, heart rate, cadence, power, temperature):
    /// each point's value, NaN where it has none.
    std::array<std::vector<double>, 6> values;
    std::vector<std::pair<std::size_t, std::string>> names; // by point
    std::vector<std::size_t> segment_starts;
    std::size_t pieces = 0;
};

/// What packed runs hold.
struct PackedTotals {
    std::uint64_t points = 0;
    std::uint64_t runs = 0; // pieces joined
    std::uint64_t pieces = 0;
};

/// Reads packed runs from `source` as the page's script reads them, and
/// checks every field on the way: varints in range, counts that agree with
/// the bytes there, decimals, levels, coordinates on the globe, names of
/// well-formed UTF-8, pieces that continue a run of their kind. Memory does
/// not grow with the runs (unless `into` is given, which gets every run).
/// Throws PackedRunsError saying what is wrong.
PackedTotals CheckPackedRuns(PackedSource& source, std::vector<PackedRun>* into = nullptr);

} // namespace plotwise
