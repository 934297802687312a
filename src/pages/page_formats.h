#pragma once

// The page formats, each in a file of its own; MakePageFormat picks one by
// the family of the chosen style.

#include "pages/page_format.h"

#include <memory>

namespace plotwise {

std::unique_ptr<PageFormat> MakeGooglePage(ByteWriter& page, const PageSettings& settings);
std::unique_ptr<PageFormat> MakeBingPage(ByteWriter& page, const PageSettings& settings);

} // namespace plotwise
