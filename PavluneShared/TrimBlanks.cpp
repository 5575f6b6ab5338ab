/*
 * Narrows the view without copying, so the result is valid only while the caller's text is.
 */
#include "TrimBlanks.h"

namespace pavlune {

std::string_view trimSpacesAndTabs(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace pavlune
