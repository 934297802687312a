#include "serve/http_server.h"

#include "serve/connections.h"

#include "values/ascii.h"

#include <httplib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <type_traits>
#include <unistd.h>

namespace plotwise {
namespace {

using serve_module::ConnectionLimits;
using serve_module::ConnectionServer;
using serve_module::kHost;

// A handful of connections at once, each held briefly: a connection that
// sends nothing gives its worker back after a second, one that sends its
// request slowly after a few, so a crowd of idle or slow ones delays a
// browser's request but never blocks it for good.
constexpr ConnectionLimits kLimits{
    .workers = 4,
    .idle = std::chrono::seconds(1),
    .head = std::chrono::seconds(3),
    .read = std::chrono::seconds(2),
    .write = std::chrono::seconds(5),
    .requests_per_connection = 20,
};
constexpr std::size_t kBodyLimit = 16 * 1024;
constexpr std::size_t kChunk = 64 * 1024;
// Connections that wait for a free worker. The library listens with a queue
// of 5; a browser opening several connections at once, or a crowd of idle
// ones, would fill it, and each connection refused by a full queue waits
// seconds for its retry.
constexpr int kListenQueue = 128;

struct ContentType {
    std::string_view extension;
    std::string_view type;
};

// Only what pages are made of is served; any other file in the folder (the
// folder may be the one the GPX files came from) stays private.
constexpr std::array kContentTypes{
    ContentType{".htm", "text/html"},
    ContentType{".html", "text/html"},
    ContentType{".png", "image/png"},
    ContentType{".js", "text/javascript"},
    ContentType{".css", "text/css"},
    ContentType{".json", "application/json"},
    ContentType{".gpx", "application/gpx+xml"},
};

std::string_view ContentTypeOf(std::string_view name)
{
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return {};
    const std::string extension = AsciiLowerCase(name.substr(dot));
    for (const ContentType& known : kContentTypes)
        if (known.extension == extension)
            return known.type;
    return {};
}

std::string HtmlEscaped(std::string_view text)
{
    std::string escaped;
    for (const char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

void Refuse(httplib::Response& response, int status, std::string_view why)
{
    response.status = status;
    response.set_content(std::string(why) + "\n", "text/plain; charset=utf-8");
}

// The decoded request path as a path relative to the folder, or empty when
// it does not name a file there. Every component must be a plain name: no
// "." or "..", no empty one, no NUL, and no hidden file (the temporary files
// of pages being written are hidden).
std::string RelativePathOf(const std::string& path, bool& malformed)
{
    malformed = path.empty() || path.front() != '/' || path.find('\0') != std::string::npos;
    if (malformed)
        return {};
    std::string relative = path.substr(1);
    std::size_t start = 0;
    while (start <= relative.size()) {
        const std::size_t end = std::min(relative.find('/', start), relative.size());
        const std::string_view name = std::string_view(relative).substr(start, end - start);
        if (name.empty() || name == "." || name == "..") {
            malformed = true;
            return {};
        }
        if (name.front() == '.')
            return {};
        start = end + 1;
    }
    return relative;
}

// An open file, closed with the last response that streams it.
struct OpenFile {
    int fd;
    explicit OpenFile(int descriptor) : fd(descriptor) {}
    ~OpenFile() { ::close(fd); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
};

// Opens `relative` under `root` a component at a time, following no link:
// the path was checked as it resolved, and a link put in place of any part
// of it since is not followed. -1 when it cannot be opened so.
int OpenBeneath(const std::string& root, std::string_view relative)
{
    int folder = ::open(root.empty() ? "/" : root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    while (folder >= 0) {
        const std::size_t slash = relative.find('/');
        const std::string name(relative.substr(0, slash));
        // Not blocking, so that a FIFO cannot hold a worker.
        const int flags = slash == std::string_view::npos ? O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC
                                                          : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        const int next = ::openat(folder, name.c_str(), flags);
        ::close(folder);
        if (slash == std::string_view::npos)
            return next;
        folder = next;
        relative.remove_prefix(slash + 1);
    }
    return -1;
}

// What a request's path leads to: a regular file, open, with its type and
// length; or the status that refuses it.
struct Lookup {
    int refusal = 0;
    std::shared_ptr<OpenFile> file;
    std::string_view type;
    std::size_t size = 0;
};

Lookup Refused(int status)
{
    Lookup refused;
    refused.refusal = status;
    return refused;
}

// The stretch of a file a request's ranges ask for, or none when they ask
// only for bytes it does not have.
struct Stretch {
    std::size_t first = 0;
    std::size_t count = 0;
    bool partial = false;
};

std::optional<Stretch> StretchOf(const httplib::Ranges& ranges, std::size_t size)
{
    // Several stretches get the whole file, as a server may answer them.
    if (ranges.size() != 1)
        return Stretch{0, size, false};
    const auto [first, last] = ranges.front();
    if (first < 0) {
        // The last `last` bytes: all of them when the file is shorter; an
        // empty file has no stretch to name, and is answered whole.
        if (last <= 0)
            return std::nullopt;
        if (size == 0)
            return Stretch{0, 0, false};
        const std::size_t count = std::min(size, static_cast<std::size_t>(last));
        return Stretch{size - count, count, true};
    }
    if (static_cast<std::size_t>(first) >= size)
        return std::nullopt;
    const std::size_t end =
        last < 0 || static_cast<std::size_t>(last) >= size ? size : static_cast<std::size_t>(last) + 1;
    return Stretch{static_cast<std::size_t>(first), end - static_cast<std::size_t>(first), true};
}

// Ranges this file cannot answer: 416, with its length, as a client asking
// for the rest of a file it thinks longer is to be told.
void RefuseRanges(httplib::Response& response, std::size_t size)
{
    response.set_header("Content-Range", "bytes */" + std::to_string(size));
    Refuse(response, 416, "The range asked for is not in the file.");
}

// The HTTP library's server over one folder, read-only: GET and HEAD only,
// regular files under the folder with a known extension, nothing hidden, no
// listing.
class HttpServer final : public serve_module::Server {
public:
    HttpServer(serve_module::Site site, int port);
    ~HttpServer() override { Stop(); }
    int Port() const noexcept override { return port_; }
    bool Run() override;
    void Stop() override;

private:
    using Handled = httplib::Server::HandlerResponse;
    Handled Answer(const httplib::Request& request, httplib::Response& response) const;
    Handled AnswerLibraryRefusal(const httplib::Request& request, httplib::Response& response) const;
    bool HostIsThisServer(const httplib::Request& request) const;
    void AnswerRoot(httplib::Response& response) const;
    Lookup Find(const std::string& request_path) const;
    void AnswerFile(const Lookup& found, httplib::Response& response) const;

    serve_module::Site site_;
    int port_ = 0;
    int listening_ = -1;
    ConnectionServer server_{kLimits};
    std::atomic<bool> stop_asked_{false};
    std::atomic<bool> running_{false};
};

bool HttpServer::HostIsThisServer(const httplib::Request& request) const
{
    // A page of another site whose name its owner pointed at 127.0.0.1
    // (DNS rebinding) reaches this server under its own name: refused.
    if (!request.has_header("Host"))
        return true;
    const std::string host = request.get_header_value("Host");
    const std::string suffix = ":" + std::to_string(port_);
    return host == kHost + suffix || host == "localhost" + suffix;
}

HttpServer::Handled HttpServer::Answer(const httplib::Request& request, httplib::Response& response) const
{
    if (request.method != "GET" && request.method != "HEAD") {
        response.set_header("Allow", "GET, HEAD");
        Refuse(response, 405, "Only GET and HEAD are answered here.");
        return Handled::Handled;
    }
    if (!HostIsThisServer(request)) {
        Refuse(response, 400, "This server answers only to 127.0.0.1.");
        return Handled::Handled;
    }
    if (request.path == "/") {
        AnswerRoot(response);
        return Handled::Handled;
    }
    const Lookup found = Find(request.path);
    if (found.refusal == 400)
        Refuse(response, 400, "Not a path to a file.");
    else if (found.refusal != 0)
        Refuse(response, 404, "No such file.");
    else
        AnswerFile(found, response);
    return Handled::Handled;
}

HttpServer::Handled HttpServer::AnswerLibraryRefusal(const httplib::Request& request, httplib::Response& response) const
{
    // Only the library's own refusals, which come without a text: a head
    // that came too slowly, and ranges it could not read.
    if (!response.body.empty())
        return Handled::Unhandled;
    if (ConnectionServer::CurrentRequestTimedOut()) {
        Refuse(response, 408, "The request came too slowly.");
    } else if (response.status == 416) {
        const Lookup found = request.path == "/" ? Refused(416) : Find(request.path);
        if (found.refusal == 0)
            RefuseRanges(response, found.size);
        else
            Refuse(response, found.refusal,
                   found.refusal == 416 ? "The range asked for is not understood." : "No such file.");
    } else {
        return Handled::Unhandled;
    }
    // Left unhandled, as the library would apply the ranges it read to this
    // text; so its length is given here.
    response.set_header("Content-Length", std::to_string(response.body.size()));
    return Handled::Unhandled;
}

void HttpServer::AnswerRoot(httplib::Response& response) const
{
    if (site_.pages.size() == 1) {
        response.set_redirect("/" + site_.links.front());
        return;
    }
    std::string list = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Pages</title></head><body><ul>\n";
    for (std::size_t i = 0; i < site_.pages.size(); ++i)
        list += "<li><a href=\"/" + site_.links[i] + "\">" + HtmlEscaped(site_.pages[i]) + "</a></li>\n";
    list += "</ul></body></html>\n";
    response.set_content(list, "text/html; charset=utf-8");
}

Lookup HttpServer::Find(const std::string& request_path) const
{
    bool malformed = false;
    const std::string relative = RelativePathOf(request_path, malformed);
    if (malformed)
        return Refused(400);
    if (relative.empty() || ContentTypeOf(relative).empty())
        return Refused(404);
    // A link is judged by what it leads to: that must lie inside the
    // folder, with no hidden part on the way, and be a file pages are made
    // of, served with its own type.
    char resolved[PATH_MAX];
    const std::string& root = site_.root;
    if (::realpath((root + "/" + relative).c_str(), resolved) == nullptr ||
        !std::string_view(resolved).starts_with(root + "/"))
        return Refused(404);
    const std::string target = RelativePathOf(resolved + root.size(), malformed);
    const std::string_view type = ContentTypeOf(target);
    if (target.empty() || type.empty())
        return Refused(404);
    const int fd = OpenBeneath(root, target);
    if (fd < 0)
        return Refused(404);
    auto file = std::make_shared<OpenFile>(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return Refused(404);
    return {0, std::move(file), type, static_cast<std::size_t>(status.st_size)};
}

void HttpServer::AnswerFile(const Lookup& found, httplib::Response& response) const
{
    const std::optional<Stretch> stretch = StretchOf(ConnectionServer::RangesOfCurrentRequest(), found.size);
    if (!stretch) {
        RefuseRanges(response, found.size);
        return;
    }
    if (stretch->partial) {
        response.status = 206;
        response.set_header("Content-Range", "bytes " + std::to_string(stretch->first) + "-" +
                                                 std::to_string(stretch->first + stretch->count - 1) + "/" +
                                                 std::to_string(found.size));
    }
    // An empty answer is given as one, so that its length is said.
    if (stretch->count == 0) {
        response.set_content(std::string(), std::string(found.type));
        return;
    }
    response.set_content_provider(
        stretch->count, std::string(found.type),
        [file = found.file, first = stretch->first](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            std::vector<char> buffer(std::min(length, kChunk));
            const ssize_t count = ::pread(file->fd, buffer.data(), buffer.size(), static_cast<off_t>(first + offset));
            // A file that shrank or failed ends the connection: its length was promised.
            if (count <= 0)
                return false;
            return sink.write(buffer.data(), static_cast<std::size_t>(count));
        });
}

HttpServer::HttpServer(serve_module::Site site, int port) : site_(std::move(site))
{
    // A browser that leaves mid-answer must not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    httplib::Server& server = server_;
    // What the library says of a connection in its answers, and sets on its
    // socket; the reads and writes wait no longer than this anyway.
    server.set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(kLimits.idle).count());
    server.set_keep_alive_max_count(kLimits.requests_per_connection);
    server.set_read_timeout(kLimits.read);
    server.set_write_timeout(kLimits.write);
    server.set_payload_max_length(kBodyLimit);
    server.set_socket_options([this](int socket) {
        listening_ = socket;
        const int on = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // A browser started from here must not keep the port open.
        ::fcntl(socket, F_SETFD, FD_CLOEXEC);
    });
    // The browser's own default, stated: tile servers see the page's origin,
    // which is what their usage policies ask for.
    server.set_default_headers({{"Referrer-Policy", "strict-origin-when-cross-origin"},
                                {"X-Content-Type-Options", "nosniff"},
                                {"Cache-Control", "no-cache"}});
    server.set_pre_routing_handler(
        [this](const httplib::Request& request, httplib::Response& response) { return Answer(request, response); });
    server.set_error_handler(
        httplib::Server::HandlerWithResponse([this](const httplib::Request& request, httplib::Response& response) {
            return AnswerLibraryRefusal(request, response);
        }));

    if (port == 0) {
        port_ = server.bind_to_any_port(kHost);
        if (port_ < 0)
            throw std::runtime_error(std::string("no free port on ") + kHost);
    } else {
        if (!server.bind_to_port(kHost, port))
            throw std::runtime_error(std::string("port ") + std::to_string(port) + " on " + kHost +
                                     " cannot be used: it is taken, or kept for the system");
        port_ = port;
    }
    // Listening again on a listening socket sets the length of its queue.
    ::listen(listening_, kListenQueue);
}

bool HttpServer::Run()
{
    running_ = true;
    const bool served = stop_asked_ || server_.listen_after_bind();
    running_ = false;
    return served;
}

void HttpServer::Stop()
{
    stop_asked_ = true;
    // The server ignores stop() until its loop has started: wait for it.
    while (running_ && !server_.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server_.stop();
}

} // namespace

extern "C" [[gnu::visibility("default")]] serve_module::Server*
plotwise_start_page_server(const serve_module::Site& site, int port, std::string& error) noexcept
{
    static_assert(std::is_same_v<decltype(&plotwise_start_page_server), serve_module::StartServer>);
    try {
        return new HttpServer(site, port);
    } catch (const std::exception& failure) {
        error = failure.what();
    }
    return nullptr;
}

} // namespace plotwise
