// libFuzzer entry: any bytes as a part file between two GPX files of a
// collection page: the page is whole, with the part or without it.
#include "collection_check.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string error =
        plotwise::fuzz::CheckPartFile(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!error.empty()) {
        std::fprintf(stderr, "part oracle: %s\n", error.c_str());
        std::abort();
    }
    return 0;
}
