#include "state/locations.h"

#include "io/file_error.h"
#include "io/files.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plotwise {
namespace {

bool IsFolder(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// `dir` made absolute, with "." and ".." resolved and no trailing separator.
std::string Normalised(const std::string& dir)
{
    std::error_code error;
    const std::filesystem::path path = std::filesystem::absolute(dir, error);
    if (error)
        throw FileError(error.value(), dir);
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

Locations AllIn(const std::string& folder)
{
    return {folder, JoinPath(folder, "pins"), JoinPath(folder, "gpx.html"), false};
}

bool HoldsOurThings(const std::string& folder)
{
    return IsFolder(JoinPath(folder, "pins")) || IsExistingFile(JoinPath(folder, "googleKey.txt")) ||
           IsExistingFile(JoinPath(folder, "bingKey.txt"));
}

std::string InstalledDataDir(const LocationSources& sources)
{
    // Found from the program's own place first, so that an install moved to
    // another prefix (or unpacked anywhere) still finds its icons.
    if (!sources.executable.empty()) {
        const std::string beside = Normalised(JoinPath(FolderOf(sources.executable), PLOTWISE_DATA_DIR_FROM_BIN));
        if (IsFolder(JoinPath(beside, "pins")))
            return beside;
    }
    return sources.installed_data_dir;
}

} // namespace

LocationSources ThisProcessSources()
{
    LocationSources sources;
    char buffer[PATH_MAX];
    if (getcwd(buffer, sizeof buffer) != nullptr)
        sources.current_dir = buffer;
    sources.xdg_config_home = Environment("XDG_CONFIG_HOME");
    sources.home = Environment("HOME");
    if (sources.home.empty())
        if (const passwd* user = getpwuid(getuid()); user != nullptr && user->pw_dir != nullptr)
            sources.home = user->pw_dir;
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length > 0)
        sources.executable.assign(buffer, static_cast<std::size_t>(length));
    sources.installed_data_dir = PLOTWISE_INSTALLED_DATA_DIR;
    return sources;
}

Locations FindLocations(const std::optional<std::string>& start_dir, const LocationSources& sources)
{
    if (start_dir)
        return AllIn(Normalised(*start_dir));
    // A current folder that was removed is reported, as a start folder that
    // cannot be found would be, rather than quietly looking elsewhere.
    if (sources.current_dir.empty())
        throw FileError(ENOENT, ".");
    if (HoldsOurThings(sources.current_dir))
        return AllIn(sources.current_dir);

    // Relative values of XDG_CONFIG_HOME are to be ignored, as the base
    // directory rules say.
    const std::string config = !sources.xdg_config_home.empty() && sources.xdg_config_home.front() == '/'
                                   ? sources.xdg_config_home
                                   : JoinPath(sources.home, ".config");
    const std::string data = InstalledDataDir(sources);
    return {JoinPath(config, "plotwise"), JoinPath(data, "pins"), JoinPath(data, "gpx.html"), true};
}

std::string KeyFile(const Locations& locations, MapProvider provider)
{
    return JoinPath(locations.key_dir, provider == MapProvider::Google ? "googleKey.txt" : "bingKey.txt");
}

void CreatePrivateFolder(const std::string& folder)
{
    if (folder.empty() || IsFolder(folder))
        return;
    const std::string parent = FolderOf(folder);
    if (parent != folder)
        CreatePrivateFolder(parent);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        ThrowFileError(folder);
}

} // namespace plotwise
