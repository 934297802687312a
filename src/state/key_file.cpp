#include "state/key_file.h"

#include <algorithm>
#include <cstdio>

namespace plotwise {
namespace {

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool EndsLine(char c)
{
    return c == '\n' || c == '\x1A';
}

// Keys are sent in a page's address: bytes that a terminal or the address
// might change are no part of one.
bool IsPrintableAscii(char c)
{
    return c >= 0x20 && c <= 0x7E;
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

KeyLine KeyOfLine(std::string_view line)
{
    KeyLine result;
    if (line.size() > kMaxKeyLine) {
        result.broken_rule = "a key is one line of at most " + std::to_string(kMaxKeyLine) + " bytes";
        return result;
    }
    const std::size_t start = std::find_if_not(line.begin(), line.end(), IsSpace) - line.begin();
    std::string key = TrimmedKey(line);
    const auto bad = std::find_if_not(key.begin(), key.end(), IsPrintableAscii);
    if (bad != key.end()) {
        char byte[8];
        std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(*bad));
        result.broken_rule = "a key holds only printable ASCII characters, and byte " +
                             std::to_string(start + static_cast<std::size_t>(bad - key.begin()) + 1) +
                             " of the line is " + byte;
        return result;
    }
    result.key = std::move(key);
    return result;
}

KeyLine ReadKeyLine(ByteReader& source)
{
    // One byte past the longest line tells a line that is too long.
    std::string line;
    char block[kMaxKeyLine + 1];
    while (line.size() <= kMaxKeyLine) {
        const std::size_t got = source.Read(block, kMaxKeyLine + 1 - line.size());
        if (got == 0)
            break;
        const char* end = std::find_if(block, block + got, EndsLine);
        line.append(block, static_cast<std::size_t>(end - block));
        if (end != block + got)
            break;
    }
    return KeyOfLine(line);
}

KeyLine ReadKeyFile(const std::string& path)
{
    InputFile file(path);
    KeyLine key = ReadKeyLine(file);
    file.Close();
    return key;
}

KeyLine ReadStoredKey(const std::string& path)
{
    if (!IsExistingFile(path))
        return KeyLine{};
    return ReadKeyFile(path);
}

void WriteKeyFile(const std::string& path, std::string_view key)
{
    // The checks of reading, on the whole key: a line end in it is a control
    // character, so nothing can follow the part that would be read back.
    const KeyLine checked = KeyOfLine(key);
    if (!checked.broken_rule.empty())
        throw BadKeyError("The key was not stored: " + checked.broken_rule);
    if (checked.key.empty())
        throw BadKeyError("The key was not stored: it is blank");
    AtomicFile file(path, 0600);
    file.Write(checked.key);
    file.Commit();
}

} // namespace plotwise
