#pragma once

// Between the window and the map's module, plotwise-map.so, which the window
// loads once it shows: Qt WebEngine's libraries, and the graphics context
// they share with the window, took its start a tenth of a second before
// anything was drawn.

#include <QByteArray>

class QWidget;

namespace plotwise::map_module {

/// What the module does for the window.
struct Browser {
    /// A view of the map's pages in `parent`; its signal loadFinished(bool)
    /// tells when a page given to show_page has loaded, or failed to.
    QWidget* (*make_view)(QWidget* parent);
    /// Shows `html`, held in memory and written nowhere, in `view` in place
    /// of the page shown before.
    void (*show_page)(QWidget* view, const QByteArray& html);
};

/// The module's one entry, by the name kBrowserEntry.
using BrowserEntry = const Browser* (*)() noexcept;
inline constexpr const char* kBrowserEntry = "plotwise_map_browser";

} // namespace plotwise::map_module
