#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "UniqueFd.h"

// File-system steps of the spool that never follow a symbolic link planted in place of one of
// its entries: everything below the spool root is reached through descriptors with O_NOFOLLOW.
namespace pavlune::spool {

// Creates `path` and each missing folder above it with exactly `mode` (past the umask).
// Existing folders are left as they are. Throws SystemError.
void createDirectories(const std::filesystem::path& path, mode_t mode);

// Opens the folder at `path` for reading (a symbolic link there is followed: the spool root is
// configuration, not outside input). An empty descriptor with errno set on failure.
UniqueFd openDirectoryAt(const std::filesystem::path& path);

// The names in the folder open as `directoryFd`, "." and ".." left out, hidden names kept, in
// the listing's order. Throws SystemError.
std::vector<std::string> listNames(int directoryFd);

// Opens the folder `name` in `parentFd` (or a path with AT_FDCWD) for reading; refuses a
// symbolic link in its place. An empty descriptor with errno set on failure.
UniqueFd openDirectory(int parentFd, const std::string& name);

// Opens the plain file `name` in `directoryFd` read-only. A symbolic link, a folder, a FIFO or
// anything else that is not a plain file is refused without blocking. Throws SystemError.
UniqueFd openRegularFile(int directoryFd, const std::string& name);

// The bytes of the plain file `name` in `directoryFd`, or none when it cannot be opened as in
// openRegularFile, cannot be read, or holds more than `maxBytes`.
std::optional<std::string> readRegularFile(int directoryFd, const std::string& name, std::size_t maxBytes);

// Removes `name` in `parentFd` and, when it is a folder, everything in it. A symbolic link is
// removed itself, never followed. An entry already gone counts as removed. Throws SystemError.
void removeEntry(int parentFd, const std::string& name);

}  // namespace pavlune::spool
