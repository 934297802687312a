// libFuzzer entry: any bytes as a GPX file, through the scanner into both
// pages, checked by the page oracle; a failed check aborts like a crash.
#include "page_oracle.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view gpx(reinterpret_cast<const char*>(data), size);
    // The block size comes from the input, so block edges fall everywhere.
    const std::size_t small_block = size == 0 ? 1 : 1 + data[size / 2] % 13;
    const std::string error = plotwise::fuzz::CheckPages(gpx, small_block);
    if (!error.empty()) {
        std::fprintf(stderr, "page oracle: %s (blocks of %zu)\n", error.c_str(), small_block);
        std::abort();
    }
    return 0;
}
