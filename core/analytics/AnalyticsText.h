#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pavlune::AnalyticsText {

// Replaces URLs, signed-token-like texts, UUIDs, e-mail addresses, home and system paths and runs
// of six or more digits with "[x]", in that order; later patterns see the earlier replacements.
std::string scrub(std::string_view text);

// `scrub`, then the first 100 user-perceived characters.
std::string limit(std::string_view text);

// The first `count` user-perceived characters (grapheme clusters) of `text`.
std::string prefixGraphemes(std::string_view text, std::size_t count);

}  // namespace pavlune::AnalyticsText
