#include "UserDirectory.h"

#include "Error.h"
#include "UserAccount.h"

namespace pavlune {

std::optional<std::uint32_t> systemUserID(std::string_view loginName) {
    try {
        const std::optional<UserAccount> account = lookUpUser(loginName);
        if (!account) return std::nullopt;
        return static_cast<std::uint32_t>(account->uid);
    } catch (const SystemError&) {
        // As the user database's C interface answers: no entry either way.
        return std::nullopt;
    }
}

}  // namespace pavlune
