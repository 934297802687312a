#pragma once

#include "pages/collection_page.h"

#include <string>
#include <string_view>
#include <vector>

namespace plotwise::fuzz {

/// One input of a collection, with the name it is given.
struct NamedInput {
    std::string name;
    std::string_view bytes;
};

/// A collection as the collection target reads its bytes (and as its
/// regression files are written): the first line is the page's title; each
/// line that starts with "@@ " starts a file named by the rest of the line,
/// which holds the bytes up to the next such line. Bytes before the first
/// such line are a file named "track.gpx". At most four files.
struct CollectionInputs {
    std::string_view title;
    std::vector<NamedInput> files;
};
CollectionInputs SplitCollectionInputs(std::string_view bytes);

/// Empty when `page`, the collection page that `result` tells of, written
/// to an AssetlessWriter with the title `title`, has the elements of every
/// collection page and no other; its title is that text; each file's packed
/// runs decode, as docs/collection-page.md says, to the points and runs its
/// JSON and the result give, names in UTF-8 and markup made safe; each file's
/// name is its input's name (but for the input numbered `part_input`, a part
/// named by the file it was made from); and the settings count the files and
/// points. Otherwise what is wrong.
std::string CheckCollectionPage(std::string_view page, const CollectionResult& result, std::string_view title,
                                std::size_t part_input = std::string::npos);

/// Writes the collection page of the inputs in `bytes` (as
/// SplitCollectionInputs reads them) on one thread and checks it.
std::string CheckCollection(std::string_view bytes);

/// Writes the collection page of a GPX file, the part file `part` and the
/// GPX file again, and checks it: when the part is left out, the page is the
/// page of the two GPX files, byte for byte; when it is taken, the page is
/// whole and the part's section holds what the part says. The part is taken
/// with the checksums of its records made right, so that changed bytes reach
/// the checks behind them; and, when its length is odd, also as it is.
std::string CheckPartFile(std::string_view part);

} // namespace plotwise::fuzz
