#pragma once

#include <string_view>

namespace plotwise {

/// XML's white space: what may stand around a value in a GPX file.
constexpr bool IsXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

/// `text` without the white space around it.
constexpr std::string_view TrimmedText(std::string_view text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsXmlSpace(text[begin]))
        ++begin;
    while (end > begin && IsXmlSpace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

} // namespace plotwise
