#pragma once

#include <string>
#include <string_view>

namespace plotwise {

/// `text` with A-Z as a-z and every other byte as it is, whatever the
/// locale: for names that are ASCII by rule (character sets, extensions,
/// formats).
inline std::string AsciiLowerCase(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

} // namespace plotwise
