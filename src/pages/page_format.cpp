#include "pages/page_format.h"

#include "pages/page_formats.h"

namespace plotwise {

std::unique_ptr<PageFormat> MakePageFormat(ByteWriter& page, const PageSettings& settings)
{
    switch (Info(settings.request.style).family) {
    case PageFamily::Google:
        return MakeGooglePage(page, settings);
    case PageFamily::Bing:
        return MakeBingPage(page, settings);
    case PageFamily::Keyless:
        break;
    }
    throw std::logic_error("no page format for this map style");
}

} // namespace plotwise
