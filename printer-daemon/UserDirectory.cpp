#include "UserDirectory.h"

#include <cerrno>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace pavlune {

namespace {

constexpr std::size_t fallbackBufferSize = 16384;
// An entry never needs this much; the cap only stops a runaway loop on a broken NSS module.
constexpr std::size_t maxBufferSize = 1 << 20;

std::size_t initialBufferSize() {
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    return suggested > 0 ? static_cast<std::size_t>(suggested) : fallbackBufferSize;
}

}  // namespace

std::optional<std::uint32_t> systemUserID(std::string_view loginName) {
    if (loginName.empty() || loginName.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string name(loginName);

    std::vector<char> buffer(initialBufferSize());
    for (;;) {
        struct passwd entry {};
        struct passwd* found = nullptr;
        const int error = ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
        if (error == EINTR) continue;
        if (error == ERANGE && buffer.size() < maxBufferSize) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr) return std::nullopt;
        return static_cast<std::uint32_t>(found->pw_uid);
    }
}

}  // namespace pavlune
