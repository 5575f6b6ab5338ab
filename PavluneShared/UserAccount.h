#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>

namespace pavlune {

// An account of the system's user database.
struct UserAccount {
    uid_t uid;
    gid_t gid;  // the primary group

    bool operator==(const UserAccount&) const = default;
};

// The account with this login name (getpwnam_r, safe to call from several threads at once), or
// nothing when there is none. An empty name or one holding a NUL is no account: the C interface
// would otherwise read "alice\0x" as "alice". Throws SystemError when the database cannot be read.
std::optional<UserAccount> lookUpUser(std::string_view name);

}  // namespace pavlune
