/*
 * Builds the list of user ids accepted as the daemon, looking its account up by name on each call.
 */
#include "LinkPeerPolicy.h"

#include "PavluneConstants.h"
#include "UserAccount.h"

namespace pavlune::LinkPeerPolicy {

std::optional<uid_t> userID(std::string_view name) {
    const std::optional<UserAccount> account = lookUpUser(name);
    if (!account) return std::nullopt;
    return account->uid;
}

std::vector<uid_t> acceptedServerUids() {
    std::vector<uid_t> uids{0};
    // An account with uid 0 is skipped because root is already in the list.
    if (const auto daemon = userID(PavluneConstants::daemonUserName); daemon && *daemon != 0)
        uids.push_back(*daemon);
    return uids;
}

}  // namespace pavlune::LinkPeerPolicy
