#pragma once

#include <string>
#include <string_view>

namespace plotwise {

/// Appends the UTF-8 form of the character `code` to `out`; a surrogate or a
/// number beyond Unicode, which is no character, as U+FFFD.
void AppendUtf8(std::string& out, char32_t code);

/// True when `bytes` are well-formed UTF-8.
bool IsUtf8(std::string_view bytes);

/// Appends `bytes` to `out` read as UTF-8 the way a browser decodes it: each
/// ill-formed stretch (a maximal subpart, as the Encoding Standard's decoder
/// finds it) as one U+FFFD, so that the result is well-formed and shows as
/// the bytes did.
void AppendUtf8Text(std::string& out, std::string_view bytes);

} // namespace plotwise
