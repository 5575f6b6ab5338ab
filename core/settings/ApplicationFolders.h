#pragma once

#include <filesystem>

namespace pavlune {

// The application's per-user folders, each "Pavlune" inside its XDG base folder. A base
// variable that is unset, empty or not an absolute path gives the XDG default under $HOME.
// Read anew on every call.
namespace ApplicationFolders {

// $XDG_CONFIG_HOME/Pavlune (~/.config/Pavlune): the preferences.
std::filesystem::path config();
// $XDG_DATA_HOME/Pavlune (~/.local/share/Pavlune): the application's support files.
std::filesystem::path data();
// $XDG_CACHE_HOME/Pavlune (~/.cache/Pavlune): documents and print work that can be fetched or
// made again.
std::filesystem::path cache();
// $XDG_STATE_HOME/Pavlune (~/.local/state/Pavlune): what the application must not lose but a
// user would not back up, such as which print jobs are already on the service.
std::filesystem::path state();

}  // namespace ApplicationFolders

}  // namespace pavlune
