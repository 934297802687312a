#include "values/utf8.h"

namespace plotwise {
namespace {

// The length of the well-formed character at the front of `bytes`, or 0
// when it is none; with `stretch` set to the bytes of the ill-formed stretch
// that a decoder replaces by one U+FFFD.
std::size_t CharacterAt(std::string_view bytes, std::size_t& stretch)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    stretch = 1;
    if (lead < 0x80)
        return 1;
    std::size_t needed = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        lower = lead == 0xE0 ? 0xA0 : 0x80;
        upper = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        lower = lead == 0xF0 ? 0x90 : 0x80;
        upper = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i <= needed; ++i) {
        if (i >= bytes.size() || byte(i) < lower || byte(i) > upper) {
            stretch = i;
            return 0;
        }
        lower = 0x80;
        upper = 0xBF;
    }
    return needed + 1;
}

} // namespace

void AppendUtf8(std::string& out, char32_t code)
{
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        code = 0xFFFD;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

bool IsUtf8(std::string_view bytes)
{
    std::size_t stretch = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = CharacterAt(bytes.substr(at), stretch);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

void AppendUtf8Text(std::string& out, std::string_view bytes)
{
    std::size_t stretch = 0;
    while (!bytes.empty()) {
        const std::size_t length = CharacterAt(bytes, stretch);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            bytes.remove_prefix(stretch);
        } else {
            out += bytes.substr(0, length);
            bytes.remove_prefix(length);
        }
    }
}

} // namespace plotwise
