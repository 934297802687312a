#pragma once

#include "state/page_request.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace plotwise {

class ByteWriter;

/// The key of the map service a page needs is not stored; no page is written.
class MissingKeyError : public std::runtime_error {
public:
    MissingKeyError(MapProvider provider, std::string key_file, std::string broken_rule);
    MapProvider provider() const noexcept { return provider_; }
    const std::string& key_file() const noexcept { return key_file_; }
    /// Why the key file holds no key: the rule for keys that its line
    /// breaks, or empty when the file is missing or blank.
    const std::string& broken_rule() const noexcept { return broken_rule_; }

private:
    MapProvider provider_;
    std::string key_file_;
    std::string broken_rule_;
};

/// Writes the page that `request` asks for: the GPX file is read once, as a
/// stream, and each point goes to the page as soon as it is read. Throws
/// MissingKeyError, or FileError naming the file that failed; a failed page
/// leaves no file behind and any older page untouched.
PageResult MakeMapPage(const PageRequest& request);

/// Writes the page that `request` asks for to `page` instead of a file, as
/// MakeMapPage would; the result's page_path is empty. Throws as MakeMapPage.
PageResult WriteMapPage(const PageRequest& request, ByteWriter& page);

/// The path of the page that MakeMapPage would write for `request`.
/// Throws FileError when the current folder is needed and is gone.
std::string PagePathOf(const PageRequest& request);

/// The file name of a page: the GPX file's stem (its name without a final
/// three-letter extension, or "track" when nothing is left), the style's
/// suffix and the content's suffix, then ".htm".
std::string PageFileName(std::string_view gpx_name, MapStyle style, ContentMode content);

/// The name a GPX input goes by: its file name, "stdin" for standard input.
std::string GpxNameOf(const std::string& gpx_path);

} // namespace plotwise
