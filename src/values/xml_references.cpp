#include "values/xml_references.h"

#include "values/utf8.h"

#include <charconv>
#include <cstdint>
#include <utility>

namespace plotwise {
namespace {

// Reads the reference `body` (between '&' and ';') into `out`; false when it
// is no reference.
bool AppendReference(std::string& out, std::string_view body)
{
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    if (!body.starts_with('#')) {
        for (const auto& [entity, character] : kEntities) {
            if (body == entity) {
                out += character;
                return true;
            }
        }
        return false;
    }
    const bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
    const std::string_view digits = body.substr(hex ? 2 : 1);
    std::uint32_t code = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
    if (digits.empty() || end != digits.data() + digits.size())
        return false;
    // AppendUtf8 writes U+FFFD for numbers that are no character; NUL is
    // none in XML either.
    const bool character = error == std::errc() && code != 0;
    AppendUtf8(out, character ? static_cast<char32_t>(code) : U'\uFFFD');
    return true;
}

} // namespace

std::string ReadXmlReferences(std::string_view markup)
{
    // References are short; a ';' further on belongs to other text.
    constexpr std::size_t kLongestReference = 32;
    std::string out;
    out.reserve(markup.size());
    std::size_t at = 0;
    for (;;) {
        const std::size_t amp = markup.find('&', at);
        out.append(markup.substr(at, amp - at));
        if (amp == std::string_view::npos)
            return out;
        const std::string_view rest = markup.substr(amp + 1, kLongestReference);
        const std::size_t semicolon = rest.find(';');
        if (semicolon != std::string_view::npos && AppendReference(out, rest.substr(0, semicolon))) {
            at = amp + 2 + semicolon;
        } else {
            out += '&';
            at = amp + 1;
        }
    }
}

} // namespace plotwise
