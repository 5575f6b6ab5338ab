#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>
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

// The temporary files this process is writing now (those of writeFileAtomically and whatever a
// caller lists), so that a process ending at once with _exit, past every destructor, can remove
// them first instead of leaving half-written hidden files behind. Any thread.
class TemporaryFiles {
public:
    // Listed from construction until destruction or `release` (the file was renamed into place).
    class Listing {
    public:
        explicit Listing(std::filesystem::path path);
        ~Listing();
        Listing(const Listing&) = delete;
        Listing& operator=(const Listing&) = delete;
        void release() noexcept;

    private:
        std::filesystem::path path_;
        bool listed_ = true;
    };

    // Removes every listed file, for a process about to _exit.
    static void removeAll() noexcept;
    static std::vector<std::filesystem::path> listed();
};

}  // namespace pavlune
