/*
 * Turns three bytes at a time into a 24-bit number and that into four digits of six bits, written
 * in place into the already lengthened string.
 */
#include "pages/base64.h"

namespace plotwise {

void AppendBase64(std::string& out, std::string_view bytes)
{
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::size_t start = out.size();
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.resize(start + (bytes.size() + 2) / 3 * 4);
    char* at = out.data() + start;
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    // Written as i + 2 because size() - 2 would wrap round for inputs under two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned n = static_cast<unsigned>(in[i]) << 16 | static_cast<unsigned>(in[i + 1]) << 8 | in[i + 2];
        at[0] = kDigits[n >> 18];
        at[1] = kDigits[(n >> 12) & 63];
        at[2] = kDigits[(n >> 6) & 63];
        at[3] = kDigits[n & 63];
        at += 4;
    }
    if (i < bytes.size()) {
        // One byte left gives two digits and "==", two give three and "=".
        const bool two = i + 1 < bytes.size();
        const unsigned n = static_cast<unsigned>(in[i]) << 16 | (two ? static_cast<unsigned>(in[i + 1]) << 8 : 0U);
        at[0] = kDigits[n >> 18];
        at[1] = kDigits[(n >> 12) & 63];
        at[2] = two ? kDigits[(n >> 6) & 63] : '=';
        at[3] = '=';
    }
}

std::string Base64(std::string_view bytes)
{
    std::string out;
    AppendBase64(out, bytes);
    return out;
}

} // namespace plotwise
