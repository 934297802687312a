#pragma once

#include <string>
#include <string_view>

namespace plotwise {

/// `bytes` in base64 (RFC 4648, with padding), appended to `out`.
void AppendBase64(std::string& out, std::string_view bytes);

/// `bytes` in base64.
std::string Base64(std::string_view bytes);

} // namespace plotwise
