#pragma once

// Between plotwise-cli and the server's module, which it loads for --serve
// alone: the HTTP library and the TLS and compression libraries it brings
// cost every start of a program linked with them a few milliseconds.

#include <string>
#include <vector>

namespace plotwise::serve_module {

/// The only address the server listens on, and that its pages' addresses name.
inline constexpr const char* kHost = "127.0.0.1";

/// What the module serves: the files of `root` (a folder's real path, empty
/// for "/"); "/" leads to the only page, or lists the pages, each `pages[i]`
/// linked by `links[i]` (the name percent-encoded).
struct Site {
    std::string root;
    std::vector<std::string> pages;
    std::vector<std::string> links;
};

/// A server the module has bound to its port, run and stopped through this.
class Server {
public:
    virtual ~Server() = default;
    virtual int Port() const noexcept = 0;
    /// Answers requests until Stop; returns false when the server failed.
    virtual bool Run() = 0;
    /// Ends Run; safe from any thread, also before Run has started.
    virtual void Stop() = 0;
};

/// The module's one entry, by the name kStartServer: the server of `site` on
/// `port` of 127.0.0.1 (any free port when 0), or null with `error` set.
using StartServer = Server* (*)(const Site& site, int port, std::string& error) noexcept;
inline constexpr const char* kStartServer = "plotwise_start_page_server";

} // namespace plotwise::serve_module
