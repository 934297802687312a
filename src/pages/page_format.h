#pragma once

#include "io/files.h"
#include "state/page_request.h"
#include "track/track_point.h"

#include <memory>
#include <string>
#include <vector>

namespace plotwise {

/// What a page format is given besides the points.
struct PageSettings {
    const PageRequest& request;
    std::string encoding; // the character set the page declares
    std::string title;    // the GPX file's name
    std::string key;      // the map service's key; empty for styles that need none
};

/// One page format: its head, then one Point() per point as the scanner
/// finds it, then its tail. Each format lives in a file of its own in
/// src/pages and is chosen by the family of the style's row in kMapStyles.
class PageFormat : public PointSink {
public:
    PageFormat(ByteWriter& page, const PageSettings& settings) : page_(page), settings_(settings) {}
    virtual void WriteHead() = 0;
    virtual void WriteTail(const ScanSummary& summary) = 0;
    /// What the user should know of the page once its tail is written.
    virtual std::vector<std::string> Warnings() const { return {}; }

protected:
    ByteWriter& page_;
    const PageSettings& settings_;
};

/// The format that writes pages of `settings.request.style`.
std::unique_ptr<PageFormat> MakePageFormat(ByteWriter& page, const PageSettings& settings);

} // namespace plotwise
