/*
 * Resolves an account name to a uid and gid for file ownership, turning an empty lookup into a
 * SetupError.
 */
#include "DaemonAccount.h"

#include <string>

#include "SetupError.h"
#include "UserAccount.h"

namespace pavlune {

FileOwner lookUpDaemonAccount(std::string_view name) {
    const std::optional<UserAccount> account = lookUpUser(name);
    if (!account) throw SetupError("the account " + std::string(name) + " does not exist");
    return FileOwner{account->uid, account->gid};
}

}  // namespace pavlune
