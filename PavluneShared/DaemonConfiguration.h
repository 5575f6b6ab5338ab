#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "AtomicFile.h"
#include "Error.h"

namespace pavlune {

// The configuration file is open to group or others; load() with FileAccess::ownerOnly refuses it.
class DaemonConfigurationAccessError : public Error {
public:
    DaemonConfigurationAccessError(const std::filesystem::path& path, unsigned mode);
};

// The daemon's configuration, "printerd.json".
struct DaemonConfiguration {
    std::string authUser;
    std::string authSecret;
    std::uint16_t port = 0;
    std::string printerUUID;

    friend bool operator==(const DaemonConfiguration&, const DaemonConfiguration&) = default;

    // What load() asks of the file's permissions.
    enum class FileAccess {
        any,
        // The daemon's own read: the file holds the secret, so it must be open to its owner only.
        ownerOnly,
    };

    // Reads and decodes the file; throws SystemError or JsonError. All four keys are required, and
    // the user name and secret must not be empty (Basic credentials of nothing match anyone's).
    // Only a plain file is read; a FIFO or device in its place is refused without blocking. With
    // ownerOnly, a file with any permission for group or others throws
    // DaemonConfigurationAccessError.
    static DaemonConfiguration load(const std::filesystem::path& path, FileAccess access = FileAccess::any);

    // Pretty-printed with sorted keys (two-space indent, " : " separators, no trailing line
    // feed), written atomically. The file is created 0600, owned by `owner` when given, before
    // its first byte is written, so it is never readable by others.
    void save(const std::filesystem::path& path, std::optional<FileOwner> owner = std::nullopt) const;

    // The file's text as save writes it.
    std::string encoded() const;

    // "ipp://user:secret@localhost:<port>/ipp/print", user and secret percent-encoded as
    // RFC 3986 userinfo.
    std::string deviceURI() const;
    // "ipp://localhost:<port>/ipp/print".
    static std::string publicDeviceURI(std::uint16_t port);

    // 32 secure random bytes as unpadded Base64url (43 characters). Throws when the random
    // source fails; never a weaker secret.
    static std::string generateSecret();
    // The same from the given source of random bytes; a source that throws or gives fewer bytes
    // than asked makes no secret. For tests of the failure path.
    using RandomSource = std::function<std::vector<unsigned char>(std::size_t count)>;
    static std::string generateSecret(const RandomSource& randomBytes);
};

}  // namespace pavlune
