#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plotwise::fuzz {

/// An MBTiles file (an SQLite database) made from fuzz bytes, and what the
/// page that embeds it is to be.
struct MbtilesRecipe {
    std::string database;
    std::uint64_t budget = 0; // of tile bytes, for the page
    bool collection = false;  // a collection page rather than a single one
    bool points = true;       // the track has points, or the page shows none
    /// The metadata's one name when it is plain text, which the page must
    /// show as it is.
    std::optional<std::string> plain_name;
};

/// Makes the map file of the fuzz bytes `recipe` with a small generator: its
/// metadata (the names a map file uses and others, as text, blobs, numbers
/// or nulls), a tiles table of one of several layouts or a view (one that
/// never ends), and tile rows of odd types: zooms as text or out of range,
/// data as images, text with NULs, numbers or nulls.
MbtilesRecipe MbtilesFromRecipe(std::string_view recipe);

/// Writes a keyless page (or, as the recipe says, a collection page) with
/// the map file of `recipe` as its offline map, and checks it: a file that
/// cannot serve gives an error that names it; one that can gives a page with
/// the elements of every keyless page and tile blocks, each tile an image of
/// the type its address says, within the budget, at zooms in order whose
/// range the settings give, and the map's name and attribution only as JSON
/// text. Empty when all holds, otherwise what is wrong.
std::string CheckMbtiles(std::string_view recipe);

} // namespace plotwise::fuzz
