#include "state/key_file.h"

#include "io/files.h"

#include <algorithm>
#include <iterator>

namespace plotwise {
namespace {

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

} // namespace

std::string KeyFilePath(std::string_view key_dir, MapProvider provider)
{
    return JoinPath(std::string(key_dir), provider == MapProvider::Google ? "googleKey.txt" : "bingKey.txt");
}

std::string TrimmedKey(std::string_view key)
{
    while (!key.empty() && IsSpace(key.front()))
        key.remove_prefix(1);
    while (!key.empty() && IsSpace(key.back()))
        key.remove_suffix(1);
    return std::string(key);
}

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
    return TrimmedKey(key);
}

std::optional<std::string> ReadStoredKey(const std::string& path)
{
    if (!IsExistingFile(path))
        return std::nullopt;
    std::string key = ReadKeyFile(path);
    if (key.empty())
        return std::nullopt;
    return key;
}

void WriteKeyFile(const std::string& path, std::string_view key)
{
    AtomicFile file(path, 0600);
    file.Write(TrimmedKey(key));
    file.Commit();
}

} // namespace plotwise
