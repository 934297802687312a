#pragma once

#include "io/files.h"
#include "pages/script_points.h"
#include "stats/track_figures.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plotwise::fuzz {

/// Keeps a page in memory with each of the files the keyless page carries
/// (Leaflet, the page's script and style) as a short mark: no file's data can
/// be in them, and copying them for every input would cost more than the
/// rest of a check.
class AssetlessWriter final : public ByteWriter {
public:
    void Write(std::string_view bytes) override;
    /// Room that only grows, so that a writer used again for another page
    /// takes none.
    char* Room(std::size_t size) override
    {
        if (room_.size() < size)
            room_.resize(size);
        return room_.data();
    }
    void Wrote(std::size_t count) override { text.append(room_.data(), count); }
    std::string text;

private:
    std::vector<char> room_;
};

/// The parts of a keyless page that carry what files brought, as they stand
/// in the page.
struct PageParts {
    std::string_view title;
    std::string_view settings;
    std::vector<std::string_view> points; // the point blocks of a single page
    std::vector<std::string_view> packs;  // a collection's packed runs, base64
    std::vector<std::string_view> files;  // a collection's sections' JSON
    std::vector<std::string_view> tiles;  // an offline map's zooms' JSON
};

/// Empty when the keyless page `page` (written to an AssetlessWriter) has
/// every element of `reference`, the same kind of page written from other
/// inputs with another title, in order and unchanged, and no other element
/// but blocks of data; when its title is text, its settings and each JSON
/// block are JSON (as a browser reads the page's character set) and its
/// packed blocks base64; when nothing in a script can end it or open a
/// comment; and, with `utf8`, when the whole page is UTF-8. Otherwise what
/// is wrong. Fills `parts`.
std::string CheckPageText(std::string_view page, std::string_view reference, LeadBytes lead_bytes, bool utf8,
                          PageParts& parts);

/// True when `text` is UTF-8 as a browser's decoder takes it without
/// replacing anything: no overlong forms, surrogates or code beyond U+10FFFF.
bool IsUtf8(std::string_view text);

/// Empty when `text`, a page's JSON, is JSON as a browser reads it in a page
/// of `lead_bytes`' character set (any byte beyond ASCII a character, paired
/// with the next where that is a second byte), or with `utf8` as UTF-8.
std::string CheckJsonText(std::string_view text, LeadBytes lead_bytes, bool utf8);

/// Empty when the line --stats --json prints for `figures` of the file
/// `file` (none for a total) is one line of JSON in UTF-8, with the file's
/// name as given (where it is UTF-8), and says what the JSON library's form
/// of the same figures says. Otherwise what is wrong.
std::string CheckStatsLine(std::optional<std::string_view> file, const TrackFigures& figures);

} // namespace plotwise::fuzz
