#pragma once

#include <ostream>
#include <string>

namespace plotwise::cli {

/// Opens the page at `path` in the user's default browser through xdg-open.
/// Returns false, having said why on `errors`, when no browser could be started.
bool OpenInBrowser(const std::string& path, std::ostream& errors);

} // namespace plotwise::cli
