#include "LinkPeerPolicy.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "Error.h"
#include "PavluneConstants.h"

namespace pavlune::LinkPeerPolicy {

std::optional<uid_t> userID(std::string_view name) {
    const std::string account(name);
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(hint > 0 ? static_cast<std::size_t>(hint) : 1024, '\0');
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int result = ::getpwnam_r(account.c_str(), &entry, buffer.data(), buffer.size(), &found);
        if (result == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // "Not found" may come back as any of these, depending on the name service.
        if (result == 0 || result == ENOENT || result == ESRCH || result == EBADF || result == EPERM) {
            if (found == nullptr) return std::nullopt;
            return found->pw_uid;
        }
        throw SystemError(result, "getpwnam_r");
    }
}

std::vector<uid_t> acceptedServerUids() {
    std::vector<uid_t> uids{0};
    if (const auto daemon = userID(PavluneConstants::daemonUserName); daemon && *daemon != 0)
        uids.push_back(*daemon);
    return uids;
}

}  // namespace pavlune::LinkPeerPolicy
