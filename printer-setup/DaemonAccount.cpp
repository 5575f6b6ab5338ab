#include "DaemonAccount.h"

#include <cerrno>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "Error.h"
#include "SetupError.h"

namespace pavlune {

FileOwner lookUpDaemonAccount(std::string_view name) {
    const std::string account(name);
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int rc = ::getpwnam_r(account.c_str(), &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0) throw SystemError(rc, "cannot look up the account " + account);
        if (found == nullptr) throw SetupError("the account " + account + " does not exist");
        return FileOwner{entry.pw_uid, entry.pw_gid};
    }
}

}  // namespace pavlune
