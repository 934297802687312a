#include "serve/http_server.h"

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
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <type_traits>
#include <unistd.h>

namespace plotwise {
namespace {

using serve_module::kHost;

// A handful of connections at once, each held briefly: a connection that
// sends nothing gives its worker back within a second or two, so a crowd of
// idle ones delays a browser's request but never blocks it for good.
constexpr std::size_t kWorkers = 4;
constexpr time_t kIdleSeconds = 1;
constexpr time_t kReadSeconds = 2;
constexpr time_t kWriteSeconds = 5;
constexpr std::size_t kRequestsPerConnection = 20;
constexpr std::size_t kBodyLimit = 16 * 1024;
constexpr std::size_t kChunk = 64 * 1024;
// Connections that wait for the accept loop. The library listens with a
// queue of 5; a browser opening several connections at once, or a crowd of
// idle ones, would fill it, and each connection refused by a full queue
// waits seconds for its retry.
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
    httplib::Server::HandlerResponse Answer(const httplib::Request& request, httplib::Response& response) const;
    bool HostIsThisServer(const httplib::Request& request) const;
    void AnswerRoot(httplib::Response& response) const;
    void AnswerFile(const std::string& relative, std::string_view type, httplib::Response& response) const;

    serve_module::Site site_;
    int port_ = 0;
    int listening_ = -1;
    httplib::Server server_;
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

httplib::Server::HandlerResponse HttpServer::Answer(const httplib::Request& request, httplib::Response& response) const
{
    using Handled = httplib::Server::HandlerResponse;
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
    bool malformed = false;
    const std::string relative = RelativePathOf(request.path, malformed);
    if (malformed) {
        Refuse(response, 400, "Not a path to a file.");
        return Handled::Handled;
    }
    const std::string_view type = ContentTypeOf(relative);
    if (relative.empty() || type.empty()) {
        Refuse(response, 404, "No such file.");
        return Handled::Handled;
    }
    AnswerFile(relative, type, response);
    return Handled::Handled;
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

void HttpServer::AnswerFile(const std::string& relative, std::string_view type, httplib::Response& response) const
{
    // Links inside the folder are followed, but what they lead to must lie
    // inside it too; the file itself is opened without following a link, so
    // one put in its place after the check is not followed either.
    char resolved[PATH_MAX];
    const std::string& root = site_.root;
    const std::string path = root + "/" + relative;
    if (::realpath(path.c_str(), resolved) == nullptr || !std::string_view(resolved).starts_with(root + "/")) {
        Refuse(response, 404, "No such file.");
        return;
    }
    // Not blocking, so that a FIFO cannot hold a worker.
    const int fd = ::open(resolved, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        Refuse(response, 404, "No such file.");
        return;
    }
    auto file = std::make_shared<OpenFile>(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        Refuse(response, 404, "No such file.");
        return;
    }
    response.set_content_provider(static_cast<std::size_t>(status.st_size), std::string(type),
                                  [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                      std::vector<char> buffer(std::min(length, kChunk));
                                      const ssize_t count =
                                          ::pread(file->fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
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
    server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    server.set_keep_alive_timeout(kIdleSeconds);
    server.set_keep_alive_max_count(kRequestsPerConnection);
    server.set_read_timeout(kReadSeconds);
    server.set_write_timeout(kWriteSeconds);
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
