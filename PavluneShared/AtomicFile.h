#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <sys/types.h>

namespace pavlune {

struct FileOwner {
    uid_t uid;
    gid_t gid;
};

// Writes `bytes` to `path` so that a reader sees either the old file or the whole new one:
// a temporary file in the same folder, created with `mode` (and, when given, `owner`) before any
// byte is written, flushed with fsync, then renamed over `path`; the folder is synced afterwards.
// On any failure the temporary file is removed, the old file stays, and SystemError is thrown.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0600,
                         std::optional<FileOwner> owner = std::nullopt);

// Makes a rename into the folder holding `path` durable (fsync of the folder). A folder that
// cannot be opened or synced changes nothing for the caller: the rename itself has happened.
void syncFolderOf(const std::filesystem::path& path) noexcept;

}  // namespace pavlune
