#include "serve/page_server.h"

#include "pages/page_lines.h"
#include "serve/http_server.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

namespace plotwise {
namespace {

using serve_module::kHost;

// A file name in an address: all but the unreserved characters encoded.
constexpr std::string_view kUnreserved = "-._~";

// The server's module lies beside the program in a build and, installed, in
// the program's library folder: found from the program's own path, never
// from the environment or the current folder.
std::vector<std::string> ModulePaths()
{
    char program[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", program, sizeof program - 1);
    if (length <= 0)
        return {};
    std::string folder(program, static_cast<std::size_t>(length));
    folder.erase(folder.rfind('/') + 1);
    return {folder + "plotwise-serve.so", folder + PLOTWISE_SERVE_MODULE_FROM_BIN};
}

// Loads the module once, and keeps it: its servers' code lives there.
serve_module::StartServer LoadedModule()
{
    static const serve_module::StartServer start = [] {
        std::string why = "not found beside the program or in its library folder";
        for (const std::string& path : ModulePaths()) {
            if (::access(path.c_str(), F_OK) != 0)
                continue;
            void* const module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (module == nullptr) {
                why = ::dlerror();
                break;
            }
            if (void* const entry = ::dlsym(module, serve_module::kStartServer))
                return reinterpret_cast<serve_module::StartServer>(entry);
            why = path + " has no server in it";
            break;
        }
        throw ServeError("the server's module (plotwise-serve.so) cannot be loaded: " + why);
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
