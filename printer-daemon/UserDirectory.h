#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace pavlune {

// How the printer finds the local account that owns a job: a login name to a user id, or none
// when there is no such account. A seam so that tests can map names without real accounts.
using UserLookup = std::function<std::optional<std::uint32_t>(std::string_view loginName)>;

// The system's user database (getpwnam_r, safe to call from several threads at once). Only
// login names are understood. An empty name or one holding a NUL is no account: the C interface
// would otherwise read "alice\0x" as "alice". A failing look-up counts as no account.
std::optional<std::uint32_t> systemUserID(std::string_view loginName);

}  // namespace pavlune
