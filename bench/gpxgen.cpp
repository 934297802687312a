// gpxgen: writes a deterministic, realistic GPX 1.1 track for benchmarks.
#include "track_generator.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr const char* kUsage =
    "usage: gpxgen [--points N] [--seed N] [--waypoints N] [--line-ends lf|crlf|cr|none] [-o FILE]\n"
    "Writes a GPX 1.1 track of N points (default 10000) to FILE or standard output.\n"
    "The same options always give the same bytes; 'none' writes the document on one line.\n";

// Requires the whole text to be the number: "10k" stops at the k and is refused, and so are an
// empty text and a value out of range.
template <typename Number>
bool ParseNumber(std::string_view text, Number& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// Returns 2, the status for a wrong command line; failures to open or write give 1.
int Usage(const char* problem)
{
    std::fprintf(stderr, "gpxgen: %s\n%s", problem, kUsage);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // Starts from the defaults in TrackOptions, so an option not given keeps its value there.
    plotwise::bench::TrackOptions options;
    const char* out_path = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // All options but the help ones take a value, so a last argument standing alone is an
        // error whether or not its name is known.
        if (i + 1 >= argc)
            return Usage("missing value or unknown option");
        const std::string_view value = argv[++i];
        if (arg == "--points") {
            if (!ParseNumber(value, options.points))
                return Usage("--points needs a whole number");
        } else if (arg == "--seed") {
            if (!ParseNumber(value, options.seed))
                return Usage("--seed needs a whole number");
        } else if (arg == "--waypoints") {
            // A negative count is refused here, because -1 inside TrackOptions means that the
            // generator picks the number. Leaving the option out is the way to get that.
            if (!ParseNumber(value, options.waypoints) || options.waypoints < 0)
                return Usage("--waypoints needs a whole number");
        } else if (arg == "--line-ends") {
            using plotwise::bench::LineEnds;
            if (value == "lf")
                options.line_ends = LineEnds::Lf;
            else if (value == "crlf")
                options.line_ends = LineEnds::CrLf;
            else if (value == "cr")
                options.line_ends = LineEnds::Cr;
            else if (value == "none")
                options.line_ends = LineEnds::None;
            else
                return Usage("--line-ends is lf, crlf, cr or none");
        } else if (arg == "-o") {
            out_path = argv[i];
        } else {
            return Usage("unknown option");
        }
    }

    // Binary mode keeps the chosen line ends as generated; text mode on Windows would turn each \n
    // into \r\n.
    FILE* out = out_path != nullptr ? std::fopen(out_path, "wb") : stdout;
    if (out == nullptr) {
        // Only a failed fopen leads here, so out_path is not null.
        std::fprintf(stderr, "gpxgen: %s: %s\n", out_path, std::strerror(errno));
        return 1;
    }
    plotwise::bench::TrackGenerator generator(options);
    std::string chunk;
    bool more = true;
    // The chunk is written before `more` is tested, because the call that returns false has also
    // appended the closing tags.
    while (more) {
        // Next appends, so without this each chunk would repeat the ones before it.
        chunk.clear();
        more = generator.Next(chunk);
        if (std::fwrite(chunk.data(), 1, chunk.size(), out) != chunk.size()) {
            std::fprintf(stderr, "gpxgen: %s: %s\n", out_path != nullptr ? out_path : "stdout", std::strerror(errno));
            return 1;
        }
    }
    // Buffered bytes may reach the disk only now, so a full disk can first show up as a failing
    // fclose. This applies to standard output too.
    if (std::fclose(out) != 0) {
        std::fprintf(stderr, "gpxgen: %s: %s\n", out_path != nullptr ? out_path : "stdout", std::strerror(errno));
        return 1;
    }
    return 0;
}
