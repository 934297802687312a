#pragma once

#include "state/choices.h"

#include <optional>
#include <string>

namespace plotwise {

/// Where a run keeps and finds its things.
struct Locations {
    std::string key_dir;   // folder of googleKey.txt and bingKey.txt
    std::string pins_dir;  // folder of the marker icons (red-dot.png, ...)
    std::string help_file; // the help page, gpx.html
    /// True when the keys live in the user's configuration folder, which is
    /// made for this user only when the first key is stored.
    bool keys_in_user_config = false;
};

/// What the locations are decided from; ThisProcessSources() gives the real ones.
struct LocationSources {
    std::string current_dir;     // empty when it cannot be found
    std::string xdg_config_home; // empty when unset
    std::string home;
    std::string executable;         // the running program's own path
    std::string installed_data_dir; // the data folder the build was configured to install into
};

/// The current folder, the environment and the running program, as this process sees them.
LocationSources ThisProcessSources();

/// The locations for a run. A start folder, when given, holds everything.
/// Else the current folder does, when it holds pins/ or a key file (a folder
/// set up by hand, as the source tree's demo is). Else the keys are kept in
/// $XDG_CONFIG_HOME/plotwise (~/.config/plotwise), and the icons and help are
/// the installed ones: ../share/plotwise beside the program's own folder, or
/// the configured data folder. Throws FileError when the current folder is
/// needed and gone.
Locations FindLocations(const std::optional<std::string>& start_dir, const LocationSources& sources);

/// The key file of `provider` in `locations`.
std::string KeyFile(const Locations& locations, MapProvider provider);

/// Makes `folder` and any missing parents, readable by this user only; an
/// existing folder is left as it is. Throws FileError naming the folder.
void CreatePrivateFolder(const std::string& folder);

} // namespace plotwise
