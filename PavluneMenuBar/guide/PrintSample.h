#pragma once

// The text file the setup guide opens for a first print, and its safe writing.

#include <filesystem>
#include <string>
#include <string_view>

#include "AppLanguage.h"

namespace pavlune {

namespace PrintSample {

inline constexpr std::string_view fileName = "Brelwick Print Sample.txt";

// The sample's four lines: Japanese for a Japanese UI, the English catalog's for every other.
std::string text(AppLanguage language);

// $XDG_RUNTIME_DIR/Pavlune when that variable is an absolute path, else $XDG_CACHE_HOME/Pavlune:
// folders of this user alone, never the shared temporary folder where another user could plant
// the folder or a link and swap the sample before it is printed.
std::filesystem::path defaultFolder();

// Makes `folder` (0700) when missing and refuses it when it is a link, not a folder, or not this
// user's; a folder of ours left open to others is closed to them. The file is then written
// atomically through the folder's own descriptor, mode 0600, replacing an earlier sample.
// Returns the file's path. Throws SystemError.
std::filesystem::path write(std::string_view text, const std::filesystem::path& folder);

}  // namespace PrintSample

}  // namespace pavlune
