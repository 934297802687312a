#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace plotwise {

/// The server could not start: the port is taken or the folder is unreadable.
class ServeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Serves the files of one folder, read-only, over HTTP on 127.0.0.1, so that
/// a browser shows its pages as from a web site: GET and HEAD only, regular
/// files under the folder with a known extension, nothing hidden, no listing.
/// "/" leads to the only page, or lists the pages when there are several.
class PageServer {
public:
    /// The server of `folder`, bound to `port` on 127.0.0.1 (any free port
    /// when 0); `pages` are the file names in the folder that "/" leads to.
    /// Throws ServeError.
    PageServer(const std::string& folder, std::vector<std::string> pages, int port);
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    int port() const noexcept;

    /// The address of a file in the folder, its name percent-encoded.
    std::string AddressOf(std::string_view file_name) const;

    /// Answers requests until Stop; returns false when the server failed.
    bool Run();

    /// Ends Run; safe from any thread, also before Run has started.
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace plotwise
