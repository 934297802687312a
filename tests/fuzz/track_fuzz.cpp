// libFuzzer entry: any bytes as a TCX, KML, GeoJSON or IGC file (the format
// their first bytes say), read into point lines, a keyless page and the
// figures, checked as the GPX target checks a GPX file's pages.
#include "track_check.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view track(reinterpret_cast<const char*>(data), size);
    const std::size_t small = size == 0 ? 1 : 1 + data[size / 2] % 13U;
    const std::size_t large = size == 0 ? 0 : 64 + data[size / 3] % 193U;
    const std::string error = plotwise::fuzz::CheckTrackFile(track, plotwise::fuzz::Blocks{small, large});
    if (!error.empty()) {
        std::fprintf(stderr, "track oracle: %s (blocks of %zu and %zu)\n", error.c_str(), small, large);
        std::abort();
    }
    return 0;
}
