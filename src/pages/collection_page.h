#pragma once

#include "io/files.h"
#include "pages/packed_runs.h"
#include "state/page_request.h"
#include "stats/track_figures.h"
#include "track/track_format.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plotwise {

/// The name a part file gets, one GPX file's share of a collection page made
/// on its own (docs/collection-page.md): the GPX file's name with this added.
inline constexpr std::string_view kPartFileSuffix = ".plotwise-part";

/// Why an input is not in a collection page, as the page's summary counts it.
enum class LeftOutAs : std::uint8_t {
    None,          // it is in the page
    NotTrackFile,  // its content is of no track format
    FormatNotRead, // of a track format this program does not read yet
    NoActivity,    // a FIT file of settings, monitoring and the like
    NoPoints,      // read to its end, and holds no points
    Damaged,       // damaged before its first point, or a damaged part file
    OtherVersion,  // a part file of another version
    Unreadable,    // it could not be opened or read
    OutOfMemory,
};

/// What one input gave a collection page.
struct SectionResult {
    std::string input;
    std::uint64_t points = 0; // packed into the page
    std::uint64_t runs = 0;
    std::uint64_t left_out = 0; // coordinates that are no decimals on the globe
    /// Why the input is not in the page, or is there only in part; empty
    /// when it is there whole.
    std::string error;
    /// The file whose failure `error` tells, when it is a file's.
    std::string failed_path;
    /// The input is in the page, with the points read before `error`.
    bool partly = false;
    std::vector<std::string> warnings;
    /// Where its points lie.
    std::optional<Bounds> bounds;
    /// What its first bytes say it is, once they were read; none for a part file.
    std::optional<TrackFormat> format;
    bool part = false;
    LeftOutAs left_out_as = LeftOutAs::None;
};

/// What writing a collection page gave.
struct CollectionResult {
    std::string page_path;
    std::uint64_t files = 0; // in the page
    std::uint64_t points = 0;
    std::vector<SectionResult> inputs; // in the order given
    std::vector<std::string> warnings; // of the page as a whole
    bool AllWhole() const;
};

/// What a collection page read and what it left out, in a line:
/// "212 files read: 180 FIT, 30 GPX, 2 TCX; 3 left out: 2 not track files, 1
/// damaged". Formats and reasons go by their counts, the most first.
std::string CollectionSummary(const CollectionResult& result);

/// How the sections of a collection page are made on several threads at once.
struct SectionThreads {
    /// Threads at once; 0 for one a core.
    unsigned count = 0;
    /// Bytes of sections made ahead of their turn held in memory at most.
    std::size_t held_bytes = 16 * 1024 * 1024;
};

/// Writes the keyless page of `request`'s style and choices that shows every
/// input: GPX files (standard input as "-") and part files, in the order
/// given, each as it is read on one of several threads, a piece of a run at a time, so that memory grows only
/// with the threads' held bytes; with the request's offline map's tiles over them all. Part files are checked as
/// data before anything of them goes into the page. Inputs that cannot be read, hold no points or do not check as
/// parts are left out and said so in the result. Throws FileError when the page cannot be written, BasemapError when
/// the offline map cannot be read.
CollectionResult MakeCollectionPage(const PageRequest& request, const std::vector<std::string>& inputs,
                                    const std::string& page_path);

/// Writes the same page to `page`, titled `title`; the result has no page_path.
/// The page is the same whatever `threads` says; `pieces` says how runs are
/// cut as they are packed.
CollectionResult WriteCollectionPage(const PageRequest& request, const std::vector<std::string>& inputs,
                                     std::string_view title, ByteWriter& page, const SectionThreads& threads = {},
                                     const RunPieces& pieces = {});

/// Writes the part file of the GPX file `gpx_path` to `part_path`: what a
/// collection page holds for it, made on its own, as records a reader can
/// check (docs/collection-page.md). The result says what it holds; throws
/// FileError when the part cannot be written.
SectionResult MakePartFile(const std::string& gpx_path, const std::string& part_path, const RunPieces& pieces = {});

/// True when the file at `path` starts as a part file of any version does:
/// it is then read as one, and used only when it checks as one.
bool IsPartFile(const std::string& path);

} // namespace plotwise
