#pragma once

#include <filesystem>
#include <sys/types.h>

#include "AtomicFile.h"
#include "UniqueFd.h"

namespace pavlune {

// Opens the folder at `path` (absolute), creating each missing folder on the way with exactly
// `intermediateMode`, and the last one, when missing, with exactly `lastMode`. The folders above
// the last are the system's and are taken as they are; the last is opened with O_NOFOLLOW, so a
// symbolic link planted in its place is refused instead of followed. Throws SystemError.
UniqueFd openOrCreateDirectory(const std::filesystem::path& path, mode_t intermediateMode, mode_t lastMode);

// The daemon's support folder, created 0755 when missing. It holds the credentials, so it must be
// a real folder of the running user that nobody else can write; anything else is refused with
// SetupError rather than repaired.
UniqueFd prepareSupportDirectory(const std::filesystem::path& path);

// A folder the daemon writes (spool, log): created when missing, then set to 0700 and `owner`
// through its descriptor, also when it existed. Returns the folder, open.
UniqueFd prepareDaemonDirectory(const std::filesystem::path& path, FileOwner owner);

// Gives the log files in the open log folder (names as DiagnosticLog lists them) to `owner`.
// Only plain files with a single link are changed, reached without following a symbolic link:
// the folder belongs to the daemon's account, which must not be able to make root hand it
// anything else. Throws SystemError.
void handOverLogFiles(int logDirectoryFd, FileOwner owner);

}  // namespace pavlune
