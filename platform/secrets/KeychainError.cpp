#include "KeychainError.h"

namespace pavlune {
namespace {

std::string describe(std::int32_t status, const std::string& message) {
    return "Keychain error " + std::to_string(status) + ": " + (message.empty() ? "unknown" : message);
}

}  // namespace

KeychainError::KeychainError(std::int32_t status, const std::string& message)
    : Error("PavluneCore.KeychainError", describe(status, message), "PavluneCore.KeychainError", status) {}

}  // namespace pavlune
