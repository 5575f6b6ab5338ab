#include "UserAccount.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "Error.h"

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

std::optional<UserAccount> lookUpUser(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string account(name);

    std::vector<char> buffer(initialBufferSize());
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = ::getpwnam_r(account.c_str(), &entry, buffer.data(), buffer.size(), &found);
        if (error == EINTR) continue;
        if (error == ERANGE && buffer.size() < maxBufferSize) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // "Not found" may come back as any of these, depending on the name service.
        if (error == 0 || error == ENOENT || error == ESRCH || error == EBADF || error == EPERM) {
            if (found == nullptr) return std::nullopt;
            return UserAccount{found->pw_uid, found->pw_gid};
        }
        throw SystemError(error, "cannot look up the account " + account);
    }
}

}  // namespace pavlune
