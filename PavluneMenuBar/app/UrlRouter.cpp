#include "app/UrlRouter.h"

#include <string>

#include "PavluneConstants.h"

namespace pavlune {

namespace {

bool isSchemeChar(char c, bool first) {
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) return alpha;
    return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The host of "scheme:rest": present only with an authority ("//"), without user information
// and port. An IPv6 literal keeps its brackets; it is never "downloader" anyway.
std::string_view hostOf(std::string_view rest, bool& present) {
    present = false;
    if (rest.substr(0, 2) != "//") return {};
    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.empty() || authority.front() != '[') {
        if (const auto colon = authority.find(':'); colon != std::string_view::npos) authority = authority.substr(0, colon);
    }
    present = !authority.empty();
    return authority;
}

}  // namespace

UrlRoute routeURL(std::string_view text) {
    // Blanks and control characters make no URL; what arrives from a launch is taken as it is.
    for (const char c : text) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return UrlRoute::ignore;
    }
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return UrlRoute::ignore;
    const std::string_view scheme = text.substr(0, colon);
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        if (!isSchemeChar(scheme[i], i == 0)) return UrlRoute::ignore;
    }
    if (scheme == PavluneConstants::appURLScheme) {
        bool hasHost = false;
        const std::string_view host = hostOf(text.substr(colon + 1), hasHost);
        return hasHost && host == "downloader" ? UrlRoute::downloader : UrlRoute::home;
    }
    std::string lowerScheme(scheme);
    for (char& c : lowerScheme) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lowerScheme == PavluneConstants::appleSignInCallbackScheme) return UrlRoute::signIn;
    return UrlRoute::ignore;
}

}  // namespace pavlune
