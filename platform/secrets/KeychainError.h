#pragma once

#include <cstdint>
#include <string>

#include "Error.h"

namespace pavlune {

// A save the Secret Service refused. `status` is the service's error code; the text is
// "Keychain error <status>: <the service's message>" ("unknown" when it gave none).
class KeychainError : public Error {
public:
    KeychainError(std::int32_t status, const std::string& message);

    std::int32_t status() const noexcept { return static_cast<std::int32_t>(code()); }
};

}  // namespace pavlune
