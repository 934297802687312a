#include "serve/page_server.h"

#include "io/program_modules.h"
#include "pages/page_lines.h"
#include "serve/http_server.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace plotwise {
namespace {

using serve_module::kHost;

// A file name in an address: all but the unreserved characters encoded.
constexpr std::string_view kUnreserved = "-._~";

// Loads the module once, and keeps it: its servers' code lives there.
serve_module::StartServer LoadedModule()
{
    static const serve_module::StartServer start = [] {
        const ModuleEntry module =
            LoadModuleEntry("plotwise-serve.so", PLOTWISE_SERVE_MODULE_FROM_BIN, serve_module::kStartServer);
        if (module.entry == nullptr)
            throw ServeError("the server's module (plotwise-serve.so) cannot be loaded: " + module.why);
        return reinterpret_cast<serve_module::StartServer>(module.entry);
    }();
    return start;
}

} // namespace

struct PageServer::Impl {
    std::unique_ptr<serve_module::Server> server;
};

PageServer::PageServer(const std::string& folder, std::vector<std::string> pages, int port)
    : impl_(std::make_unique<Impl>())
{
    char resolved[PATH_MAX];
    if (::realpath(folder.c_str(), resolved) == nullptr)
        throw ServeError(folder + ": " + std::strerror(errno));
    serve_module::Site site;
    site.root = resolved;
    // "/" is the root's own prefix; the checks add a slash to it.
    if (site.root == "/")
        site.root.clear();
    for (const std::string& page : pages)
        site.links.push_back(PercentEncode(page, kUnreserved));
    site.pages = std::move(pages);
    const serve_module::StartServer start = LoadedModule();
    std::string error;
    impl_->server.reset(start(site, port, error));
    if (!impl_->server)
        throw ServeError(error);
}

PageServer::~PageServer()
{
    Stop();
}

int PageServer::port() const noexcept
{
    return impl_->server->Port();
}

std::string PageServer::AddressOf(std::string_view file_name) const
{
    return std::string("http://") + kHost + ":" + std::to_string(port()) + "/" + PercentEncode(file_name, kUnreserved);
}

bool PageServer::Run()
{
    return impl_->server->Run();
}

void PageServer::Stop()
{
    impl_->server->Stop();
}

} // namespace plotwise
