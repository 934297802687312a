#pragma once

#include <string>

namespace plotwise {

/// Appends the UTF-8 form of the character `code` to `out`; a surrogate or a
/// number beyond Unicode, which is no character, as U+FFFD.
void AppendUtf8(std::string& out, char32_t code);

} // namespace plotwise
