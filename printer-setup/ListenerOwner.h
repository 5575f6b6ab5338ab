#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <sys/types.h>

namespace pavlune {

// The account behind whatever takes TCP connections to 127.0.0.1 on `port`: a connection is
// made, and the kernel's socket tables (`procNet`/tcp and tcp6) give the owner of the server's
// end of it, which is the owner of the listening socket or of the process that accepted it.
// None when nothing accepts there or that end cannot be found.
std::optional<uid_t> listenerOwner(std::uint16_t port, const std::filesystem::path& procNet = "/proc/net");

}  // namespace pavlune
