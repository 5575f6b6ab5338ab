#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "UniqueFd.h"

namespace pavlune {

// A downloaded body on disk, not yet where it belongs: a temporary file in the destination's
// folder (created exclusively, mode 0600), written as the bytes arrive. `place()` puts it at the
// destination whole; a file dropped unplaced (a failure, a cancellation, a caller that changed
// its mind) is removed, so a destination only ever holds a complete download or what it held
// before.
class DownloadedFile {
public:
    // Creates the temporary file beside `destination`. Throws SystemError.
    static DownloadedFile create(const std::filesystem::path& destination);

    DownloadedFile(DownloadedFile&& other) noexcept;
    DownloadedFile& operator=(DownloadedFile&& other) noexcept;
    DownloadedFile(const DownloadedFile&) = delete;
    DownloadedFile& operator=(const DownloadedFile&) = delete;
    ~DownloadedFile();

    // Appends bytes at the end. Throws SystemError.
    void append(const char* data, std::size_t size);

    // Flushes the bytes to disk: the slow half of `place()`, which a caller may run on a worker
    // thread first (never at the same time as another call). Throws SystemError.
    void sync();

    enum class FolderSync { now, byCaller };

    // Flushes the file to disk (unless `sync()` did) and renames it onto the destination
    // (replacing what is there), then syncs the folder unless the caller will. Throws SystemError,
    // and the temporary file is then removed. Once.
    void place(FolderSync folderSync = FolderSync::now);

    std::uint64_t size() const noexcept { return size_; }
    bool isPlaced() const noexcept { return placed_; }
    const std::filesystem::path& destination() const noexcept { return destination_; }
    // Where the bytes are until `place()`.
    const std::filesystem::path& temporaryPath() const noexcept { return temporary_; }

private:
    DownloadedFile(std::filesystem::path destination, std::filesystem::path temporary, UniqueFd fd);
    void discard() noexcept;

    std::filesystem::path destination_;
    std::filesystem::path temporary_;
    UniqueFd fd_;
    std::uint64_t size_ = 0;
    bool placed_ = false;
    bool synced_ = false;
};

}  // namespace pavlune
