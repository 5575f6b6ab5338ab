#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "UniqueFd.h"

namespace pavlune {

// One uploaded document in the incoming folder, from its creation until the request is answered.
// The file is removed when the object goes away, whatever ended the request (a response, a
// failure, a peer that vanished, the server shutting down); the handler may move it away before.
class UploadFile {
public:
    // Creates `directory` (only that folder, mode 0700) if it is missing, then a new file in it
    // named "incoming-<UUID>.dat" with mode 0600, never opening an existing one. Throws
    // SystemError when the folder cannot be made or is not a folder, HTTPError io
    // "cannot create <name>" when the file cannot.
    explicit UploadFile(const std::filesystem::path& directory);
    ~UploadFile();
    UploadFile(const UploadFile&) = delete;
    UploadFile& operator=(const UploadFile&) = delete;

    // Appends bytes; throws SystemError when the file system refuses.
    void write(std::span<const std::uint8_t> bytes);
    // Ends writing; a failure to close counts as a failed write. The file stays until destruction.
    void close();

    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
    UniqueFd fd_;
};

}  // namespace pavlune
