// libFuzzer entry: any bytes as the title and the named GPX files of a
// collection page (see SplitCollectionInputs), written on one thread and
// checked as a page whose every text from a file is text.
#include "collection_check.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string error =
        plotwise::fuzz::CheckCollection(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!error.empty()) {
        std::fprintf(stderr, "collection oracle: %s\n", error.c_str());
        std::abort();
    }
    return 0;
}
