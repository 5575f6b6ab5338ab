#pragma once

#include <string_view>

#include "AtomicFile.h"
#include "PavluneConstants.h"

namespace pavlune {

// The uid and primary group of the account the daemon runs as, which owns its configuration,
// spool and log folder. Throws SetupError when the account does not exist.
FileOwner lookUpDaemonAccount(std::string_view name = PavluneConstants::daemonUserName);

}  // namespace pavlune
