#pragma once

#include <string>
#include <string_view>

namespace plotwise {

/// What looking for one of the program's modules found.
struct ModuleEntry {
    /// The module's entry point; null when it could not be had.
    void* entry = nullptr;
    /// Why not, when `entry` is null.
    std::string why;
};

/// Loads the program's module `file_name` and returns its symbol
/// `entry_name`. The module lies beside the program in a build and,
/// installed, at `installed_from_bin` from the program's folder; it is found
/// from the program's own path only, never from the environment or the
/// current folder, so that no one can slip another in. A module is loaded
/// once and stays for the life of the process.
ModuleEntry LoadModuleEntry(std::string_view file_name, std::string_view installed_from_bin, const char* entry_name);

} // namespace plotwise
