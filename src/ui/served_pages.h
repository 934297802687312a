#pragma once

#include <QString>
#include <QUrl>

#include <atomic>
#include <memory>
#include <thread>

namespace plotwise {
class PageServer;
}

namespace plotwise::ui {

/// Serves written pages to the user's browser through the built-in server,
/// so that a keyless page shows the map layers it shows in the window: a page
/// opened from a file sends no Referer, and OpenStreetMap's tiles need one.
/// One folder at a time, from the first page asked for until this ends.
class ServedPages {
public:
    ServedPages();
    ~ServedPages();
    ServedPages(const ServedPages&) = delete;
    ServedPages& operator=(const ServedPages&) = delete;

    /// The address of the page at `path` (absolute); its folder is served from
    /// now on. Throws ServeError when the server cannot start.
    QUrl addressOf(const QString& path);

private:
    void stop();

    QString folder_;
    std::unique_ptr<PageServer> server_;
    std::thread serving_;
    std::atomic<bool> ended_{false};
};

} // namespace plotwise::ui
