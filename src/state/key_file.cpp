#include "state/key_file.h"

#include "io/files.h"

#include <algorithm>
#include <iterator>

namespace plotwise {

std::string ReadKeyFile(const std::string& path)
{
    InputFile file(path);
    std::string key;
    char block[4096];
    bool line_ended = false;
    while (!line_ended) {
        const std::size_t got = file.Read(block, sizeof block);
        if (got == 0)
            break;
        const char* begin = block;
        const char* end = std::find_if(begin, begin + got, [](char c) { return c == '\n' || c == '\x1A'; });
        line_ended = end != begin + got;
        std::copy_if(begin, end, std::back_inserter(key), [](char c) { return c != '\r'; });
    }
    file.Close();
    return key;
}

void WriteKeyFile(const std::string& path, const std::string& key)
{
    AtomicFile file(path, 0600);
    file.Write(key);
    file.Commit();
}

} // namespace plotwise
