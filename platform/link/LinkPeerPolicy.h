#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>
#include <vector>

// Which accounts the application accepts as the daemon at the other end of the link.
namespace pavlune::LinkPeerPolicy {

// The user id of an account name from the user database, or nothing when there is none.
// Throws SystemError when the database cannot be read.
std::optional<uid_t> userID(std::string_view name);

// Root, and the daemon's account PavluneConstants::daemonUserName when it exists.
std::vector<uid_t> acceptedServerUids();

}  // namespace pavlune::LinkPeerPolicy
