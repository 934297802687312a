/*
 * Finds a module from the program's own path, loads it and looks up its entry point, returning the
 * reason as text when that fails.
 */
#include "io/program_modules.h"

#include <climits>
#include <dlfcn.h>
#include <unistd.h>
#include <vector>

namespace plotwise {
namespace {

std::vector<std::string> ModulePaths(std::string_view file_name, std::string_view installed_from_bin)
{
    char program[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", program, sizeof program - 1);
    if (length <= 0)
        return {};
    std::string folder(program, static_cast<std::size_t>(length));
    // Keeps the slash: "/opt/bin/tool" becomes "/opt/bin/", to which "../lib/m.so" can be added.
    folder.erase(folder.rfind('/') + 1);
    return {folder + std::string(file_name), folder + std::string(installed_from_bin)};
}

} // namespace

ModuleEntry LoadModuleEntry(std::string_view file_name, std::string_view installed_from_bin, const char* entry_name)
{
    ModuleEntry found;
    found.why = "not found beside the program or in its library folder";
    for (const std::string& path : ModulePaths(file_name, installed_from_bin)) {
        if (::access(path.c_str(), F_OK) != 0)
            continue;
        void* const module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        // The first path that exists decides: if it fails to load, the second is not tried.
        if (module == nullptr) {
            found.why = ::dlerror();
            break;
        }
        // The module is not closed, so the entry stays valid.
        found.entry = ::dlsym(module, entry_name);
        if (found.entry == nullptr)
            found.why = path + " has no " + entry_name + " in it";
        break;
    }
    return found;
}

} // namespace plotwise
