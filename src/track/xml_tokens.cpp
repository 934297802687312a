/*
 * Walks a start tag's attributes from left to right and returns the value of the first one whose
 * whole name matches, as a view into the given text.
 */
#include "track/xml_tokens.h"

namespace plotwise {

std::optional<std::string_view> AttributeValue(std::string_view attributes, std::string_view name)
{
    std::size_t i = 0;
    while (i < attributes.size()) {
        while (i < attributes.size() && (IsXmlSpace(attributes[i]) || attributes[i] == '/'))
            ++i;
        const std::size_t name_begin = i;
        while (i < attributes.size() && attributes[i] != '=' && !IsXmlSpace(attributes[i]) && attributes[i] != '/')
            ++i;
        const std::string_view found = attributes.substr(name_begin, i - name_begin);
        while (i < attributes.size() && IsXmlSpace(attributes[i]))
            ++i;
        // A name without '=' has no value and is passed over: in `a b="1"` the scan goes on at b.
        if (i >= attributes.size() || attributes[i] != '=') {
            if (i == name_begin)
                ++i; // a stray byte
            continue;
        }
        ++i;
        while (i < attributes.size() && IsXmlSpace(attributes[i]))
            ++i;
        if (i >= attributes.size())
            break;
        std::string_view value;
        if (attributes[i] == '"' || attributes[i] == '\'') {
            // Only the same kind of quote closes the value, so it may hold the other kind, spaces
            // or '='. Without a closing quote the search ends with none.
            const std::size_t close = attributes.find(attributes[i], i + 1);
            if (close == std::string_view::npos)
                break;
            value = attributes.substr(i + 1, close - i - 1);
            i = close + 1;
        } else {
            const std::size_t value_begin = i;
            while (i < attributes.size() && !IsXmlSpace(attributes[i]))
                ++i;
            value = attributes.substr(value_begin, i - value_begin);
        }
        // Compared only once the value is passed, so text inside a quoted value is not taken for a
        // name.
        if (found == name)
            return value;
    }
    return std::nullopt;
}

} // namespace plotwise
