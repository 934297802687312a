// libFuzzer entry: any bytes as a GPX file, through the scanner into the
// three kinds of page and the figures, checked by the page oracle; a failed
// check aborts like a crash.
#include "page_oracle.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view gpx(reinterpret_cast<const char*>(data), size);
    // The block sizes come from the input, so block edges fall everywhere.
    const std::size_t small = size == 0 ? 1 : 1 + data[size / 2] % 13U;
    const std::size_t large = size == 0 ? 0 : 64 + data[size / 3] % 193U;
    const plotwise::fuzz::Blocks blocks{small, large};
    const std::string error = plotwise::fuzz::CheckPages(gpx, blocks);
    if (!error.empty()) {
        std::fprintf(stderr, "page oracle: %s (blocks of %zu and %zu)\n", error.c_str(), blocks.small, blocks.large);
        std::abort();
    }
    return 0;
}
