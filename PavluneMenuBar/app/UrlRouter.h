#pragma once

#include <string_view>

namespace pavlune {

enum class UrlRoute {
    ignore,      // another scheme, no scheme, or not a URL
    home,        // "pavlune-printer" without a host or with any host but "downloader"
    downloader,  // "pavlune-printer://downloader"
    signIn,      // "pavlune" in any letter case: a sign-in's callback
};

// Where a URL goes, read from its raw text: the application's scheme and the host are compared
// exactly, letter case included (a parsed URL would have lower-cased both); the sign-in's scheme
// in any letter case, as the sign-in reads its callback. Path, query and fragment are not read.
UrlRoute routeURL(std::string_view text);

}  // namespace pavlune
