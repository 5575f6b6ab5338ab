#include "DaemonConfiguration.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Base64.h"
#include "Error.h"
#include "FileRead.h"
#include "Json.h"
#include "PavluneConstants.h"
#include "SecureRandom.h"
#include "UniqueFd.h"

namespace pavlune {

namespace {

constexpr std::size_t secretByteCount = 32;
// The file holds four short values; anything near this size is not a configuration.
constexpr std::size_t maxFileBytes = 1 << 20;

// O_NONBLOCK: a FIFO in the file's place must not hang the open (readAll then refuses it, as
// anything but a plain file); it changes nothing for a plain file.
std::string readFile(const std::filesystem::path& path, DaemonConfiguration::FileAccess access) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) throw SystemError(errno, "open " + path.string());
    if (access == DaemonConfiguration::FileAccess::ownerOnly) {
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0) throw SystemError(errno, "stat " + path.string());
        if (S_ISREG(info.st_mode) && (info.st_mode & 077) != 0)
            throw DaemonConfigurationAccessError(path, info.st_mode & 07777);
    }
    return readAll(fd.get(), maxFileBytes, path.string());
}

std::string requireNonEmptyString(const Json& object, const char* key) {
    std::string value = json::requireString(object, key);
    if (value.empty()) throw JsonError(std::string(key) + " is empty");
    return value;
}

std::string octal(unsigned mode) {
    char text[16];
    std::snprintf(text, sizeof text, "%04o", mode);
    return text;
}

// A JSON string as the file's earlier writers escaped it: the usual escapes, plus "/" as "\/".
// The JSON library's escapes never contain "/", so every "/" left is one of the text's own.
std::string jsonString(const std::string& value) {
    const std::string plain = json::dump(Json(value));  // throws JsonError on invalid UTF-8
    std::string escaped;
    escaped.reserve(plain.size());
    for (char c : plain) {
        if (c == '/') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// RFC 3986 userinfo: unreserved characters as they are, every other byte as %XX.
std::string percentEncodeUserinfo(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                                byte == '_' || byte == '~';
        if (unreserved) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 0xF];
        }
    }
    return encoded;
}

}  // namespace

DaemonConfigurationAccessError::DaemonConfigurationAccessError(const std::filesystem::path& path, unsigned mode)
    : Error("PavluneShared.DaemonConfigurationAccessError",
            path.string() + " is open to group or others (mode " + octal(mode) +
                "); run pavlune-printer-setup configure to make it owner-only",
            "NSPOSIXErrorDomain", EACCES) {}

DaemonConfiguration DaemonConfiguration::load(const std::filesystem::path& path, FileAccess access) {
    const Json object = json::parse(readFile(path, access), json::TopLevel::object);
    DaemonConfiguration configuration;
    configuration.authUser = requireNonEmptyString(object, "authUser");
    configuration.authSecret = requireNonEmptyString(object, "authSecret");
    configuration.port = json::requireInteger<std::uint16_t>(object, "port");
    configuration.printerUUID = json::requireString(object, "printerUUID");
    return configuration;
}

std::string DaemonConfiguration::encoded() const {
    // Sorted keys, one per line, as the configuration has always been written.
    return "{\n"
           "  \"authSecret\" : " + jsonString(authSecret) + ",\n"
           "  \"authUser\" : " + jsonString(authUser) + ",\n"
           "  \"port\" : " + std::to_string(port) + ",\n"
           "  \"printerUUID\" : " + jsonString(printerUUID) + "\n"
           "}";
}

void DaemonConfiguration::save(const std::filesystem::path& path, std::optional<FileOwner> owner) const {
    // The file holds the printer's credentials: owner-only from its creation on.
    writeFileAtomically(path, encoded(), 0600, owner);
}

std::string DaemonConfiguration::deviceURI() const {
    // Encoded so that no character of the credentials can change where the URI points.
    return "ipp://" + percentEncodeUserinfo(authUser) + ":" + percentEncodeUserinfo(authSecret) +
           "@localhost:" + std::to_string(port) + std::string(PavluneConstants::ippResourcePath);
}

std::string DaemonConfiguration::publicDeviceURI(std::uint16_t port) {
    return "ipp://localhost:" + std::to_string(port) + std::string(PavluneConstants::ippResourcePath);
}

std::string DaemonConfiguration::generateSecret() {
    return generateSecret(secureRandomBytes);
}

std::string DaemonConfiguration::generateSecret(const RandomSource& randomBytes) {
    const std::vector<unsigned char> bytes = randomBytes(secretByteCount);
    if (bytes.size() != secretByteCount)
        throw SystemError(EIO, "random source gave " + std::to_string(bytes.size()) + " of " +
                                   std::to_string(secretByteCount) + " bytes");
    return Base64::encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                          Base64::Alphabet::url, Base64::Padding::unpadded);
}

}  // namespace pavlune
