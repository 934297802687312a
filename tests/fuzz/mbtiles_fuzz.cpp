// libFuzzer entry: any bytes as the recipe of an MBTiles file (see
// MbtilesFromRecipe), embedded as a page's offline map and checked: a clear
// error naming the file, or a page whose map is within its budget and whose
// map names are text.
#include "mbtiles_check.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string error = plotwise::fuzz::CheckMbtiles(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!error.empty()) {
        std::fprintf(stderr, "map file oracle: %s\n", error.c_str());
        std::abort();
    }
    return 0;
}
