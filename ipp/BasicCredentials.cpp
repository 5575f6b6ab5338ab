#include "BasicCredentials.h"

#include "Base64.h"
#include "HTTPText.h"
#include "Utf8Repair.h"

namespace pavlune {

std::optional<BasicCredentials> BasicCredentials::parse(std::string_view authorization) {
    constexpr std::string_view scheme = "basic ";
    if (authorization.size() < scheme.size() || asciiLowercased(authorization.substr(0, scheme.size())) != scheme) {
        return std::nullopt;
    }
    const std::optional<std::string> decoded = Base64::decode(trimmedBlanks(authorization.substr(scheme.size())));
    if (!decoded) return std::nullopt;
    // Valid UTF-8 is exactly the text that repair leaves unchanged.
    if (repairedUTF8(*decoded) != *decoded) return std::nullopt;
    const std::size_t colon = decoded->find(':');
    if (colon == std::string::npos) return std::nullopt;
    return BasicCredentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

}  // namespace pavlune
